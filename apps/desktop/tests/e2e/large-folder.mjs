// The window's actions on folders of more than 10,000 messages, against the IMAP
// component's private Dovecot (started here and stopped at the end) with the password in gnome-keyring on a private
// bus. A folder of 10,300 unread messages and a Trash of 10,200, written straight into alice's Maildir, are
// synchronised through an IMAP account set up in the window; then, each checked on the server by another client
// (Python's imaplib):
// - the folder's "Mark all as read": the folder's own action takes the whole folder in one flag change (done or not
//   done as a whole), the notice line saying it is under way until it is done, and the server holds no unseen
//   message a moment later (the changes go out as UID sets);
// - Ctrl+A in that folder and the flag key: every message is flagged on the server in one change, the list's notice
//   line saying so while it runs and going only once the server holds every flag, although the synchronisation changes the folder while the page reads the ids;
// - "Empty" on the Trash, which the folder's own action purges on the server whatever its size: the question closes
//   with the count, and the server's Trash holds no message.
// The refusal "Folder action exceeds 100000 messages; select smaller batches" never shows, nor any failure. Each
// progress is shot in the light and the dark theme while it runs.
// Usage: node large-folder.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  addImapAccount,
  endSession,
  folderSteps,
  profileEnvironment,
  request,
  scriptArguments,
  sleep,
  startSession,
  timedWaitFor,
  waitFor,
  windowSteps,
} from './driver.mjs';
import {
  dovecotProcesses,
  fillMaildir,
  imapClient,
  mailboxSearchCount,
  peerScripts,
  signal,
  startMailPeers,
  textMessage,
} from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('large-folder.mjs', 'imap peer folder', 'keyring peer script');

const started = Date.now();
const tag = `l${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-large-folder-'));
const peers = peerScripts(work);
const alice = 'alice@example.test';
const bigName = `Archive ${tag}`;
const bigCount = 10300;
const trashCount = 10200;
const refusal = 'Folder action exceeds 100000 messages; select smaller batches';
const message = (box) => (i) =>
  textMessage({ to: alice, subject: `${box} ${i}`, messageId: `${box.replace(/\W/g, '')}-${i}-${tag}@example.org` });

let session;
let base;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  // Another client of the server: how many of a mailbox's messages match an IMAP search.
  const onServer = (box, criteria) =>
    mailboxSearchCount(Number(dovecot.IMAP_PORT), alice, box, criteria);
  // The folder made by that client (which also makes the Trash, made at a first login), then the messages put into
  // the Maildir as the server's own delivery would leave them.
  imapClient(
    Number(dovecot.IMAP_PORT),
    alice,
    `import sys
name = '"' + sys.argv[3] + '"'
assert m.create(name)[0] == 'OK' and m.subscribe(name)[0] == 'OK'
assert m.select('Trash')[0] == 'OK'`,
    bigName,
  );
  fillMaildir(dovecot.DIR, 'alice', bigName, bigCount, message(bigName));
  fillMaildir(dovecot.DIR, 'alice', 'Trash', trashCount, message('Trash'));
  assert.equal(onServer(bigName, 'UNSEEN'), bigCount, 'the large folder unread on the server');
  assert.equal(onServer('Trash', 'ALL'), trashCount, 'the Trash filled on the server');
  console.log(`${bigCount + trashCount} messages on the server: ${Date.now() - started} ms`);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM }),
    firstDisplay: 2420,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { find, click, exists, textOf, invoke } = windowSteps({ base, s, run, runAsync });
  const { sendKeys, folderMenu, folderOf, setTheme } = folderSteps({ base, s, run, find, exists, invoke });

  await waitFor('the main window', () => exists('button.mail-import'), 60000);
  // Every text of the notice lines and of the emptying dialog's progress as it changes, and the bar's value, noted by
  // the page itself: the batches come faster than the script could look.
  await run(`window.__shown = [];
    const last = {};
    const note = () => {
      const bar = document.querySelector('.folder-empty-dialog [role="progressbar"]');
      const now = {
        folder: document.querySelector('.folder-notice')?.textContent ?? null,
        list: document.querySelector('.list-notice')?.textContent ?? null,
        dialog: document.querySelector('.folder-empty-dialog .folder-dialog-progress p')?.textContent ?? null,
        bar: bar?.getAttribute('aria-valuenow') ?? null,
        failure: document.querySelector('.folder-dialog-failure, .list-failure')?.textContent ?? null,
      };
      for (const [where, text] of Object.entries(now)) {
        if (text !== last[where] && text !== null) window.__shown.push({where, text});
        last[where] = text;
      }
    };
    new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});`);
  // A count as the page writes it with the grouping of its language ("10,300"), read as digits alone.
  const digits = (text) => text?.replace(/(\d)[,.\u00a0\u202f](?=\d{3})/g, '$1') ?? text;
  const shown = (where) => run('return window.__shown.filter((e) => e.where === arguments[0]).map((e) => e.text);', [where]);
  // The counts a progress text told, in the order shown.
  const counts = (texts, pattern) => texts.map((text) => digits(text).match(pattern)).filter(Boolean).map((m) => Number(m[1]));
  // One change of the whole choice: the progress says it is under way (0 done) and then all done, never a part.
  const assertOneChange = (what, values, total) => {
    assert.ok(values.length > 0 && values[0] === 0, `${what}: shown under way first (${values.join(', ')})`);
    assert.ok(values.every((v) => v === 0 || v === total), `${what}: never a part of it (${values.join(', ')})`);
  };
  // Shots of a progress while it runs, in the light then the dark theme (a shot that came after the end is said).
  const shootRunning = async (name, running) => {
    for (const theme of ['light', 'dark']) {
      await setTheme(theme);
      const image = await request(base, 'GET', `${s}/screenshot`);
      const path = join(output, `${name}-${theme}.png`);
      writeFileSync(path, Buffer.from(image, 'base64'));
      console.log(`screenshot: ${path}${(await running()) ? '' : ' (taken after the end)'}`);
    }
    await setTheme('light');
  };

  const account = await addImapAccount(invoke, { email: alice, dovecot, smtp, attemptId: `setup-${tag}` });
  const big = await waitFor('the large folder in the pane', () => folderOf(account, (f) => f.name === bigName), 90000);
  const trash = await folderOf(account, (f) => f.role === 'trash');
  await timedWaitFor('the first synchronisation', async () =>
    (await folderOf(account, (f) => f.id === big.id)).counts.total === bigCount &&
    (await folderOf(account, (f) => f.id === trash.id)).counts.total === trashCount, 240000);

  // 1. "Mark all as read" of the large folder.
  await folderMenu(big.id);
  await click('.ui-menu-item[data-menu-id="mark-read"]');
  const markProgress = /^Mark all as read: (\d+) of 10300 done$/;
  // The first thing the notice line says: that the change is under way, before the program has stored it.
  const first = await waitFor('the notice line', () => textOf('.folder-notice'), 60000);
  assert.match(digits(first), markProgress);
  await shootRunning('large-folder-mark-read', async () => markProgress.test((await textOf('.folder-notice')) ?? ''));
  assert.equal(
    await timedWaitFor('the marking done', () => textOf('.folder-notice').then((t) => t?.endsWith('marked as read.') && digits(t)), 120000),
    `${bigCount} messages marked as read.`,
  );
  assertOneChange('Mark all as read', counts(await shown('folder'), markProgress), bigCount);
  // Sent as UID sets: at one message after another the server took almost three minutes for them.
  await timedWaitFor('no unseen message left on the server', () => onServer(bigName, 'UNSEEN') === 0, 60000);
  assert.equal(onServer(bigName, 'ALL'), bigCount, 'every message kept');

  // 2. Ctrl+A in the large folder, then the flag key on the whole choice.
  await click(`.folder[data-folder-id="${big.id}"]`);
  await click('.message-row[data-message-id]');
  await sendKeys('.list-rows', '\uE009a\uE000');
  await waitFor('every row chosen', () => run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"));
  const listProgress = /^(\d+) of 10300 done$/;
  // The server holds its answers while the key is pressed: the notice stays under way, stored here but not there.
  const held = dovecotProcesses(dovecot.DIR);
  signal(held, 'SIGSTOP');
  try {
    await sendKeys('.list-rows', 's');
    // The page notes the count: the first batches may be done before the script looks.
    await waitFor('the flagging under way', async () => (await shown('list')).some((text) => listProgress.test(digits(text))), 60000);
    await shootRunning('large-folder-flag', async () => listProgress.test((await textOf('.list-notice')) ?? ''));
    await sleep(5000);
    assert.equal(digits(await textOf('.list-notice')), '0 of 10300 done', 'under way while the server holds its answers');
  } finally {
    signal(held, 'SIGCONT');
  }
  await timedWaitFor('the flagging done', async () => !(await exists('.list-notice')), 150000);
  // Done only when the server has the change: at the moment the notice goes, no message is unflagged there.
  assert.equal(onServer(bigName, 'UNFLAGGED'), 0, 'every message flagged on the server when the notice says done');
  assertOneChange('the flag key', counts(await shown('list'), listProgress), bigCount);
  assert.deepEqual((await shown('list')).filter((text) => !listProgress.test(digits(text))), [], 'only its progress shown');

  // 3. "Empty" of the Trash. An IMAP account's own Trash is emptied on the server by the folder's own action, of any
  // size (one purge of the folder, not its messages one by one): the question closes with the count, no refusal.
  await folderMenu(trash.id);
  await click('.ui-menu-item[data-menu-id="empty"]');
  await waitFor('the empty question', () => exists('.folder-empty-dialog'));
  await click('button.folder-empty-confirm');
  const emptied = await timedWaitFor('the emptying done', async () =>
    (await textOf('.folder-empty-dialog .folder-dialog-failure')) ??
    (!(await exists('.folder-empty-dialog')) && (await textOf('.folder-notice'))?.includes('deleted') &&
      digits(await textOf('.folder-notice'))), 120000);
  assert.equal(emptied, `${trashCount} messages deleted from “Trash”.`);
  await timedWaitFor('the Trash empty on the server', () => onServer('Trash', 'ALL') === 0, 120000);
  await timedWaitFor('the Trash empty in the pane', async () =>
    (await folderOf(account, (f) => f.id === trash.id)).counts.total === 0, 60000);
  console.log(`the emptying's bar showed ${(await shown('bar')).length} values`);

  // The refusal never came, nor any other failure.
  const everything = await run('return window.__shown;');
  assert.deepEqual(everything.filter((e) => e.where === 'failure' || e.text.includes(refusal)), [], 'no failure shown');
  assert.ok(!(await run('return document.body.innerText;')).includes(refusal), 'the refusal is not on the page');
  console.log(`the large folder's actions: ${Date.now() - started} ms in all`);
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
