// Bulk actions on a Gmail account through the real window, against a fake Google of its own (the program the window
// tests' fixture runs, started here on a state file of this script's) with the program's pacing of 25 ms a quota
// unit, or a faster one at the fake (--pace, the milliseconds a unit takes: a choice of more than 256 within a test's
// time). N messages (--messages, 40 by default; by hand 1,000, whose first reading takes the pacing's 8 minutes and
// more) arrive in the Inbox once the account is up to date; then, each timed from the click until the fake holds the
// result and the window says done (--steps chooses among them; without the drop, Delete takes the Inbox's):
// - the Inbox's "Mark all as read" (done: its notice says how many were marked);
// - Ctrl+A in the Inbox and the flag key (done: the list's notice "N of M done" gone; a choice of one batch, 256 or
//   fewer, is answered once stored, and only its time to the fake is taken);
// - Ctrl+A in the Inbox dropped on the label "Projects" (done: every job it queued done);
// - 12 messages marked important, read by the program and then put in the Inbox at Google (so that their rows
//   belong to another folder and are filed in the Inbox besides), chosen with Ctrl+A in the unified Inbox and
//   dropped on "Projects": done once every job is done, and only once Google keeps none in the Inbox, with their
//   other label;
// - Ctrl+A in "Projects" and Delete, to the Trash (done: every job done);
// - "Empty Trash…" of the Trash and its question (done: the notice says how many were deleted; a failure in the
//   dialog fails the script);
// - with --steps held alone (not among the default steps): "Mark all as read" of the Inbox while one of its messages
//   is being moved out, its move held back by Google's rate: the notice counts the others alone, and the moving one
//   stays unread (not timed).
// The window saying done before the fake holds the result fails the script, and so does a drop or a Delete that
// takes more units than its batchModify and listing check (and a synchronisation's passes between), or whose result
// the fake holds more than 6 s past the pace of its units. For each action it prints the Gmail quota units the fake
// received from the click until done, the pacing's bound for them (units x the pace) and the seconds from the click
// to the fake holding the result and to the window saying done, as one JSON line. Last, the program quit from its
// window while 20 new messages are read must end within 8 s.
// With --late, the program waits 2 s for Google before it answers that a change is stored here
// (QUILLPOST_AUTOMATION_SERVER_WAIT), and the fake refuses the first batchModify of "Mark all as read" and of the flag
// key, and the first batchDelete of "Empty Trash", for their rate, its Retry-After 8 s: each change reaches Google
// only after the window's wait ran out. The window must then say "Stored here; the change goes to the server when it
// answers", and say done (the count, or the list's notice gone) only once the fake holds the result.
// Usage: node gmail-bulk.mjs <program> <output folder> <fake Google program> <keyring peer script> [--messages N]
//        [--pace MS] [--steps read,flag,drop,unified,trash,empty,held] [--late]
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dragRow, profileEnvironment, scriptArguments, sleep } from './driver.mjs';
import {
  addThroughBrowser,
  fakeServers,
  foldersOf,
  openProgram,
  standInBrowser,
  startKeyring,
  waitFor,
} from './browser-sign-in.mjs';
import { runState } from './peers.mjs';

const {
  program,
  output,
  operands: [fakeGoogle, keyringPeer],
} = scriptArguments('gmail-bulk.mjs', 'fake Google program', 'keyring peer script');
const options = process.argv.slice(6);
const option = (name, fallback) => {
  const at = options.indexOf(name);
  return at >= 0 ? options[at + 1] : fallback;
};
const count = Number(option('--messages', '40'));
// The milliseconds a quota unit takes at the program's pacing: its own 25 unless a test paces faster (--pace).
const pace = Number(option('--pace', '25'));
// The actions taken, in this order (--steps, a comma-separated choice; all by default). Without the drop, Delete
// takes the Inbox's messages to the Trash.
const steps = new Set(option('--steps', 'read,flag,drop,unified,trash,empty').split(','));
const late = options.includes('--late');
const kStored = 'Stored here; the change goes to the server when it answers';
// The first synchronisation reads each message at 20 units, 500 ms apiece at the program's own pace.
const syncBound = 120000 + (count * 1000 * pace) / 25;

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-gmail-bulk-'));
const statePath = runState(join(work, 'fake-google.json'));
let window = null;
let fakeStarted = false;
try {
  execFileSync(fakeGoogle, ['start', statePath], { stdio: 'ignore' });
  fakeStarted = true;
  const google = fakeServers(statePath, work);
  const { email } = google.state.user;
  const keyring = startKeyring(keyringPeer, work);
  const browser = standInBrowser(work, google.caPath);
  const registration = join(work, 'google-client.json');
  writeFileSync(registration, google.state.registration);
  const counts = () => google.control('GET', '/counts');
  const seconds = (from) => Math.round(performance.now() - from) / 1000;

  window = await openProgram({
    program,
    output,
    firstDisplay: 5400,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: google.caPath,
      QUILLPOST_AUTOMATION_GOOGLE_REGISTRATION: registration,
      QUILLPOST_AUTOMATION_GOOGLE_ACCOUNTS: google.state.accounts_origin,
      QUILLPOST_AUTOMATION_GOOGLE_APIS: google.state.api_origin,
      QUILLPOST_AUTOMATION_BROWSER: browser.path,
      ...(pace !== 25 ? { QUILLPOST_AUTOMATION_GOOGLE_PACE: String(pace) } : {}),
      ...(late ? { QUILLPOST_AUTOMATION_SERVER_WAIT: '2' } : {}),
    }),
  });
  const { click, keys, textOf, exists, run, invoke } = window;
  const answer = 'Google sign-in response received. Return to Quillpost.';
  const account = await addThroughBrowser(window, browser, { email, kind: 'Gmail', provider: 'google', discovered: true, answer });
  await window.toMain();
  const folders = await foldersOf(window, account);
  const inbox = folders.find((f) => f.role === 'inbox');
  const projects = folders.find((f) => f.name === 'Projects');
  const trash = folders.find((f) => f.role === 'trash');
  const rowsOf = async (folder) => (await foldersOf(window, account)).find((f) => f.id === folder.id).counts.total;
  const openFolder = async (folder) => {
    await click(`.folder[data-folder-id="${folder.id}"]`);
    await waitFor('the folder listed', () => exists('.message-row[data-message-id]'), 60000);
  };
  const chooseAll = async (folder) => {
    await openFolder(folder);
    await click('.message-row[data-message-id]');
    await keys('.list-rows', '\uE009a\uE000');
    await waitFor('every row chosen', () =>
      run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"));
  };

  // ---- The fake's own receipt deleted for good, after Google's permission for it in the browser ----
  await openFolder(inbox);
  const receipt = (await invoke('messages.page', { query: { folder_id: inbox.id, limit: 50 }, cursor: null })).value.rows
    .find((row) => row.subject === 'Old receipt');
  await click(`.message-row[data-message-id="${receipt.id}"]`);
  await click('.reader button.reader-delete');
  await waitFor('the receipt in the Trash', async () => (await counts()).labels.TRASH === 1, 60000);
  await openFolder(trash);
  await click('.message-row[data-message-id]');
  await click('.reader button.reader-delete-permanently');
  await click('button.confirm-delete-permanently');
  await waitFor('the permission offered', () => exists('.deletion-permission-offer'), 60000);
  browser.behave('returns');
  await click('.allow-deletion');
  await waitFor('the receipt deleted in Gmail', async () => !(await counts()).labels.TRASH, 90000);
  await waitFor('the offer gone', async () => !(await exists('.deletion-permission')), 30000);

  // ---- N messages arrive, read by the next synchronisation ----
  const tag = `b${process.pid}`;
  for (let from = 0; from < count; from += 50) {
    await Promise.all(
      Array.from({ length: Math.min(50, count - from) }, (_, k) => {
        const i = from + k;
        return google.control('POST', '/messages', {
          raw:
            `From: Charles Babbage <charles@example.com>\r\nTo: Ada Lovelace <${email}>\r\n` +
            `Subject: Bulk ${i}\r\nDate: ${new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toUTCString()}\r\n` +
            `Message-ID: <bulk-${i}-${tag}@example.com>\r\n\r\nThe figures of run ${i}.\r\n`,
          labels: ['INBOX', 'UNREAD'],
        });
      }),
    );
  }
  const inInbox = (await counts()).inbox.INBOX;
  const synced = performance.now();
  await invoke('sync.now', { accountId: account });
  await waitFor('the messages listed', async () => (await rowsOf(inbox)) === inInbox, syncBound);
  const firstSync = seconds(synced);
  console.log(`${count} messages read by the synchronisation in ${firstSync} s`);
  await waitFor('the account idle', async () =>
    (await invoke('sync.status', {})).value.some((s) => s.account_id === account && s.state === 'idle'), 120000);

  // Times one action from the click: until the fake holds the result, and until the window says done, which must
  // never come first.
  const results = [];
  // With `held` (under --late), the fake refuses the first request of the action whose path begins so for its rate,
  // and the window must say the change is stored here (`storedShown`) before the fake holds the result.
  const measure = async (name, act, serverHas, saysDone, { told = true, bound = 600000, own = false, held = null, storedShown = null } = {}) => {
    const before = await counts();
    console.log(`${name}: the fake before the click: ${JSON.stringify(before)}`);
    if (late && held) await google.control('POST', '/throttle', { path: held, count: 1, retry_after: '8' });
    const from = performance.now();
    await act();
    let serverAt = null;
    let doneAt = null;
    let storedAt = null;
    // A change held back for its rate lands within seconds: a window that never says done fails well before CTest's
    // time runs out.
    if (late && held) bound = 90000;
    while (serverAt === null || doneAt === null) {
      assert.ok(performance.now() - from < bound, `${name}: neither done nor held by the fake within ${bound} ms`);
      if (late && held && storedAt === null && serverAt === null && (await storedShown())) storedAt = seconds(from);
      if (serverAt === null && serverHas(await counts())) serverAt = seconds(from);
      if (doneAt === null && (await saysDone())) {
        doneAt = seconds(from);
        const now = await counts();
        if (told) {
          assert.ok(serverHas(now), `${name}: the window said done at ${doneAt} s, before the fake held the result: ${JSON.stringify(now)}`);
          if (serverAt === null) serverAt = doneAt;
        }
      }
      await sleep(100);
    }
    const after = await counts();
    const units = after.units - before.units;
    const result = { action: name, messages: inInbox, units, requests: after.requests - before.requests,
      bound_s: (units * pace) / 1000, server_s: serverAt, done_s: doneAt, load: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ') };
    if (late && held) {
      result.stored_s = storedAt;
      assert.ok(storedAt !== null, `${name}: the window never said "${kStored}" while the fake had not the result`);
    }
    console.log(JSON.stringify(result));
    if (own) {
      // One batchModify and its check by listing for each job of up to 256 (61 units), and a synchronisation's
      // passes over the folders that may come between: nothing queued ahead of the change, nothing read one by one.
      const cap = 61 * Math.ceil(inInbox / 256) + 40;
      assert.ok(units <= cap, `${name}: ${units} quota units from the click until done, over ${cap}`);
      assert.ok(serverAt <= result.bound_s + 6, `${name}: the fake held the result at ${serverAt} s, past its units' ${result.bound_s} s`);
    }
    results.push(result);
    // Let the account's next round settle before the next action.
    await sleep(3000);
  };
  const jobsBefore = async () => new Set((await invoke('jobs.list', {})).value.map((job) => job.id));
  const jobsDone = (known) => async () => {
    const jobs = (await invoke('jobs.list', {})).value.filter((job) => !known.has(job.id));
    return jobs.length > 0 && jobs.every((job) => job.state === 'done');
  };
  const none = (value) => (value ?? 0) === 0;

  // 1. "Mark all as read" of the Inbox.
  if (steps.has('read')) await measure(
    'Mark all as read',
    async () => {
      await keys(`.folder[data-folder-id="${inbox.id}"]`, '\uE008\uE03A\uE000');
      await waitFor('the menu', () => exists('.ui-menu'));
      await click('.ui-menu-item[data-menu-id="mark-read"]');
    },
    (now) => none(now.inbox.UNREAD),
    async () => (await textOf('.folder-notice'))?.endsWith('marked as read.') ?? false,
    { held: '/gmail/v1/users/me/messages/batchModify', storedShown: async () => (await textOf('.folder-notice')) === kStored },
  );

  // 2. Ctrl+A in the Inbox and the flag key. One batch of 256 is answered once stored, as a single row is; more
  // keep the list's notice until the server has the change.
  if (steps.has('flag')) await chooseAll(inbox);
  let noticeSeen = inInbox <= 256;
  if (steps.has('flag')) await measure(
    'the flag key after Ctrl+A',
    () => keys('.list-rows', 's'),
    (now) => now.inbox.STARRED === inInbox,
    async () => {
      const shown = await exists('.list-notice');
      noticeSeen ||= shown;
      return noticeSeen && !shown;
    },
    { told: inInbox > 256, held: inInbox > 256 ? '/gmail/v1/users/me/messages/batchModify' : null,
      storedShown: async () => (await textOf('.list-notice')) === kStored },
  );

  // 3. Ctrl+A in the Inbox dropped on "Projects".
  if (steps.has('drop')) await chooseAll(inbox);
  let known = await jobsBefore();
  // The Inbox's messages and those already labelled "Projects" (some are in both).
  const beforeDrop = await counts();
  const inProjects = (beforeDrop.labels.Projects ?? 0) + beforeDrop.inbox.INBOX - (beforeDrop.inbox.Projects ?? 0);
  if (steps.has('drop')) await measure(
    'a drop on "Projects"',
    async () => {
      const dropped = await dragRow(run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${projects.id}"]`);
      assert.deepEqual(dropped, { over: true, drop: true });
    },
    (now) => none(now.labels.INBOX) && now.labels.Projects === inProjects,
    jobsDone(known),
    { own: true },
  );

  // 4. From the unified Inbox, a view of no one folder: messages whose rows are Important's (or All Mail's) and
  // that are only filed in the Inbox, moved to "Projects", leave the Inbox at Google and keep their other label.
  if (steps.has('unified')) {
    const important = folders.find((f) => f.role === 'important');
    const kept = 12;
    await Promise.all(Array.from({ length: kept }, (_, i) => google.control('POST', '/messages', {
      raw: `From: Charles Babbage <charles@example.com>\r\nTo: Ada Lovelace <${email}>\r\nSubject: Unified ${i}\r\n` +
        `Date: ${new Date(Date.UTC(2026, 1, 1, 0, 0, i)).toUTCString()}\r\n` +
        `Message-ID: <unified-${i}-${tag}@example.com>\r\n\r\nImportant figures ${i}.\r\n`,
      labels: ['IMPORTANT'],
    })));
    const listed = async (folder) => (await invoke('messages.page', { query: { folder_id: folder.id, limit: 100 }, cursor: null }))
      .value.rows.filter((row) => row.subject.startsWith('Unified ')).length;
    await invoke('sync.now', { accountId: account });
    await waitFor('the important messages read', async () => (await listed(important)) === kept, 120000);
    const relabelled = await google.control('POST', '/relabel', { having: 'IMPORTANT', add: ['INBOX'], remove: [] });
    assert.equal(relabelled.messages, kept);
    await invoke('sync.now', { accountId: account });
    await waitFor('the important messages in the Inbox', async () => (await listed(inbox)) === kept, 120000);
    await chooseAll({ id: 'unified:inbox' });
    const chosen = await run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length;");
    const before = await counts();
    assert.equal(chosen, before.inbox.INBOX, 'Ctrl+A chose every message of the unified Inbox');
    const intoProjects = (before.labels.Projects ?? 0) + before.inbox.INBOX - (before.inbox.Projects ?? 0);
    known = await jobsBefore();
    await measure(
      'a drop from the unified Inbox on "Projects"',
      async () => {
        const dropped = await dragRow(run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${projects.id}"]`);
        assert.deepEqual(dropped, { over: true, drop: true });
      },
      (now) => none(now.labels.INBOX) && now.labels.Projects === intoProjects && now.labels.IMPORTANT === kept,
      jobsDone(known),
      { own: true },
    );
  }

  // 5. Ctrl+A in "Projects" (or the Inbox) and Delete: to the Trash.
  const source = steps.has('drop') ? projects : inbox;
  if (steps.has('trash')) await chooseAll(source);
  known = await jobsBefore();
  const toTrash = (await counts()).labels[steps.has('drop') ? 'Projects' : 'INBOX'];
  if (steps.has('trash')) await measure(
    'Delete to Trash',
    () => keys('.list-rows', '\uE017'),
    // Gmail's Trash keeps a message's other labels.
    (now) => now.labels.TRASH === toTrash,
    jobsDone(known),
    { own: true },
  );

  // 6. "Empty Trash…" of the Trash and its question: every message in it deleted for good at Google (done: the
  // notice says how many were deleted). A purge Google does not carry out shows in the dialog, never as deleted.
  const beforeEmpty = await counts();
  const inTrash = beforeEmpty.labels.TRASH;
  if (steps.has('empty')) await measure(
    'Empty Trash',
    async () => {
      await keys(`.folder[data-folder-id="${trash.id}"]`, '\uE008\uE03A\uE000');
      await waitFor('the menu', () => exists('.ui-menu'));
      await click('.ui-menu-item[data-menu-id="empty"]');
      await waitFor('the empty question', () => exists('.folder-empty-dialog'));
      await click('button.folder-empty-confirm');
    },
    (now) => none(now.labels.TRASH) && now.messages === beforeEmpty.messages - inTrash,
    async () => {
      const failed = await textOf('.folder-dialog-failure');
      assert.equal(failed, null, `Empty Trash: the dialog says ${failed}`);
      // The count as the window writes it ("1,002 messages deleted from …").
      const told = /^([\d,]+) messages? deleted from/.exec((await textOf('.folder-notice')) ?? '');
      return told !== null && Number(told[1].replaceAll(',', '')) === inTrash;
    },
    { held: '/gmail/v1/users/me/messages/batchDelete', storedShown: async () => (await textOf('.folder-notice')) === kStored },
  );

  // 7. "Mark all as read" while one of the Inbox's messages is on its way out: dropped on "Projects", its move held
  // back by Google's rate (the first batchModify refused, Retry-After 20 s). The others are marked and counted, the
  // moving one is left to its move (unread, in "Projects" once the move is done); nothing is refused for it.
  if (steps.has('held')) {
    const fresh = 3;
    await Promise.all(Array.from({ length: fresh }, (_, i) => google.control('POST', '/messages', {
      raw: `From: Charles Babbage <charles@example.com>\r\nTo: Ada Lovelace <${email}>\r\nSubject: Held ${i}\r\n` +
        `Date: ${new Date(Date.UTC(2026, 2, 1, 0, 0, i)).toUTCString()}\r\n` +
        `Message-ID: <held-${i}-${tag}@example.com>\r\n\r\nHeld figures ${i}.\r\n`,
      labels: ['INBOX', 'UNREAD'],
    })));
    const heldRows = async () => (await invoke('messages.page', { query: { folder_id: inbox.id, limit: 100 }, cursor: null }))
      .value.rows.filter((row) => row.subject.startsWith('Held '));
    const listedHeld = async () => (await heldRows()).length;
    await invoke('sync.now', { accountId: account });
    await waitFor('the new messages listed', async () => (await listedHeld()) === fresh, 120000);
    await openFolder(inbox);
    const before = await counts();
    // One of the new messages, unread and in no other label.
    const moving = (await heldRows()).find((row) => row.subject === 'Held 0').id;
    known = await jobsBefore();
    await google.control('POST', '/throttle', { path: '/gmail/v1/users/me/messages/batchModify', count: 1, retry_after: '20' });
    const dropped = await dragRow(run, `.message-row[data-message-id="${moving}"]`, `.folder[data-folder-id="${projects.id}"]`);
    assert.deepEqual(dropped, { over: true, drop: true });
    await waitFor('the moving row out of the list', async () => !(await exists(`.message-row[data-message-id="${moving}"]`)), 30000);
    assert.equal((await counts()).inbox.INBOX, before.inbox.INBOX, 'the move reached Google before "Mark all as read" was chosen');
    // The notice of an earlier action (the Empty's count) may still show: the answer is the next one.
    const earlier = await textOf('.folder-notice');
    await keys(`.folder[data-folder-id="${inbox.id}"]`, '\uE008\uE03A\uE000');
    await waitFor('the menu', () => exists('.ui-menu'));
    await click('.ui-menu-item[data-menu-id="mark-read"]');
    let told = null;
    await waitFor('"Mark all as read" answered', async () => {
      told = await textOf('.folder-notice');
      return told !== null && told !== earlier && told !== kStored && !told.startsWith('Mark all as read:');
    }, 180000);
    const marked = before.inbox.UNREAD - 1;
    assert.equal(told, `${marked} messages marked as read.`);
    await waitFor('the move done', jobsDone(known), 120000);
    await waitFor('Google holding both', async () => {
      const now = await counts();
      return now.inbox.INBOX === before.inbox.INBOX - 1 && (now.labels.Projects ?? 0) === (before.labels.Projects ?? 0) + 1;
    }, 120000);
    const after = await counts();
    assert.equal(after.labels.UNREAD ?? 0, before.labels.UNREAD - marked, 'the moving one kept unread, the others read');
  }

  console.log(JSON.stringify({ messages: count, first_sync_s: firstSync, results }));

  // ---- The quit while requests wait at the pacing gate: 20 more messages being read ----
  const unitsBefore = (await counts()).units;
  await Promise.all(Array.from({ length: 20 }, (_, i) => google.control('POST', '/messages', {
    raw: `From: Charles Babbage <charles@example.com>\r\nTo: Ada Lovelace <${email}>\r\nSubject: Late ${i}\r\n` +
      `Message-ID: <late-${i}-${tag}@example.com>\r\n\r\nLate figures ${i}.\r\n`,
    labels: ['INBOX', 'UNREAD'],
  })));
  await invoke('sync.now', { accountId: account });
  await waitFor('the late messages being read', async () => (await counts()).units > unitsBefore + 40, 60000);
  const failedBefore = process.exitCode;
  const quitFrom = performance.now();
  await window.end();
  window = null;
  const quitTook = seconds(quitFrom);
  console.log(`the quit with reads queued at the pacing gate ended after ${quitTook} s`);
  assert.equal(process.exitCode, failedBefore, 'the program ended with status 0');
  assert.ok(quitTook < 8, `the program ended ${quitTook} s after its window closed`);
} catch (failure) {
  console.error(failure);
  if (window) await window.describeWindows();
  process.exitCode = 1;
} finally {
  if (window) await window.end();
  if (fakeStarted) {
    try {
      execFileSync(fakeGoogle, ['stop', statePath], { stdio: 'ignore' });
    } catch {}
  }
  rmSync(work, { recursive: true, force: true });
}
