// Export… of mail whose bodies were never downloaded, through the real window with the passwords in gnome-keyring on
// a private bus: an IMAP account on the IMAP component's Dovecot and an account of the maker's service on the JMAP
// component's Cyrus, each with an Inbox of 300 messages (more than one job's worth) that no one has opened. Ctrl+A in
// the Inbox, then Export… from the menu: every message is written once, under its subject, with the server's bytes,
// and nothing else is left in the folder (no temporary file); the export's jobs end done and the bodies were not kept
// in the store for it (only the row clicked first, open in the reading pane, has its body here).
// Usage: node export-servers.mjs <program> <output folder> <imap peer folder> <Cyrus peer script> <keyring peer script>
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  addImapAccount,
  endSession,
  folderSteps,
  profileEnvironment,
  scriptArguments,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';
import { fillMaildir, imapClient, mailboxCount, peerScripts, startMailPeers, textMessage, wakeCyrusHttp } from './peers.mjs';

const {
  program,
  operands: [mailPeerDir, cyrusPeer, keyringPeer],
} = scriptArguments('export-servers.mjs', 'imap peer folder', 'Cyrus peer script', 'keyring peer script');

const tag = `x${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-export-servers-'));
const peers = peerScripts(work);
const size = 300;
const imapUser = 'alice@example.test';
const jmapUser = 'sam@send.test';
// Each message with a body of some length, so that a file cut short would show.
const messageOf = (to, who) => (i) =>
  textMessage({
    to,
    subject: `${who} ${i}`,
    messageId: `${who}-${i}-${tag}@example.org`,
    body: `The text of ${who} ${i}.\r\n${'A line of the message, as a short mail has.\r\n'.repeat(30)}`,
  });
let base;
let session;

try {
  const { dovecot, keyring, smtp } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const cyrus = peers.start('cyrus', cyrusPeer);
  const cas = join(work, 'peers-ca.pem');
  writeFileSync(cas, [dovecot.CA_PEM, cyrus.CA_PEM].map((pem) => readFileSync(pem, 'utf8')).join('\n'));
  wakeCyrusHttp(cyrus);

  const imapMessage = messageOf(imapUser, 'imap');
  // A first sign-in makes the user's Maildir.
  assert.equal(mailboxCount(Number(dovecot.IMAP_PORT), imapUser, 'INBOX'), 0);
  fillMaildir(dovecot.DIR, 'alice', null, size, imapMessage);
  assert.equal(mailboxCount(Number(dovecot.IMAP_PORT), imapUser, 'INBOX'), size, 'the Dovecot Inbox filled');
  const jmapMessage = messageOf(jmapUser, 'jmap');
  const appended = join(work, 'cyrus-messages.json');
  writeFileSync(appended, JSON.stringify(Array.from({ length: size }, (_, i) => jmapMessage(i))));
  imapClient(
    Number(cyrus.IMAP_PORT),
    jmapUser,
    `import json
for text in json.load(open(sys.argv[3])):
    assert m.append('INBOX', None, None, text.encode())[0] == 'OK'`,
    appended,
  );
  assert.equal(mailboxCount(Number(cyrus.IMAP_PORT), jmapUser, 'INBOX'), size, 'the Cyrus Inbox filled');

  // Export… writes into the folder the file dialog answers, which under automation is this one; each account's
  // files are moved aside before the next export.
  const exportDir = join(work, 'export');
  mkdirSync(exportDir);
  const started = await startSession({
    program,
    environment: profileEnvironment(join(work, 'profile'), keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: cas,
      QUILLPOST_AUTOMATION_FOLDER: exportDir,
    }),
    firstDisplay: 5900,
    screen: '1280x1024x24',
    onStart: (address, id) => {
      base = address;
      session = id;
    },
  });
  const p = windowSteps(started);
  const steps = folderSteps({ ...started, find: p.find, exists: p.exists, invoke: p.invoke });
  await waitFor('the main window', () => p.exists('button.mail-import'), 60000);
  const imap = await addImapAccount(p.invoke, { email: imapUser, dovecot, smtp, attemptId: `imap-${tag}` });
  const jmap = (
    await p.invoke('accounts.setup', {
      settings: {
        kind: 'Ruzuvir',
        email: jmapUser,
        display_name: 'Sam',
        colour: '#3366cc',
        sync_window: 'All',
        endpoints: { jmap_session_url: `https://localhost:${cyrus.HTTPS_PORT}/jmap/` },
      },
      credentials: { Password: { username: jmapUser, password: 'secret' } },
      attemptId: `jmap-${tag}`,
      accountId: null,
      profileSelection: null,
    })
  ).id;

  for (const [name, account, message] of [
    ['IMAP', imap, imapMessage],
    ['JMAP', jmap, jmapMessage],
  ]) {
    const inbox = await waitFor(`the ${name} Inbox`, () => steps.folderOf(account, (f) => f.role === 'inbox'), 90000);
    await waitFor(`the ${name} Inbox synchronised`, async () =>
      (await steps.folderOf(account, (f) => f.id === inbox.id))?.counts.total === size, 240000, 500);
    const rows = (await p.invoke('messages.page', { query: { folder_id: inbox.id, limit: size + 10 }, cursor: null })).rows;
    assert.equal(rows.length, size);
    assert.ok(rows.every((row) => !row.body_cached), `${name}: some bodies are stored here already`);
    const exportsBefore = new Set((await p.invoke('jobs.list', {})).map((job) => job.id));

    await p.click(`.folder[data-folder-id="${inbox.id}"]`);
    await waitFor('the rows', () => p.exists('.message-row[data-message-id]'), 60000);
    await p.click('.message-row[data-message-id]');
    await steps.sendKeys('.list-rows', '\uE009a\uE000');
    await waitFor('every row chosen', () =>
      started.run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"), 60000);
    await steps.sendKeys('.list-rows', '\uE008\uE03A\uE000');
    await waitFor('the menu', () => p.exists('.ui-menu'));
    await p.click('.ui-menu-item[data-menu-id="export"]');
    const jobs = await waitFor(`the ${name} export done`, async () => {
      const exports = (await p.invoke('jobs.list', {})).filter(
        (job) => job.kind === 'ExportFile' && !exportsBefore.has(job.id),
      );
      return exports.length > 0 && exports.every((job) => job.state === 'done' || job.state === 'failed') ? exports : null;
    }, 120000, 200);
    assert.deepEqual(jobs.map((job) => [job.state, job.error ?? null]), jobs.map(() => ['done', null]), name);
    assert.equal(jobs.reduce((sum, job) => sum + job.progress.done, 0), size, `${name}: files counted`);

    // Every message once, with the server's bytes, and nothing else in the folder.
    const names = readdirSync(exportDir).sort();
    const expected = Array.from({ length: size }, (_, i) => `${name.toLowerCase()} ${i}.eml`).sort();
    assert.deepEqual(names, expected, `${name}: the folder holds ${names.length} entries`);
    for (let i = 0; i < size; i++) {
      const bytes = readFileSync(join(exportDir, `${name.toLowerCase()} ${i}.eml`), 'utf8');
      assert.equal(bytes, message(i), `${name}: message ${i}`);
    }
    const after = (await p.invoke('messages.page', { query: { folder_id: inbox.id, limit: size + 10 }, cursor: null })).rows;
    // The row clicked first is open in the reading pane, which downloads its body; the export kept none.
    assert.ok(after.filter((row) => row.body_cached).length <= 1, `${name}: the export kept bodies in the store`);
    renameSync(exportDir, join(work, `exported-${name}`));
    mkdirSync(exportDir);
    console.log(`${name}: ${size} files written by ${jobs.length} jobs`);
  }
} finally {
  await endSession(base, session).catch(() => {});
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
