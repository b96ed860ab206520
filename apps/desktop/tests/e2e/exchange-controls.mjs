// Drives the controls that need an Exchange server through the real program, against the core component's fake
// Exchange run as a program of its own (started here on a state file of this test and stopped at the end), the
// password in gnome-keyring on a private bus. An Exchange account added as the accounts window adds one; then: an
// appointment written in the event editor with an attendee completed from the server's directory, her busy time
// asked of the server and shown against the appointment's hours, and a meeting link added before it is saved; a
// meeting link added to a stored appointment; the composer completing an address from the directory; and the
// account's automatic replies read from and saved to the server, read back through the fake's control; and a folder
// rename Exchange refuses (ErrorInvalidOperation with its MessageText, set up through the fake's control POST /refuse)
// gives Exchange's words in its dialog (shot light and dark), the folder stays in the pane with its name and messages
// and on the server, no status of the account waits to retry, and a message that arrives afterwards is listed. A
// folder deletion Exchange refuses (ErrorCannotDeleteObject with its MessageText) goes out with the account's next
// round: its words are told in the account's status (the heading's tooltip in the folder pane, shot light and dark),
// and the folder comes back to the pane with its messages and stays on the server.
// Usage: node exchange-controls.mjs <program> <output folder> <fake Exchange program> <keyring peer script>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  endSession,
  folderSteps,
  keepScreenshot,
  profileEnvironment,
  request,
  scriptArguments,
  refusedFolderName,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';
import { peerScripts } from './peers.mjs';

const {
  program,
  output,
  operands: [fakeProgram, keyringPeer],
} = scriptArguments('exchange-controls.mjs', 'fake Exchange program', 'keyring peer script');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-exchange-'));
const fakeState = join(work, 'fake-ews.json');
const peers = peerScripts(work);
const today = new Date().toISOString().slice(0, 10);
const colleague = 'megan@contoso.example';

let session;
let base;
try {
  execFileSync(fakeProgram, ['start', fakeState], { stdio: 'ignore' });
  const keyring = peers.start('keyring', keyringPeer);
  const fake = JSON.parse(readFileSync(fakeState, 'utf8'));
  const ca = join(work, 'ews-ca.pem');
  writeFileSync(ca, fake.ca_pem);
  const control = (path) =>
    JSON.parse(execFileSync('curl', ['-sf', '--cacert', ca, `${fake.control_origin}${path}`], { encoding: 'utf8' }));
  const post = (path, body) =>
    JSON.parse(
      execFileSync(
        'curl',
        ['-sf', '--cacert', ca, '-X', 'POST', '-H', 'Content-Type: application/json', '--data-binary', JSON.stringify(body),
         `${fake.control_origin}${path}`],
        { encoding: 'utf8' },
      ),
    );
  // A folder of the user's with two messages, which the refused changes must leave as they are.
  const retained = post('/folders', { mailbox: 'basic', name: 'Retained' }).id;
  for (const subject of ['Policy one', 'Policy two']) post('/messages', { mailbox: 'basic', subject, folder: retained });

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: ca }),
    firstDisplay: 1720,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const mainHandle = await request(base, 'GET', `${s}/window`);
  const handles = () => request(base, 'GET', `${s}/window/handles`);
  const toWindow = (handle) => request(base, 'POST', `${s}/window`, { handle });
  const element = async (css) =>
    Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
  const exists = (css) => run('return document.querySelector(arguments[0]) !== null;', [css]);
  const textOf = (css) => run('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
  const click = async (css, timeout) => {
    await waitFor(css, () => run('const b = document.querySelector(arguments[0]); return b !== null && !b.disabled;', [css]), timeout);
    await request(base, 'POST', `${s}/element/${await element(css)}/click`, {});
  };
  const keys = async (css, text) => request(base, 'POST', `${s}/element/${await element(css)}/value`, { text });
  // Date, time and select fields take their value as the page's own change handlers expect it.
  const setField = (css, value) =>
    run(
      `const el = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
      [css, value],
    );
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const invoke = (command, args) =>
    runAsync(
      `const done = arguments[2];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(done, (e) => done({failed: e.message, code: e.code}));`,
      [command, args ?? {}],
    );
  const newWindow = async (before) => waitFor('a new window', async () => (await handles()).find((h) => !before.includes(h)));

  // ---- An Exchange account, as the accounts window adds one ----
  await waitFor('the main window', () => exists('button.mail-new'));
  const added = await invoke('accounts.setup', {
    settings: {
      kind: 'ExchangeEws',
      email: fake.basic_user,
      display_name: 'Lee',
      colour: '#3366cc',
      sync_window: 'All',
      endpoints: { ews_url: fake.basic_url },
    },
    credentials: { Password: { username: fake.basic_user, password: 'secret' } },
    attemptId: `setup-exchange-${process.pid}`,
    accountId: null,
    profileSelection: null,
  });
  assert.equal(added.failed, undefined, JSON.stringify(added));
  const account = added.id;
  await waitFor('the account up to date', async () =>
    (await invoke('sync.status', {})).find((st) => st.account_id === account)?.state === 'idle', 90000);
  const calendar = await waitFor('the Exchange calendar', async () =>
    (await invoke('calendars.list', {})).find((row) => row.calendar.account_id === account && row.calendar.can_write), 90000);

  // ---- A new appointment: an attendee from the directory, her busy time, a meeting link ----
  await click('button.surface-calendar');
  await click('button.new-event');
  await waitFor('the event editor', () => exists('.event-editor input[name="title"]'));
  await keys('.event-editor input[name="title"]', 'Planning');
  if (await exists('.event-editor select[name="calendar"]')) await setField('.event-editor select[name="calendar"]', calendar.calendar.id);
  await setField('.event-editor input[name="start-date"]', today);
  await setField('.event-editor input[name="start-time"]', '10:00');
  await setField('.event-editor input[name="end-date"]', today);
  await setField('.event-editor input[name="end-time"]', '11:00');
  await keys('.event-editor input.event-attendees-field', 'Meg');
  await waitFor('the directory\'s suggestion', () =>
    exists(`.event-editor .address-suggestion[data-email="${colleague}"][data-source="directory"]`), 30000);
  await keys('.event-editor input.event-attendees-field', '\uE007');
  assert.equal(
    await run("return document.querySelector('.event-editor input.event-attendees-field').value;"),
    `Megan Bowen <${colleague}>, `,
  );
  await click('.event-editor button.check-availability');
  const answer = await waitFor('her availability', () =>
    run(`const row = document.querySelector('.availability li[data-attendee="${colleague}"]');
         return row ? {clash: row.dataset.clash, verdict: row.querySelector('.availability-verdict').textContent,
                       stretches: row.querySelector('.availability-stretches')?.textContent ?? ''} : null;`), 30000);
  assert.deepEqual([answer.clash, answer.verdict], ['true', 'Busy at this time']);
  assert.equal(answer.stretches, '10:00–11:00');
  await click('.event-editor button.add-meeting-link');
  const link = await waitFor('the meeting link', () => textOf('.event-editor .meeting-url'), 15000);
  assert.match(link, /^https:\/\/[^/]+\/[0-9a-f]{32}$/);
  assert.equal(await run("return document.querySelector('.event-editor input[name=\"location\"]').value;"), link);
  await screenshot('exchange-event-editor.png');
  await click('.event-editor button.save-event');
  await waitFor('the editor closed', async () => !(await exists('.event-editor')), 30000);
  const inRange = async () =>
    invoke('events.range', { from: `${today}T00:00:00Z`, to: `${today}T23:59:59Z`, calendarIds: [calendar.calendar.id] });
  const planning = await waitFor('the appointment stored', async () => (await inRange()).find((i) => i.event.title === 'Planning'), 30000);
  const stored = await invoke('events.get', { id: planning.event.id });
  assert.equal(stored.event.meet?.url, link);
  // Exchange sent her the invitation.
  await waitFor('the invitation sent by the server', () =>
    control('/state').basic.invitations.some((m) => m.kind === 'request' && m.subject === 'Planning' && m.recipients.includes(colleague)), 60000);

  // ---- A meeting link for a stored appointment, saved with it ----
  const review = await waitFor('the server\'s appointment', async () => (await inRange()).find((i) => i.event.title === 'Review basic'), 60000);
  // Planning overlaps it at 10:00: the narrow day stacks the two like cards, so the user clicks the line of its
  // own that stays in view, its top left.
  const reviewChip = `.event-chip[data-event-id="${review.event.id}"]`;
  await waitFor(reviewChip, () => exists(reviewChip));
  const chipBox = await run('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { w: r.width, h: r.height };', [reviewChip]);
  await request(base, 'POST', `${s}/actions`, {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': await element(reviewChip) }, x: Math.round(8 - chipBox.w / 2), y: Math.round(6 - chipBox.h / 2) },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await request(base, 'DELETE', `${s}/actions`);
  await waitFor('the appointment\'s editor', () => exists('.event-editor button.add-meeting-link'));
  assert.equal(await run('return document.querySelector(".event-editor input[name=title]")?.value ?? null;'), 'Review basic');
  await click('.event-editor button.add-meeting-link');
  const added2 = await waitFor('the stored appointment\'s link', () => textOf('.event-editor .meeting-url'), 30000);
  const reviewed = await invoke('events.get', { id: review.event.id });
  assert.equal(reviewed.event.meet?.url, added2);
  await click('.event-editor button.cancel');

  // ---- The composer completes an address from the account's directory ----
  await click('button.surface-mail');
  let before = await handles();
  await click('button.mail-new');
  const composer = await newWindow(before);
  await toWindow(composer);
  await waitFor('the composer ready', () => run("const b = document.querySelector('button.compose-save'); return b !== null && !b.disabled;"), 30000);
  await setField('select.compose-from', `${account}\n${fake.basic_user}`);
  await keys('input.compose-to', 'Bow');
  await waitFor('the directory\'s suggestion in the composer', () =>
    exists(`.address-suggestion[data-email="${colleague}"][data-source="directory"]`), 30000);
  await screenshot('exchange-completion.png');
  await click('button.compose-discard');
  await waitFor('the composer closed', async () => !(await handles()).includes(composer), 30000);
  await toWindow(mainHandle);

  // ---- Automatic replies, read from the server and saved to it ----
  before = await handles();
  await click('button.open-accounts');
  await toWindow(await newWindow(before));
  await click(`.account-entry[data-account-id="${account}"] .edit-account`);
  await waitFor('the automatic replies read', () => exists('.account-oof input[name="oof-enabled"]'), 30000);
  assert.equal(await run("return document.querySelector('input[name=\"oof-enabled\"]').checked;"), false);
  await click('input[name="oof-enabled"]');
  await keys('textarea[name="oof-text"]', 'Away until Monday.');
  await click('button.save-oof');
  assert.equal(await waitFor('the saved notice', () => textOf('.account-oof .oof-notice'), 30000), 'Saved.');
  await waitFor('the server holds them', () => {
    const oof = control('/state').basic.oof;
    return oof.OofState === 'Enabled' && oof.Reply === 'Away until Monday.';
  });
  await screenshot('exchange-automatic-replies.png');
  // The same in dark.
  await invoke('settings.set', { patch: { 'appearance.theme': 'dark' } });
  await waitFor('the dark theme', () => run("return document.documentElement.dataset.theme === 'dark';"));
  await screenshot('exchange-automatic-replies-dark.png');
  await invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
  await waitFor('the light theme', () => run("return document.documentElement.dataset.theme === 'light';"));

  // ---- Folder changes Exchange refuses: its words shown, the folder kept, the account going on ----
  await toWindow(mainHandle);
  const steps = windowSteps({ base, s, run, runAsync });
  const { folderMenu, folderOf, setTheme } = folderSteps({ base, s, run, find: steps.find, exists, invoke: steps.invoke });
  const statuses = [];
  const noteStatus = async () => {
    const mine = (await invoke('sync.status', {})).find((status) => status.account_id === account);
    if (mine) statuses.push(mine);
    return mine;
  };
  const kept = async (what) => {
    const folder = await waitFor(`${what}: the folder back in the pane with its messages`, async () => {
      const found = await folderOf(account, (f) => f.name === 'Retained');
      return found?.counts.total === 2 && (await exists(`.folder[data-folder-id="${found.id}"]`)) ? found : false;
    }, 60000);
    assert.equal(await textOf(`.folder[data-folder-id="${folder.id}"] .folder-name`), 'Retained', `${what}: its name in the pane`);
    const onServer = control('/state').basic.folders.filter((f) => f.id === retained);
    assert.deepEqual(onServer, [{ id: retained, name: 'Retained', parent: 'msgfolderroot' }], `${what}: on the server`);
    return folder;
  };
  const folder = await kept('before the refusals');

  const managed = 'The folder is managed by a retention policy.';
  post('/refuse', { mailbox: 'basic', operation: 'UpdateFolder', code: 'ErrorInvalidOperation', words: managed });
  const renamed = await refusedFolderName(steps, folderMenu, folder.id, 'rename', 'Old policies');
  assert.equal(renamed, `The server refused the folder change. The server said: ${managed}`, "the rename in Exchange's words");
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    await screenshot(`exchange-refused-rename-${theme}.png`);
  }
  await setTheme('light');
  await click('.folder-name-dialog .ui-dialog-cancel');
  await waitFor('the dialog closed', async () => !(await exists('.folder-name-dialog')));
  await noteStatus();
  await kept('the refused rename');

  // A deletion goes out with the account's next round: its refusal is told in the account's status.
  const cannot = 'The folder cannot be deleted while a retention policy applies to it.';
  post('/refuse', { mailbox: 'basic', operation: 'DeleteFolder', code: 'ErrorCannotDeleteObject', words: cannot });
  await folderMenu(folder.id);
  await click('.ui-menu-item[data-menu-id="delete"]');
  await waitFor('the delete question', () => exists('.folder-delete-dialog'));
  await click('button.folder-delete-trash');
  const told = `The server refused the folder action and the folder was put back as the server has it. The server said: ${cannot}`;
  const heading = `.account[data-account-id="${account}"] .account-sync`;
  const shown = await waitFor('the refusal in the account\'s status', async () => {
    const mine = await noteStatus();
    const title = await run('return document.querySelector(arguments[0])?.title ?? null;', [heading]);
    return mine?.detail === told && title?.includes(told) ? title : false;
  }, 90000, 50).catch(async (e) => {
    console.error('the account statuses:', JSON.stringify([...new Set(statuses.map((st) => `${st.state}: ${st.detail} ${JSON.stringify(st.warnings)}`))]), 'the dialog:', await textOf('.folder-delete-dialog'), 'the server:', JSON.stringify(control('/state').basic.folders), JSON.stringify(control('/state').basic.folder_requests), 'the pane:', JSON.stringify(await folderOf(account, (f) => f.name === 'Retained')), 'the heading:', await run('return document.querySelector(arguments[0])?.outerHTML ?? null;', [`.account[data-account-id="${account}"]`]));
    throw e;
  });
  assert.doesNotMatch(shown, /ErrorCannotDeleteObject|EWS rejected/, `Exchange's words, not its code: ${shown}`);
  await kept('the refused deletion');
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    // The status's words show as the heading's tooltip, as a pointer over it shows them.
    await request(base, 'POST', `${s}/actions`, {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
                  actions: [{ type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': await element(heading) }, x: 0, y: 0 }] }],
    });
    await screenshot(`exchange-refused-folder-deletion-${theme}.png`);
  }
  await setTheme('light');

  // The account goes on: mail that arrives afterwards is listed, and no status of the account waited to retry.
  post('/messages', { mailbox: 'basic', subject: 'After the refusals' });
  await invoke('sync.now', { accountId: account });
  const inbox = await folderOf(account, (f) => f.role === 'inbox');
  await waitFor('the mail that arrived after the refusals', async () => {
    await noteStatus();
    const rows = (await invoke('messages.list', { query: { folder_id: inbox.id, limit: 50 } })).rows ?? [];
    return rows.some((r) => r.subject === 'After the refusals');
  }, 120000);
  await noteStatus();
  for (const status of statuses) {
    assert.notEqual(status.state, 'backoff', `the account waits to retry: ${status.detail}`);
    assert.doesNotMatch(status.detail ?? '', /Network unavailable/, `the account reads as offline: ${status.detail}`);
  }
  await kept('after the next round');
  assert.equal(control('/state').basic.folder_requests.UpdateFolder, 1, 'the refused rename is not tried again');
  assert.equal(control('/state').basic.folder_requests.DeleteFolder, 1, 'the refused deletion is not tried again');
  assert.deepEqual(control('/state').basic.violations, []);
} finally {
  await endSession(base, session);
  try {
    execFileSync(fakeProgram, ['stop', fakeState], { stdio: 'ignore' });
  } catch {}
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
