// A Microsoft 365 account added, used and signed in again through the real window, on a fresh data folder, against
// the fake Microsoft 365 its CTest fixture runs (the identity platform with a sign-in page, and Graph on loopback
// HTTPS), the sign-in's grant in gnome-keyring on a private bus and a stand-in browser that consents on the sign-in
// page:
// - this build has no Google registration: the window says so and offers no Google button;
// - "Sign in with Microsoft" beside the address form, with the address typed as the hint; a sign-in still in the
//   browser is cancelled from the window, then the account is added and up to date;
// - its folders show with their mail, and its appointment in the calendar;
// - a flag, a move and a copy reach Graph, the copy Graph's own inside the mailbox; a message sent with a Bcc is submitted once, the Bcc address only among the blind
//   recipients;
// - a message of Local Folders dragged onto a Microsoft 365 folder finds no drop target there (Microsoft 365 takes no
//   imported mail) and nothing is queued, the message staying where it was; one of the mailbox dropped on another of
//   its folders is moved there by Graph;
// - a message deleted goes to Deleted Items, where neither "Empty Trash…" nor "Delete permanently" is offered (Graph
//   deletes nothing for good);
// - a new message's notice (on a notification server of the tests' own on the same bus) opens the message in its own
//   window as from the unified Inbox, whose Delete takes it from the Inbox into Deleted Items in Graph;
// - the identity platform refuses the refresh token: the accounts window asks to sign in again, and the browser
//   sign-in resumes the synchronisation with the change made meanwhile sent once and the mail that arrived meanwhile
//   listed once;
// - each sign-in answers the browser at once while it keeps its connection open (whether the launcher waits for the
//   browser or exits at once), and its port is closed once it has ended.
// Usage: node account-microsoft.mjs <program> <output folder> <fake Microsoft state file> <keyring peer script>
//        <fake notification server>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { dragRow, profileEnvironment, scriptArguments } from './driver.mjs';
import { textMessage } from './peers.mjs';
import {
  addThroughBrowser,
  fakeServers,
  foldersOf,
  openProgram,
  queryOf,
  rowsIn,
  standInBrowser,
  startKeyring,
  moveInReader,
  waitFor,
} from './browser-sign-in.mjs';

const {
  program,
  output,
  operands: [statePath, keyringPeer, notificationServer],
} = scriptArguments('account-microsoft.mjs', 'fake Microsoft state file', 'keyring peer script', 'fake notification server');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-microsoft-'));
const microsoft = fakeServers(statePath, work);
const { mail } = microsoft.state.user;
const keyring = startKeyring(keyringPeer, work);
const browser = standInBrowser(work, microsoft.caPath);
// The desktop's notification server on the program's session bus: the notices it was sent, and a button pressed.
const notices = [];
const notifier = spawn(notificationServer, [], {
  env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS },
  stdio: ['pipe', 'pipe', 'inherit'],
});
process.on('exit', () => notifier.kill('SIGTERM'));
let notifierOutput = '';
notifier.stdout.on('data', (chunk) => {
  notifierOutput += chunk;
  for (let end = notifierOutput.indexOf('\n'); end >= 0; end = notifierOutput.indexOf('\n')) {
    const line = notifierOutput.slice(0, end);
    notifierOutput = notifierOutput.slice(end + 1);
    if (line.startsWith('{')) notices.push(JSON.parse(line));
    else if (line === 'ready') notices.ready = true;
  }
});
await waitFor('the notification server', () => notices.ready === true, 10000);
// The message file imported into Local Folders (the file dialog's answer under automation).
const localSubject = 'Minutes kept on this computer';
const localFile = join(work, 'minutes.eml');
writeFileSync(localFile, textMessage({ to: mail, subject: localSubject, messageId: 'minutes-1@example.org' }));

// The fake mailbox: each message with its folder's name.
const mailbox = async () => {
  const state = await microsoft.control('GET', '/state');
  const messages = state.folders.flatMap((folder) => folder.messages.map((message) => ({ ...message, folder: folder.name })));
  return { state, bySubject: (subject) => messages.filter((message) => message.subject === subject) };
};
const message = async (subject) => (await mailbox()).bySubject(subject)[0] ?? null;

let window = null;
try {
  window = await openProgram({
    program,
    output,
    firstDisplay: 2300,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: microsoft.caPath,
      QUILLPOST_AUTOMATION_MICROSOFT_CLIENT_ID: microsoft.state.client_id,
      QUILLPOST_AUTOMATION_MICROSOFT_IDENTITY: microsoft.state.identity_origin,
      QUILLPOST_AUTOMATION_MICROSOFT_GRAPH: microsoft.state.graph_url,
      QUILLPOST_AUTOMATION_BROWSER: browser.path,
      QUILLPOST_AUTOMATION_FILES: localFile,
    }),
  });
  const { click, type, keys, choose, textOf, texts, exists, run, invoke, screenshot } = window;

  // ---- No Google registration in this build: its reason, never a button that fails ----
  await window.toAccounts();
  await click('.add-account-button');
  await waitFor('the sign-ins offered', () => exists('.sign-in-with-microsoft'));
  // The reason is drawn once the build's registrations are read, which may be a frame after the Microsoft button.
  assert.equal(
    await waitFor('the Google reason', () => textOf('.sign-in-unavailable[data-provider="google"]')),
    'Google sign-in is not configured in this build.',
  );
  assert.equal(await exists('.sign-in-with-google'), false);
  await click('.add-account .close-add');

  // ---- "Sign in with Microsoft" beside the address form ----
  const microsoftAnswer = 'Microsoft sign-in response received. Return to Quillpost.';
  const account = await addThroughBrowser(window, browser, {
    email: mail,
    kind: 'MicrosoftGraph',
    provider: 'microsoft',
    discovered: false,
    answer: microsoftAnswer,
  });
  const visits = browser.visits();
  assert.equal(visits.length, 2, 'the cancelled sign-in and the one that signed in');
  const signIn = queryOf(visits[1]);
  assert.equal(new URL(visits[1]).pathname, '/organizations/oauth2/v2.0/authorize');
  assert.equal(signIn.login_hint, mail);
  assert.equal(signIn.client_id, microsoft.state.client_id);
  assert.equal(signIn.code_challenge_method, 'S256');
  assert.ok(signIn.scope.split(' ').includes('offline_access'), signIn.scope);
  await screenshot('microsoft-account-added.png');

  // ---- Its folders with their mail, and its appointment ----
  await window.toMain();
  await waitFor('the folders', async () => {
    const names = await texts(`.account[data-account-id="${account}"] .folder-name`);
    return names.includes('Inbox') && names.includes('Projects');
  }, 60000);
  const folders = await foldersOf(window, account);
  const inbox = folders.find((f) => f.role === 'inbox');
  const projects = folders.find((f) => f.name === 'Projects');
  const openFolder = async (id, subject) => {
    await click(`.folder[data-folder-id="${id}"]`);
    await waitFor(`"${subject}" listed`, async () => (await run('return document.querySelector(".message-list")?.textContent ?? "";')).includes(subject), 60000);
  };
  await openFolder(inbox.id, 'Quarterly numbers');
  await openFolder(projects.id, 'Project Mark 8');
  await click('button.surface-calendar');
  await waitFor('the appointment', async () => (await texts('.event-chip .event-title')).includes('Team sync'), 60000);
  await click('button.surface-mail');

  // ---- A flag and a move reach Graph ----
  const rowOf = async (folderId, subject) => {
    const row = await waitFor(`"${subject}" in the store`, async () =>
      (await rowsIn(window, folderId)).find((each) => each.subject === subject) ?? null, 60000);
    return `.message-row[data-message-id="${row.id}"]`;
  };
  await openFolder(inbox.id, 'Quarterly numbers');
  await click(await rowOf(inbox.id, 'Quarterly numbers'));
  await keys('.message-list [tabindex="0"]', 's');
  await waitFor('the flag in Graph', async () => (await message('Quarterly numbers'))?.flagged === true, 60000);
  await moveInReader(window, projects.id);
  await waitFor('the move in Graph', async () => (await message('Quarterly numbers'))?.folder === 'Projects', 60000);

  // ---- A copy inside the mailbox is Graph's own copy ----
  await openFolder(projects.id, 'Quarterly numbers');
  await click(await rowOf(projects.id, 'Quarterly numbers'));
  await moveInReader(window, inbox.id, true);
  await waitFor('the copy in Graph', async () =>
    (await mailbox()).bySubject('Quarterly numbers').map((each) => each.folder).sort().join() === 'Inbox,Projects', 60000);
  await waitFor('the copy listed in the Inbox', async () =>
    (await rowsIn(window, inbox.id)).some((row) => row.subject === 'Quarterly numbers'), 60000);

  // ---- Another account's message dropped on a Microsoft 365 folder: no drop target, nothing queued ----
  const localAccount = (await invoke('accounts.list', {})).value.find((each) => each.kind === 'Local');
  const localInbox = (await foldersOf(window, localAccount.id)).find((f) => f.role === 'inbox');
  await click(`.folder[data-folder-id="${localInbox.id}"]`);
  await click('button.mail-import');
  await openFolder(localInbox.id, localSubject);
  const localRow = await rowOf(localInbox.id, localSubject);
  const jobs = async () => (await invoke('jobs.list', {})).value;
  const jobsBefore = (await jobs()).map((job) => job.id);
  const graphBefore = (await mailbox()).state.folders.map((folder) => [folder.name, folder.messages.length]);
  for (const target of [projects.id, inbox.id])
    for (const copy of [false, true])
      assert.deepEqual(await dragRow(run, localRow, `.folder[data-folder-id="${target}"]`, copy),
        { over: false, drop: false }, `a drop on ${target}${copy ? ' with Ctrl' : ''}`);
  // A drop inside the mailbox is still taken, and Graph moves the message.
  await openFolder(inbox.id, 'Quarterly numbers');
  assert.deepEqual(await dragRow(run, await rowOf(inbox.id, 'Quarterly numbers'), `.folder[data-folder-id="${projects.id}"]`),
    { over: true, drop: true });
  await waitFor('the dropped message moved in Graph', async () =>
    (await mailbox()).bySubject('Quarterly numbers').map((each) => each.folder).join() === 'Projects,Projects', 60000);
  const queued = (await jobs()).filter((job) => !jobsBefore.includes(job.id)).map((job) => job.kind);
  assert.deepEqual(queued, ['MoveMessages'], 'the move inside the mailbox alone queued');
  assert.equal(await exists('.folder-pane [role="alert"]'), false, 'no failure shown');
  assert.deepEqual((await rowsIn(window, localInbox.id)).map((row) => row.subject), [localSubject]);
  assert.deepEqual((await mailbox()).bySubject(localSubject), []);
  assert.deepEqual((await mailbox()).state.folders.map((folder) => [folder.name, folder.messages.length]),
    graphBefore.map(([name, count]) => [name, count + (name === 'Projects') - (name === 'Inbox')]));

  // ---- Deleted Items: a deletion moves there, and nothing is offered that would delete for good ----
  // Graph refuses every permanent deletion, so neither "Empty Trash…" nor "Delete permanently" is offered there;
  // Delete still is (into Deleted Items, where it already is), and so is the rest of the folder's menu.
  const deletedItems = folders.find((f) => f.role === 'trash');
  assert.ok(deletedItems, 'Deleted Items listed');
  await openFolder(projects.id, 'Quarterly numbers');
  await click(await rowOf(projects.id, 'Quarterly numbers'));
  await click('button.reader-delete');
  await waitFor('the deletion in Graph', async () =>
    (await mailbox()).bySubject('Quarterly numbers').map((each) => each.folder).sort().join() === 'Deleted Items,Projects', 60000);
  await openFolder(deletedItems.id, 'Quarterly numbers');
  await click(await rowOf(deletedItems.id, 'Quarterly numbers'));
  await waitFor('the reader of the deleted message', () => exists('.reader button.reader-delete'), 30000);
  assert.equal(await exists('.reader button.reader-delete-permanently'), false, 'no "Delete permanently" in Deleted Items');
  await keys(`.folder[data-folder-id="${deletedItems.id}"]`, '\uE008\uE03A\uE000');
  await waitFor('the folder menu of Deleted Items', () => exists('.ui-menu-item[data-menu-id="sync"]'));
  assert.equal(await exists('.ui-menu-item[data-menu-id="empty"]'), false, 'no "Empty Trash…" in Deleted Items');
  await keys('.ui-menu-item[data-menu-id="sync"]', '\uE00C');
  await waitFor('the menu closed', async () => !(await exists('.ui-menu')));
  assert.deepEqual((await mailbox()).bySubject('Quarterly numbers').map((each) => each.folder).sort(), ['Deleted Items', 'Projects']);

  // ---- A new message's notice opens it in its own window, as from the unified Inbox ----
  const noticed = 'Noticed on arrival';
  // Received now: a notice tells only of mail that arrived since notices began.
  await microsoft.control('POST', '/messages', { subject: noticed, received: new Date().toISOString().replace(/\.\d+Z$/, 'Z') });
  await invoke('sync.now', { accountId: account });
  const arrived = await rowOf(inbox.id, noticed);
  const messageId = /data-message-id="(\d+)"/.exec(arrived)[1];
  const notice = await waitFor('the notice of the new message', () =>
    notices.find((each) => each.actions.includes(`open:${messageId}`)) ?? null, 90000);
  const address = await window.toWindowOpened('the message window', () =>
    notifier.stdin.write(`invoke ${notice.id} open:${messageId}\n`));
  const query = new URL(address).searchParams;
  assert.deepEqual([query.get('view'), query.get('id'), query.get('folder')], ['message', messageId, 'unified:inbox']);
  await waitFor('the message in its window', () => exists('.reader button.reader-delete'), 30000);
  await click('.reader button.reader-delete');
  await waitFor('the deletion from the notice in Graph', async () =>
    (await message(noticed))?.folder === 'Deleted Items', 60000);
  await window.toMain();

  // ---- A message with a Bcc, sent from the composer ----
  const subject = `Budget review ${process.pid}`;
  await window.showPage('quillpost-page://localhost/index.html?view=compose&kind=New&theme=system', () =>
    exists('button.compose-send'));
  await waitFor('the Microsoft identity offered', () =>
    run('return [...document.querySelectorAll("select.compose-from option")].some((o) => o.value === arguments[0]);', [
      `${account}\n${mail}`,
    ]));
  await choose('select.compose-from', `${account}\n${mail}`);
  await type('input.compose-to', 'MeganB@contoso.onmicrosoft.com');
  await type('input.compose-bcc', 'LeeG@contoso.onmicrosoft.com');
  await type('input.compose-subject', subject);
  await keys('.compose-editor', 'The numbers for the review.');
  await click('button.compose-send');
  await waitFor('the composer done', async () =>
    ['Message sent.', 'Message queued for sending.'].includes(await textOf('.compose-status')), 30000);
  const submitted = await waitFor('the message submitted to Graph', async () => {
    const { state } = await mailbox();
    const sent = state.submissions.filter((each) => each.subject === subject);
    return sent.length > 0 ? sent : null;
  }, 90000);
  assert.equal(submitted.length, 1, 'submitted once');
  assert.deepEqual(
    [submitted[0].to, submitted[0].cc, submitted[0].bcc],
    [['MeganB@contoso.onmicrosoft.com'], [], ['LeeG@contoso.onmicrosoft.com']],
  );
  await window.showMain();

  // ---- The refresh token refused: sign in again ----
  await microsoft.control('POST', '/revoke');
  await microsoft.control('POST', '/messages', { subject: 'Arrived while signed out' });
  await openFolder(projects.id, 'Project Mark 8');
  await click(await rowOf(projects.id, 'Project Mark 8'));
  await keys('.message-list [tabindex="0"]', 's');
  await window.toAccounts();
  const entry = `.account-entry[data-account-id="${account}"]`;
  await waitFor('"sign in again"', () => exists(`${entry} .edit-account.sign-in-needed`), 120000);
  assert.equal((await message('Project Mark 8')).flagged, false);
  await screenshot('microsoft-sign-in-again.png');
  await click(`${entry} .edit-account`);
  await waitFor('the refusal explained', async () =>
    (await textOf('.sign-in.browser.needed [role="alert"]')) ===
      'Microsoft no longer accepts the saved sign-in. Sign in again in your browser.');
  // This time the launcher exits at once, the browser sending the redirect after it.
  browser.behave('returns');
  await click('.sign-in-again-browser');
  await waitFor('signed in again', async () => (await textOf('.sign-in.browser .edit-notice')) === 'Signed in again.', 60000);
  await browser.lastAnswered(microsoftAnswer);
  assert.equal(queryOf(browser.visits().at(-1)).login_hint, mail);
  await waitFor('the account up to date again', async () => (await textOf(`${entry} .account-status`)) === 'Up to date', 120000);
  await click('button.close-edit');
  await waitFor('the waiting flag in Graph', async () => (await message('Project Mark 8'))?.flagged === true, 60000);
  await window.toMain();
  await waitFor('the mail that arrived meanwhile', async () =>
    (await rowsIn(window, inbox.id)).some((row) => row.subject === 'Arrived while signed out'), 90000);
  const { state } = await mailbox();
  const graphInbox = state.folders.find((folder) => folder.name === 'Inbox').messages.map((each) => each.subject).sort();
  assert.deepEqual((await rowsIn(window, inbox.id)).map((row) => row.subject).sort(), graphInbox);
  assert.equal(state.submissions.length, 1, 'nothing submitted again');
  console.log('Microsoft 365 account: every step passed');
} catch (error) {
  console.error(error);
  await window?.describeWindows();
  process.exitCode = 1;
} finally {
  notifier.stdin.end();
  await window?.end();
  rmSync(work, { recursive: true, force: true });
}
