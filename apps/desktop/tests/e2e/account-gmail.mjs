// A Gmail account added, used and signed in again through the real window, on a fresh data folder, against the
// fake Google its CTest fixture runs (OAuth with a sign-in page, Gmail, Calendar, People and Tasks on loopback HTTPS),
// the sign-in's grant in gnome-keyring on a private bus and a stand-in browser that consents on the sign-in page:
// - this build has no Microsoft registration: the window says so and offers no Microsoft button;
// - the Gmail address offers Google's sign-in instead of a password; a sign-in still in the browser is cancelled
//   from the window, then the account is added and up to date;
// - its labels show as folders with their mail, its appointment, contact and task show in their views;
// - a flag and a move reach the fake; a message sent with a Bcc is delivered once, the Bcc only in the submitted bytes;
//   a reply marks its message answered, which Gmail keeps as the label "Quillpost/Answered", shown among the folders;
// - the fake refuses the refresh token: the accounts window asks to sign in again, and the browser sign-in resumes
//   the synchronisation with the change made meanwhile sent once and the mail that arrived meanwhile listed once;
// - deleting a message for good asks for Google's extra permission in the browser, then deletes it;
// - a label's deletion is asked as a label's (its messages stay; no move to Trash is offered); a label deletion and a
//   label rename Google refuses (400 with its message) each show Google's words in their dialog (shot light and
//   dark), the label stays in the pane with its messages, the account never reads as waiting to retry, and a
//   message that arrives afterwards is listed; "Empty Junk…" Google refuses (a 400 with its message) ends saying the
//   Jobs window tells why, where the failed move reads Google's words (shot light and dark), the message still in
//   Junk and in Spam at Google;
// - each sign-in answers the browser at once while it keeps its connection open (whether the launcher waits for the
//   browser, exits at once, or the browser half-closes its request), and its port is closed once it has ended.
// Usage: node account-gmail.mjs <program> <output folder> <fake Google state file> <keyring peer script>
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { dragRow, profileEnvironment, refusedFolderName, scriptArguments } from './driver.mjs';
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
  operands: [statePath, keyringPeer],
} = scriptArguments('account-gmail.mjs', 'fake Google state file', 'keyring peer script');

const kFullMail = 'https://mail.google.com/';
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-gmail-'));
const google = fakeServers(statePath, work);
const { email } = google.state.user;
const keyring = startKeyring(keyringPeer, work);
const browser = standInBrowser(work, google.caPath);
const registration = join(work, 'google-client.json');
writeFileSync(registration, google.state.registration);

// The fake's messages by subject, with their label names.
const mailbox = async () => {
  const state = await google.control('GET', '/state');
  return {
    state,
    bySubject: (subject) =>
      state.messages
        .filter((message) => new RegExp(`^Subject: ${subject}\\r?$`, 'm').test(message.raw))
        .map((message) => ({ ...message, names: message.labels.map((label) => state.labels[label] ?? label) })),
  };
};
const labelsOf = async (subject) => {
  const [message] = (await mailbox()).bySubject(subject);
  return message ? message.names : null;
};

let window = null;
try {
  window = await openProgram({
    program,
    output,
    firstDisplay: 1900,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: google.caPath,
      QUILLPOST_AUTOMATION_GOOGLE_REGISTRATION: registration,
      QUILLPOST_AUTOMATION_GOOGLE_ACCOUNTS: google.state.accounts_origin,
      QUILLPOST_AUTOMATION_GOOGLE_APIS: google.state.api_origin,
      QUILLPOST_AUTOMATION_BROWSER: browser.path,
    }),
  });
  const { click, type, keys, choose, textOf, texts, exists, run, invoke, screenshot } = window;

  // ---- No Microsoft registration in this build: its reason, never a button that fails ----
  await window.toAccounts();
  await click('.add-account-button');
  await waitFor('the sign-ins offered', () => exists('.sign-in-with-google'));
  // The reason is drawn once the build's registrations are read, which may be a frame after the Google button.
  assert.equal(
    await waitFor('the Microsoft reason', () => textOf('.sign-in-unavailable[data-provider="microsoft"]')),
    'Microsoft sign-in is not configured in this build.',
  );
  assert.equal(await exists('.sign-in-with-microsoft'), false);
  // The sign-ins in both themes.
  for (const theme of ['light', 'dark']) {
    assert.equal((await invoke('settings.set', { patch: { 'appearance.theme': theme } })).ok, true);
    await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    await screenshot(`gmail-add-account-${theme}.png`);
  }
  await click('.add-account .close-add');

  // ---- The Gmail address signs in with Google in the browser ----
  const googleAnswer = 'Google sign-in response received. Return to Quillpost.';
  const account = await addThroughBrowser(window, browser, {
    email,
    kind: 'Gmail',
    provider: 'google',
    discovered: true,
    answer: googleAnswer,
  });
  const visits = browser.visits();
  assert.equal(visits.length, 2, 'the cancelled sign-in and the one that signed in');
  const signIn = queryOf(visits[1]);
  assert.equal(signIn.login_hint, email);
  assert.equal(signIn.code_challenge_method, 'S256');
  assert.equal(signIn.access_type, 'offline');
  assert.equal(signIn.scope.split(' ').length, 7, signIn.scope);
  assert.ok(!signIn.scope.split(' ').includes(kFullMail), 'an ordinary sign-in asks for no permanent deletion');
  await screenshot('gmail-account-added.png');

  // ---- Labels as folders, with their mail ----
  await window.toMain();
  const folderNames = `.account[data-account-id="${account}"] .folder-name`;
  await waitFor('the labels as folders', async () => {
    const names = await texts(folderNames);
    return names.includes('Inbox') && names.includes('Projects') && names.includes('Trash');
  }, 60000);
  const folders = await foldersOf(window, account);
  const folder = (test) => folders.find(test);
  const inbox = folder((f) => f.role === 'inbox');
  const projects = folder((f) => f.name === 'Projects');
  const trash = folder((f) => f.role === 'trash');
  const openFolder = async (id, subject) => {
    await click(`.folder[data-folder-id="${id}"]`);
    await waitFor(`"${subject}" listed`, async () => (await run('return document.querySelector(".message-list")?.textContent ?? "";')).includes(subject), 60000);
  };
  await openFolder(inbox.id, 'Welcome to the analytical engine');
  await openFolder(projects.id, 'Quarterly plan');

  // ---- The appointment, the contact and the task ----
  await click('button.surface-calendar');
  await waitFor('the appointment', async () => (await texts('.event-chip .event-title')).includes('Engine design review'), 60000);
  await click('button.surface-people');
  await waitFor('the contact', async () => (await texts('.contact-name')).includes('Grace Hopper'), 60000);
  await click('button.surface-tasks');
  await waitFor('the task', async () => (await texts('.task-title')).includes('Oil the gears'), 60000);
  await click('button.surface-mail');

  // ---- A flag and a move reach Gmail ----
  const rowOf = async (folderId, subject) => {
    const row = await waitFor(`"${subject}" in the store`, async () =>
      (await rowsIn(window, folderId)).find((each) => each.subject === subject) ?? null, 60000);
    return `.message-row[data-message-id="${row.id}"]`;
  };
  await openFolder(inbox.id, 'Welcome to the analytical engine');
  await click(await rowOf(inbox.id, 'Welcome to the analytical engine'));
  await keys('.message-list [tabindex="0"]', 's');
  await waitFor('the flag in Gmail', async () => (await labelsOf('Welcome to the analytical engine'))?.includes('STARRED'), 60000);
  await moveInReader(window, projects.id);
  await waitFor('the move in Gmail', async () => {
    const names = await labelsOf('Welcome to the analytical engine');
    return names?.includes('Projects') && !names.includes('INBOX');
  }, 60000);

  // ---- A move into Local Folders while Gmail holds its answers: the Jobs window says its requests are paced ----
  await google.control('POST', '/messages', {
    raw:
      'From: Charles Babbage <charles@example.com>\r\nTo: Ada Lovelace <ada.lovelace@gmail.com>\r\n' +
      `Subject: Paced move\r\nDate: ${new Date().toUTCString()}\r\n` +
      'Message-ID: <paced-move@example.com>\r\n\r\nThe engine waits its turn.\r\n',
    labels: ['INBOX'],
  });
  await invoke('sync.now', { accountId: account });
  await openFolder(inbox.id, 'Paced move');
  const pacedRow = await rowOf(inbox.id, 'Paced move');
  const localAccount = (await invoke('accounts.list', {})).value.find((each) => each.kind === 'Local');
  const localInbox = (await foldersOf(window, localAccount.id)).find((f) => f.role === 'inbox');
  await click(pacedRow);
  // The fake stopped, as a server that holds its answers: the move stays under way while the window is read.
  process.kill(google.state.pid, 'SIGSTOP');
  try {
    assert.deepEqual(await dragRow(run, pacedRow, `.folder[data-folder-id="${localInbox.id}"]`), { over: true, drop: true });
    await window.toJobs();
    // The transport's own queue: the requests of the account waiting for their turn at its pacing gate. Until the
    // window's first reading of it answers, the line gives the account's jobs instead.
    const queueLine = /^Requests to .+ are paced to stay within its quota\. Requests waiting in its queue: \d+$/;
    const pacedLine = await waitFor('the paced line with the queue read', async () => {
      const line = await textOf('.jobs-running .job .job-paced');
      return line && queueLine.test(line) ? line : null;
    }, 60000);
    assert.match(pacedLine, queueLine);
    for (const theme of ['light', 'dark']) {
      assert.equal((await invoke('settings.set', { patch: { 'appearance.theme': theme } })).ok, true);
      await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
      await screenshot(`gmail-paced-job-${theme}.png`);
    }
    assert.equal((await invoke('settings.set', { patch: { 'appearance.theme': 'light' } })).ok, true);
  } finally {
    process.kill(google.state.pid, 'SIGCONT');
  }
  await waitFor('the paced line gone with its move', async () =>
    !(await exists('.jobs-running .job .job-paced')) && (await exists('.jobs-ended .job')), 120000);
  await window.toMain();
  await waitFor('the message in Local Folders', async () =>
    (await rowsIn(window, localInbox.id)).some((row) => row.subject === 'Paced move'), 60000);
  await waitFor('the message in the Gmail Trash', async () => (await labelsOf('Paced move'))?.includes('TRASH'), 60000);

  // ---- A message with a Bcc, sent from the composer ----
  const subject = `Engine notes ${process.pid}`;
  await window.showPage('quillpost-page://localhost/index.html?view=compose&kind=New&theme=system', () =>
    exists('button.compose-send'));
  await waitFor('the Gmail identity offered', () =>
    run('return [...document.querySelectorAll("select.compose-from option")].some((o) => o.value === arguments[0]);', [
      `${account}\n${email}`,
    ]));
  await choose('select.compose-from', `${account}\n${email}`);
  await type('input.compose-to', 'charles@example.com');
  await type('input.compose-bcc', 'mary@example.com');
  await type('input.compose-subject', subject);
  await keys('.compose-editor', 'The engine weaves algebraic patterns.');
  await click('button.compose-send');
  await waitFor('the composer done', async () =>
    ['Message sent.', 'Message queued for sending.'].includes(await textOf('.compose-status')), 30000);
  const delivery = await waitFor('the message delivered by Gmail', async () => {
    const { state } = await mailbox();
    const sent = state.deliveries.filter((each) => each.delivered_raw.includes(`Subject: ${subject}`));
    return sent.length > 0 ? sent : null;
  }, 90000);
  assert.equal(delivery.length, 1, 'sent once');
  assert.deepEqual([...delivery[0].recipients].sort(), ['charles@example.com', 'mary@example.com']);
  assert.doesNotMatch(delivery[0].delivered_raw, /^Bcc:/im, 'the recipients never see the Bcc');
  assert.match(delivery[0].submitted_raw, /^Bcc: <?mary@example\.com>?\r?$/im, 'the submitted bytes carry the Bcc');
  const [sentCopy] = (await mailbox()).bySubject(subject);
  assert.ok(sentCopy?.names.includes('SENT'), JSON.stringify(sentCopy?.names));
  await window.showMain();

  // ---- A reply marks its message answered with the label the README names ----
  // Its body comes down as it is opened, which a reply quotes.
  await openFolder(projects.id, 'Quarterly plan');
  await click(await rowOf(projects.id, 'Quarterly plan'));
  const planRow = (await rowsIn(window, projects.id)).find((row) => row.subject === 'Quarterly plan');
  await waitFor('the message read', async () => (await invoke('messages.get', { id: planRow.id })).ok, 60000);
  await window.showPage(
    `quillpost-page://localhost/index.html?view=compose&kind=Reply&theme=system&source=${planRow.id}`,
    () => run('return (document.querySelector("input.compose-subject")?.value ?? "").includes("Quarterly plan");'),
  );
  await keys('.compose-editor', 'Agreed.');
  await click('button.compose-send');
  await waitFor('the reply sent', async () =>
    ['Message sent.', 'Message queued for sending.'].includes(await textOf('.compose-status')), 30000);
  await waitFor('the answered label in Gmail', async () => (await labelsOf('Quarterly plan'))?.includes('Quillpost/Answered'), 90000);
  await window.showMain();
  // The label is one of the mailbox's, shown with the others; the message is marked answered here too.
  await waitFor('the label among the folders', async () => (await texts(folderNames)).includes('Quillpost/Answered'), 60000);
  const answered = (await rowsIn(window, projects.id)).find((row) => row.subject === 'Quarterly plan');
  assert.equal(answered.flags.answered, true);

  // ---- Google refuses the refresh token: sign in again ----
  await google.control('POST', '/revoke');
  await google.control('POST', '/messages', {
    raw:
      'From: Grace Hopper <grace@example.com>\r\nTo: Ada Lovelace <ada.lovelace@gmail.com>\r\n' +
      `Subject: Arrived while signed out\r\nDate: ${new Date().toUTCString()}\r\n` +
      'Message-ID: <signed-out@example.com>\r\n\r\nStill here.\r\n',
    labels: ['INBOX', 'UNREAD'],
  });
  // A flag changed while the sign-in is refused waits, and brings the refusal to light.
  await openFolder(projects.id, 'Quarterly plan');
  await click(await rowOf(projects.id, 'Quarterly plan'));
  await keys('.message-list [tabindex="0"]', 's');
  await window.toAccounts();
  const entry = `.account-entry[data-account-id="${account}"]`;
  await waitFor('"sign in again"', () => exists(`${entry} .edit-account.sign-in-needed`), 120000);
  assert.match(await textOf(`${entry} .account-status`), /^Sign-in required/);
  assert.equal(await labelsOf('Quarterly plan').then((names) => names.includes('STARRED')), false);
  await screenshot('gmail-sign-in-again.png');
  await click(`${entry} .edit-account`);
  await waitFor('the refusal explained', async () =>
    (await textOf('.sign-in.browser.needed [role="alert"]')) ===
      'Google no longer accepts the saved sign-in. Sign in again in your browser.');
  // This time the browser shuts its side of the connection once the request is sent.
  browser.behave('half-closes');
  await click('.sign-in-again-browser');
  await waitFor('signed in again', async () => (await textOf('.sign-in.browser .edit-notice')) === 'Signed in again.', 60000);
  await browser.lastAnswered(googleAnswer);
  assert.equal(queryOf(browser.visits().at(-1)).login_hint, email, 'the sign-in asks for the same account');
  await waitFor('the account up to date again', async () => (await textOf(`${entry} .account-status`)) === 'Up to date', 120000);
  await click('button.close-edit');
  // The waiting flag reached Gmail, and nothing is lost or doubled: the store's Inbox holds Gmail's Inbox, once each.
  await waitFor('the waiting flag in Gmail', async () => (await labelsOf('Quarterly plan'))?.includes('STARRED'), 60000);
  await window.toMain();
  await waitFor('the mail that arrived meanwhile', async () =>
    (await rowsIn(window, inbox.id)).some((row) => row.subject === 'Arrived while signed out'), 90000);
  const { state } = await mailbox();
  // Gmail lists a label without what is in the Trash (a message moved out of the account is there).
  const gmailInbox = state.messages
    .filter((message) => message.labels.includes('INBOX') && !message.labels.includes('TRASH'))
    .map((message) => message.raw.match(/^Subject: (.*?)\r?$/m)[1])
    .sort();
  assert.deepEqual((await rowsIn(window, inbox.id)).map((row) => row.subject).sort(), gmailInbox);
  assert.equal(state.deliveries.length, 2, 'nothing sent again');

  // ---- Deleting for good asks for Google's permission first ----
  await openFolder(inbox.id, 'Old receipt');
  await click(await rowOf(inbox.id, 'Old receipt'));
  await click('.reader button.reader-delete');
  await waitFor('the receipt in the Trash', async () => (await labelsOf('Old receipt'))?.includes('TRASH'), 60000);
  await openFolder(trash.id, 'Old receipt');
  await click(await rowOf(trash.id, 'Old receipt'));
  await click('.reader button.reader-delete-permanently');
  await click('button.confirm-delete-permanently');
  await waitFor('the permission offered', () => exists('.deletion-permission-offer'), 60000);
  assert.equal(
    await textOf('.deletion-permission-offer p'),
    'Google requires additional permission to permanently delete mail. Allow access in Google, then confirm deletion again.',
  );
  await screenshot('gmail-deletion-permission.png');
  // This time the launcher exits at once, the browser sending the redirect after it.
  browser.behave('returns');
  await click('.allow-deletion');
  await waitFor('the receipt deleted in Gmail', async () => (await mailbox()).bySubject('Old receipt').length === 0, 90000);
  await browser.lastAnswered(googleAnswer);
  const permission = queryOf(browser.visits().at(-1));
  assert.ok(permission.scope.split(' ').includes(kFullMail), permission.scope);
  assert.equal(permission.scope.split(' ').length, 8);
  await waitFor('the offer gone', async () => !(await exists('.deletion-permission')));

  // ---- Label changes Google refuses: its words in the dialog, the label kept, the account going on ----
  await window.toMain();
  const folderMenu = async (id) => {
    await keys(`.folder[data-folder-id="${id}"]`, '\uE008\uE03A\uE000');
    await waitFor('the menu', () => exists('.ui-menu'));
  };
  const statuses = [];
  const noteStatus = async () => {
    const answer = await invoke('sync.status', {});
    const mine = answer.ok ? answer.value.find((status) => status.account_id === account) : null;
    if (mine) statuses.push(mine);
  };
  const refusedSaying = (said, words, what) =>
    assert.equal(said, `The server refused the folder change. The server said: ${words}`, `${what} in Google's words`);
  const kept = async () => {
    const label = (await foldersOf(window, account)).find((f) => f.id === projects.id);
    assert.equal(label?.name, 'Projects', 'the label keeps its name');
    assert.ok(label.counts.total >= 1, `the label keeps its messages: ${JSON.stringify(label.counts)}`);
    assert.equal(await textOf(`.folder[data-folder-id="${projects.id}"] .folder-name`), 'Projects', 'the label in the pane');
    assert.deepEqual(Object.values((await mailbox()).state.labels).filter((name) => name === 'Projects'), ['Projects']);
  };
  const inUse = 'Label is in use by a filter and cannot be deleted.';
  await google.control('POST', '/refuse', {
    method: 'DELETE', path: '/labels', code: 400, status: 'FAILED_PRECONDITION', reason: 'failedPrecondition', message: inUse,
  });
  await folderMenu(projects.id);
  await click('.ui-menu-item[data-menu-id="delete"]');
  await waitFor('the delete question', () => exists('.folder-delete-dialog'));
  // A label goes alone: nothing of it goes to Trash, and the question says so.
  assert.equal(await exists('button.folder-delete-trash'), false, 'a label offers no move to Trash');
  assert.equal(
    await textOf('.folder-delete-dialog p'),
    'The label is removed from its messages, which stay in All Mail and under their other labels.',
  );
  await click('button.folder-delete-label');
  const deletion = await waitFor('the refusal in the question', async () =>
    (await textOf('.folder-delete-dialog .folder-dialog-failure')) || false, 60000);
  refusedSaying(deletion, inUse, 'the deletion');
  for (const theme of ['light', 'dark']) {
    assert.equal((await invoke('settings.set', { patch: { 'appearance.theme': theme } })).ok, true);
    await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    await screenshot(`gmail-refused-label-deletion-${theme}.png`);
  }
  assert.equal((await invoke('settings.set', { patch: { 'appearance.theme': 'light' } })).ok, true);
  await click('.folder-delete-dialog .ui-dialog-cancel');
  await waitFor('the question closed', async () => !(await exists('.folder-delete-dialog')));
  await noteStatus();
  await kept();

  const badName = 'Label name is not allowed: Projects/Old';
  await google.control('POST', '/refuse', {
    method: 'PATCH', path: '/labels', code: 400, status: 'INVALID_ARGUMENT', reason: 'invalidArgument', message: badName,
  });
  const renamed = await refusedFolderName({ click, type, textOf, exists }, folderMenu, projects.id, 'rename', 'Old plans');
  refusedSaying(renamed, badName, 'the rename');
  await click('.folder-name-dialog .ui-dialog-cancel');
  await waitFor('the dialog closed', async () => !(await exists('.folder-name-dialog')));
  await kept();

  // ---- "Empty Junk…" Google refuses: the Jobs window gives its words, the message stays in Junk ----
  await google.control('POST', '/messages', {
    raw:
      'From: Offers <offers@example.com>\r\nTo: Ada Lovelace <ada.lovelace@gmail.com>\r\n' +
      `Subject: Spam offer\r\nDate: ${new Date().toUTCString()}\r\n` +
      'Message-ID: <spam-offer@example.com>\r\n\r\nBuy now.\r\n',
    labels: ['SPAM'],
  });
  await invoke('sync.now', { accountId: account });
  const junk = (await foldersOf(window, account)).find((f) => f.role === 'junk');
  assert.ok(junk, 'the Junk folder');
  await waitFor('the message in Junk', async () =>
    (await rowsIn(window, junk.id)).some((row) => row.subject === 'Spam offer'), 90000);
  const notEnabled = 'Mail service not enabled';
  await google.control('POST', '/refuse', {
    method: 'POST', path: '/messages/batchModify', code: 400, status: 'FAILED_PRECONDITION', reason: 'failedPrecondition',
    message: notEnabled,
  });
  await folderMenu(junk.id);
  await click('.ui-menu-item[data-menu-id="empty"]');
  await waitFor('the empty question', () => exists('.folder-empty-dialog'));
  await click('button.folder-empty-confirm');
  await waitFor('the emptying told as not finished', async () =>
    (await textOf('.folder-notice')) === 'Moving messages from “Junk” to Trash did not finish; the Jobs window says why.',
  90000);
  await window.toJobs();
  const reasons = await waitFor('the failed item with its reason', async () => {
    if (await exists('.job .job-details-toggle') && !(await exists('.job .job-failed-items'))) {
      await click('.job .job-details-toggle');
    }
    const shown = await run(`return [...document.querySelectorAll('.job .job-failed-items .job-item-reason')].map((e) => e.textContent);`);
    return shown.length > 0 ? shown : null;
  }, 60000);
  assert.deepEqual(reasons, [`The server refused to move or copy this message. The server said: ${notEnabled}`],
    'the failed move in Google\'s words');
  for (const theme of ['light', 'dark']) {
    assert.equal((await invoke('settings.set', { patch: { 'appearance.theme': theme } })).ok, true);
    await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    await screenshot(`gmail-refused-junk-empty-${theme}.png`);
  }
  assert.equal((await invoke('settings.set', { patch: { 'appearance.theme': 'light' } })).ok, true);
  await window.toMain();
  await waitFor('the message back in Junk', async () =>
    (await rowsIn(window, junk.id)).some((row) => row.subject === 'Spam offer'), 60000);
  assert.deepEqual((await mailbox()).bySubject('Spam offer').map((m) => m.labels), [['SPAM']],
    'the message stays in Spam at Google');
  await noteStatus();

  // The account goes on: mail that arrives afterwards is listed, and no status of the account waited to retry.
  await google.control('POST', '/messages', {
    raw:
      'From: Grace Hopper <grace@example.com>\r\nTo: Ada Lovelace <ada.lovelace@gmail.com>\r\n' +
      `Subject: After the refusals\r\nDate: ${new Date().toUTCString()}\r\n` +
      'Message-ID: <after-refusals@example.com>\r\n\r\nStill going.\r\n',
    labels: ['INBOX', 'UNREAD'],
  });
  await invoke('sync.now', { accountId: account });
  await waitFor('the mail that arrived after the refusals', async () => {
    await noteStatus();
    return (await rowsIn(window, inbox.id)).some((row) => row.subject === 'After the refusals');
  }, 120000);
  await noteStatus();
  for (const status of statuses) {
    assert.notEqual(status.state, 'backoff', `the account waits to retry: ${status.detail}`);
    assert.doesNotMatch(status.detail ?? '', /Network unavailable/, `the account reads as offline: ${status.detail}`);
  }
  console.log('Gmail account: every step passed');
} catch (error) {
  console.error(error);
  await window?.describeWindows();
  process.exitCode = 1;
} finally {
  await window?.end();
  rmSync(work, { recursive: true, force: true });
}
