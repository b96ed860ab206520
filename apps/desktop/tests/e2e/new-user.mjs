// A new user of the maker's service, whose mailbox on the JMAP component's private Cyrus (started here and stopped
// at the end) holds only an Inbox, driven through the real program, the password in gnome-keyring on a private bus:
// a message deleted with the list's Delete key is deleted for good after its confirmation (there is no Trash to move
// it to), and her first message is sent, the program creating Drafts and Sent with their roles on the way: it
// reaches bob's Inbox and its copy is in her Sent, as another client sees them.
// Usage: node new-user.mjs <program> <output folder> <cyrus peer script> <keyring peer script>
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
} = scriptArguments('new-user.mjs', 'cyrus peer script', 'keyring peer script');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-new-user-'));
const peers = peerScripts(work);
const user = 'nell@send.test';
const unwanted = `Old news ${process.pid}`;
const first = `First message ${process.pid}`;

// Another mail client of the test Cyrus over IMAP, signed in as `who`.
const imap = (port, who, script) => imapClient(port, who, script, unwanted, first);
// The folders of `who` holding a message with `subject`, and every folder with its special use.
const holding = (port, who, subject) =>
  imap(
    port,
    who,
    `typ, boxes = m.list()
for line in boxes:
    name = line.decode().rsplit(' ', 1)[1].strip('"')
    if m.select(name, readonly=True)[0] != 'OK': continue
    typ, found = m.search(None, 'SUBJECT', '"${subject}"')
    if found[0].split(): print(name)`,
  )
    .trim()
    .split('\n')
    .filter((line) => line !== '');

let session;
let base;
try {
  const cyrus = peers.start('cyrus', cyrusPeer);
  const keyring = peers.start('keyring', keyringPeer);
  imap(
    cyrus.IMAP_PORT,
    user,
    `typ, boxes = m.list()
assert len(boxes) == 1, boxes
text = 'From: Bob <bob@example.test>\\r\\nTo: ${user}\\r\\nSubject: %s\\r\\nDate: Mon, 14 Dec 2026 09:30:00 +0000\\r\\nMessage-ID: <old-news-${process.pid}@example.test>\\r\\n\\r\\nNot wanted.\\r\\n' % sys.argv[3]
typ, _ = m.append('INBOX', None, None, text.encode())
assert typ == 'OK', typ`,
  );
  wakeCyrusHttp(cyrus);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: cyrus.CA_PEM }),
    firstDisplay: 1960,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const { find, click, exists, call } = windowSteps({ base, s, run, runAsync });
  // A command's answer, or {failed, code} for its refusal.
  const invoke = async (command, args) => {
    const answer = await call(command, args ?? {});
    return answer.ok ? answer.value : { failed: answer.message, code: answer.code };
  };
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
      display_name: 'Nell',
      colour: '#3366cc',
      sync_window: 'All',
      endpoints: { jmap_session_url: `https://localhost:${cyrus.HTTPS_PORT}/jmap/` },
    },
    credentials: { Password: { username: user, password: 'secret' } },
    attemptId: `setup-new-user-${process.pid}`,
    accountId: null,
    profileSelection: null,
  });
  assert.equal(added.failed, undefined, JSON.stringify(added));
  const inbox = await waitFor('the account\'s Inbox', async () =>
    (await folders()).find((f) => f.account_id === added.id && f.role === 'inbox'), 120000);
  const row = await waitFor('the message in the Inbox', async () =>
    (await invoke('messages.list', { query: { folder_id: inbox.id, limit: 50 } })).rows?.find((r) => r.subject === unwanted), 120000);
  assert.deepEqual((await folders()).filter((f) => f.account_id === added.id).map((f) => f.role), ['inbox']);

  // Delete without a Trash: the key asks first, and only the confirmation deletes, on the server too.
  await click(`.folder[data-folder-id="${inbox.id}"]`);
  await click(`.message-row[data-message-id="${row.id}"]`);
  await request(base, 'POST', `${s}/element/${await find('.list-rows')}/value`, { text: '\uE017' });
  await waitFor('the confirmation', () => exists('.confirm-delete-permanently'));
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'new-user-delete.png')}`);
  assert.deepEqual(holding(cyrus.IMAP_PORT, user, unwanted), ['INBOX']);
  await click('.confirm-delete-permanently');
  await waitFor('the message gone from the server', () => holding(cyrus.IMAP_PORT, user, unwanted).length === 0, 60000);
  await waitFor('the message gone from the list', async () => !(await exists(`.message-row[data-message-id="${row.id}"]`)));

  // The first message: saved and sent as the composer does, with no Drafts or Sent folder to begin with.
  const draft = await invoke('compose.new', { kind: 'New', sourceId: null, accountId: added.id });
  assert.equal(draft.failed, undefined, JSON.stringify(draft));
  const saved = await invoke('compose.save', {
    draft: { ...draft, to: [{ name: 'Bob', email: 'bob@example.test' }], subject: first, text: 'Hello Bob.\n' },
  });
  assert.equal(saved.failed, undefined, JSON.stringify(saved));
  const sent = await invoke('compose.send', { draftId: saved.id, options: { send_at: null } });
  assert.equal(sent?.failed, undefined, JSON.stringify(sent));
  await waitFor('the message in bob\'s Inbox', () => holding(cyrus.IMAP_PORT, 'bob', first).includes('INBOX'), 120000);
  await waitFor('its copy in her Sent', () => holding(cyrus.IMAP_PORT, user, first).includes('Sent'), 60000);
  // The server's folders (the program's own Outbox aside) carry their roles in the pane and on the server.
  const roles = await waitFor('Drafts and Sent in the folder pane', async () => {
    const shown = (await folders()).filter((f) => f.account_id === added.id && f.role !== 'outbox').map((f) => f.role);
    return shown.includes('drafts') && shown.includes('sent') ? shown.sort() : null;
  }, 60000);
  assert.deepEqual(roles, ['drafts', 'inbox', 'sent']);
  const listed = imap(cyrus.IMAP_PORT, user, `typ, boxes = m.list()
for line in boxes: print(line.decode())`);
  assert.match(listed, /\\Drafts\b[^\n]* "?Drafts"?$/m, listed);
  assert.match(listed, /\\Sent\b[^\n]* "?Sent"?$/m, listed);
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'new-user-sent.png')}`);
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
