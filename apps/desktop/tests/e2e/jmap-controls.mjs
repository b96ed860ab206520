// Drives the control that needs an account of the maker's service through the real program, against the JMAP
// component's private Cyrus (started here and stopped at the end), the password in gnome-keyring on a private bus: a
// message in the account's Junk taken out of it with the message menu's "Not junk", found in the Inbox on the server.
// Then folder changes Cyrus refuses (a name holding "%", which it will not take): a rename and a new subfolder from
// the folder menu each show Cyrus's words in their dialog (shot in the light and the dark theme); a rename to
// "inbox", which Cyrus refuses without words, says what it refused (shot too); the folder keeps
// its name and its messages in the pane and on the server, and the account goes on: it never reads as waiting to
// retry, and a message another client files in the Inbox afterwards shows.
// Usage: node jmap-controls.mjs <program> <output folder> <cyrus peer script> <keyring peer script>
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  endSession,
  folderSteps,
  keepScreenshot,
  profileEnvironment,
  refusedFolderName,
  request,
  scriptArguments,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';
import { imapClient, peerScripts, textMessage, wakeCyrusHttp } from './peers.mjs';

const {
  program,
  output,
  operands: [cyrusPeer, keyringPeer],
} = scriptArguments('jmap-controls.mjs', 'cyrus peer script', 'keyring peer script');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-jmap-controls-'));
const peers = peerScripts(work);
const user = 'tess@send.test';
const subject = `Not junk ${process.pid}`;
const plans = `Plans-${process.pid}`;

// Another mail client of the test Cyrus over IMAP: the Junk folder made with its special use, a message filed there,
// and the folder each subject is in.
const imap = (port, script) => imapClient(port, user, script, subject);

let session;
let base;
try {
  const cyrus = peers.start('cyrus', cyrusPeer);
  const keyring = peers.start('keyring', keyringPeer);
  imap(
    cyrus.IMAP_PORT,
    `typ, _ = m.create('Junk (USE (\\\\Junk))')
assert typ == 'OK', typ
m.subscribe('Junk')
text = 'From: Bob <bob@example.test>\\r\\nTo: ${user}\\r\\nSubject: %s\\r\\nDate: Mon, 14 Dec 2026 09:30:00 +0000\\r\\nMessage-ID: <not-junk-${process.pid}@example.test>\\r\\n\\r\\nA real message.\\r\\n' % sys.argv[3]
typ, _ = m.append('Junk', None, None, text.encode())
assert typ == 'OK', typ`,
  );
  // A folder of the user's with two messages, which the refused rename must leave as it is.
  imapClient(
    cyrus.IMAP_PORT,
    user,
    `import sys
assert m.create(sys.argv[3])[0] == 'OK'
assert m.subscribe(sys.argv[3])[0] == 'OK'
for i in range(2):
    assert m.append(sys.argv[3], None, None, sys.argv[4].replace('{}', str(i)).encode())[0] == 'OK'`,
    plans,
    textMessage({ to: user, subject: 'Plan {}', messageId: `plan-{}-${process.pid}@example.test` }),
  );
  const folderOf = () =>
    imap(
      cyrus.IMAP_PORT,
      `for box in ('INBOX', 'Junk'):
    m.select(box)
    typ, found = m.search(None, 'SUBJECT', '"%s"' % sys.argv[3])
    if found[0].split(): print(box)`,
    ).trim();
  assert.equal(folderOf(), 'Junk');
  wakeCyrusHttp(cyrus);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: cyrus.CA_PEM }),
    firstDisplay: 1820,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const { find, click, exists } = windowSteps({ base, s, run, runAsync });
  const invoke = (command, args) =>
    runAsync(
      `const done = arguments[2];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(done, (e) => done({failed: e.message, code: e.code}));`,
      [command, args ?? {}],
    );
  const folders = async () => {
    const found = [];
    const walk = (nodes) => nodes.forEach((node) => (found.push(node.folder), walk(node.children)));
    walk(await invoke('folders.tree', {}));
    return found;
  };

  await waitFor('the main window', () => exists('button.mail-new'));
  const added = await invoke('accounts.setup', {
    settings: {
      kind: 'Ruzuvir',
      email: user,
      display_name: 'Tess',
      colour: '#3366cc',
      sync_window: 'All',
      endpoints: { jmap_session_url: `https://localhost:${cyrus.HTTPS_PORT}/jmap/` },
    },
    credentials: { Password: { username: user, password: 'secret' } },
    attemptId: `setup-jmap-${process.pid}`,
    accountId: null,
    profileSelection: null,
  });
  assert.equal(added.failed, undefined, JSON.stringify(added));
  const junk = await waitFor('the account\'s Junk', async () =>
    (await folders()).find((f) => f.account_id === added.id && f.role === 'junk'), 120000);
  const row = await waitFor('the message in Junk', async () =>
    (await invoke('messages.list', { query: { folder_id: junk.id, limit: 50 } })).rows?.find((r) => r.subject === subject), 120000);
  await click(`.folder[data-folder-id="${junk.id}"]`);
  await click(`.message-row[data-message-id="${row.id}"]`);
  await request(base, 'POST', `${s}/element/${await find('.list-rows')}/value`, { text: '\uE008\uE03A\uE000' });
  await waitFor('the message menu', () => exists('.ui-menu-item[data-menu-id="not-junk"]'));
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'jmap-not-junk.png')}`);
  await click('.ui-menu-item[data-menu-id="not-junk"]');
  await waitFor('the message in the Inbox on the server', () => folderOf() === 'INBOX', 60000);

  // ---- Folder changes Cyrus refuses ----
  const steps = windowSteps({ base, s, run, runAsync });
  const { folderMenu, folderOf: paneFolder, setTheme } = folderSteps({ base, s, run, find, exists, invoke: steps.invoke });
  const kept = await waitFor('the folder with its messages', async () => {
    const folder = await paneFolder(added.id, (f) => f.name === plans);
    return folder?.counts.total === 2 ? folder : false;
  }, 120000);
  const statuses = [];
  const noteStatus = async () => {
    const mine = (await invoke('sync.status', {})).find((status) => status.account_id === added.id);
    if (mine) statuses.push(mine);
    return mine;
  };
  const inCyrusWords = (said, what) => {
    assert.match(said, /^The server refused the folder change\. The server said: Invalid mailbox name$/, `${what}: Cyrus's words`);
    assert.doesNotMatch(said, /Network unavailable|could not complete/, `${what}: no wait for the network`);
  };
  const renamed = await refusedFolderName(steps, folderMenu, kept.id, 'rename', `100% ${plans}`);
  inCyrusWords(renamed, 'the rename');
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    console.log(`screenshot: ${await keepScreenshot(base, s, output, `jmap-refused-rename-${theme}.png`)}`);
  }
  await setTheme('light');
  await click('.folder-name-dialog .ui-dialog-cancel');
  await waitFor('the dialog closed', async () => !(await exists('.folder-name-dialog')));
  const inbox = await paneFolder(added.id, (f) => f.role === 'inbox');
  const created = await refusedFolderName(steps, folderMenu, inbox.id, 'new-subfolder', `50% ${plans}`);
  inCyrusWords(created, 'the new subfolder');
  await click('.folder-name-dialog .ui-dialog-cancel');
  await waitFor('the dialog closed', async () => !(await exists('.folder-name-dialog')));
  // A name Cyrus keeps for itself at the top of the tree, refused by its type alone, without words: the dialog
  // says what it refused.
  const keptName = await refusedFolderName(steps, folderMenu, kept.id, 'rename', 'inbox');
  assert.equal(keptName, 'The server refused the folder change. The server does not accept this folder name.',
    'the rename to the Inbox\'s name');
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    console.log(`screenshot: ${await keepScreenshot(base, s, output, `jmap-refused-inbox-name-${theme}.png`)}`);
  }
  await setTheme('light');
  await click('.folder-name-dialog .ui-dialog-cancel');
  await noteStatus();

  // The folder as the server has it: its name and its two messages, in the pane and on the server.
  const after = await paneFolder(added.id, (f) => f.id === kept.id);
  assert.equal(after?.name, plans, 'the refused rename left the name');
  assert.equal(after.counts.total, 2, 'the refused rename left the messages');
  assert.ok(await exists(`.folder[data-folder-id="${kept.id}"]`), 'the folder stays in the pane');
  assert.equal(await paneFolder(added.id, (f) => f.name.includes('%') || (f.name === 'inbox' && f.role !== 'inbox')),
    null, 'no folder of the refused names');
  const serverFolders = imapClient(cyrus.IMAP_PORT, user, `typ, lines = m.list()
for line in lines: print(line.decode())`);
  assert.ok(serverFolders.includes(plans) && !serverFolders.includes('%'), serverFolders);

  // The account goes on: a message filed afterwards shows in the Inbox, and no status waited to retry.
  imapClient(
    cyrus.IMAP_PORT,
    user,
    `import sys
assert m.append('INBOX', None, None, sys.argv[3].encode())[0] == 'OK'`,
    textMessage({ to: user, subject: 'After the refusals', messageId: `after-${process.pid}@example.test` }),
  );
  await waitFor('the message filed after the refusals', async () => {
    await noteStatus();
    const rows = (await invoke('messages.list', { query: { folder_id: inbox.id, limit: 50 } })).rows ?? [];
    return rows.some((r) => r.subject === 'After the refusals');
  }, 120000);
  await noteStatus();
  for (const status of statuses) {
    assert.notEqual(status.state, 'backoff', `the account waits to retry: ${status.detail}`);
    assert.doesNotMatch(status.detail ?? '', /Network unavailable/, `the account reads as offline: ${status.detail}`);
  }
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
