// Drives the control that needs an account of the maker's service through the real program, against the JMAP
// component's private Cyrus (started here and stopped at the end), the password in gnome-keyring on a private bus: a
// message in the account's Junk taken out of it with the message menu's "Not junk", found in the Inbox on the server.
// Usage: node jmap-controls.mjs <program> <output folder> <cyrus peer script> <keyring peer script>
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  endSession,
  keepScreenshot,
  profileEnvironment,
  request,
  scriptArguments,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';
import { imapClient, peerScripts, wakeCyrusHttp } from './peers.mjs';

const {
  program,
  output,
  operands: [cyrusPeer, keyringPeer],
} = scriptArguments('jmap-controls.mjs', 'cyrus peer script', 'keyring peer script');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-jmap-controls-'));
const peers = peerScripts(work);
const user = 'tess@send.test';
const subject = `Not junk ${process.pid}`;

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
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
