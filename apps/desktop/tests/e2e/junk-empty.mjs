// Moves into Trash through the window against the IMAP component's private Dovecot (started here and stopped at
// the end) with the password in gnome-keyring on a private bus, each checked on the server by another client
// (Python's imaplib). A Junk of 10,500 messages and an Inbox of 600, written straight into alice's Maildir, are
// synchronised through an IMAP account set up in the window; then:
// - "Empty Junk…" from the folder's menu: the question closes, the notice line counts what has reached Trash while
//   the server moves the rest ("Moving messages from “Junk” to Trash: … of 10500…"), never tells the whole count
//   before the server holds it, and ends with "10500 messages moved from “Junk” to Trash." once it does; the server
//   then holds no message in Junk and all of them, once each, in Trash, and so do the pane's counts;
// - Ctrl+A in the Inbox and the Delete key: the server's Inbox is empty and its Trash holds those 600 as well.
// The time from the click to the server's last move is printed (the server moves UID sets, not one message after
// another). The notice is shot in the light and the dark theme while it counts.
// Usage: node junk-empty.mjs <program> <output folder> <imap peer folder> <keyring peer script>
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
  startSession,
  timedWaitFor,
  waitFor,
  windowSteps,
} from './driver.mjs';
import {
  fillMaildir,
  imapClient,
  mailboxCount,
  mailboxMessageIds,
  peerScripts,
  startMailPeers,
  textMessage,
} from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('junk-empty.mjs', 'imap peer folder', 'keyring peer script');

const started = Date.now();
const tag = `j${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-junk-empty-'));
const peers = peerScripts(work);
const alice = 'alice@example.test';
const junkCount = 10500;
const inboxCount = 600;
const message = (box) => (i) =>
  textMessage({ to: alice, subject: `${box} ${i}`, messageId: `${box}-${i}-${tag}@example.org` });

let session;
let base;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  // Another client of the server: the Message-IDs of a mailbox's messages (repeats kept), and how many it holds.
  const idsOnServer = (box) => mailboxMessageIds(Number(dovecot.IMAP_PORT), alice, box);
  const countOnServer = (box) => mailboxCount(Number(dovecot.IMAP_PORT), alice, box);
  // The folders a first login makes, then the messages put into the Maildir as the server's delivery leaves them.
  imapClient(Number(dovecot.IMAP_PORT), alice, `assert m.select('Junk')[0] == 'OK' and m.select('Trash')[0] == 'OK'`);
  fillMaildir(dovecot.DIR, 'alice', 'Junk', junkCount, message('junk'));
  fillMaildir(dovecot.DIR, 'alice', null, inboxCount, message('inbox'));
  assert.equal(countOnServer('Junk'), junkCount, 'the Junk filled on the server');
  assert.equal(countOnServer('INBOX'), inboxCount, 'the Inbox filled on the server');
  assert.equal(countOnServer('Trash'), 0, 'the Trash empty on the server');

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM }),
    firstDisplay: 2460,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { find, click, exists, textOf, invoke } = windowSteps({ base, s, run, runAsync });
  const { sendKeys, folderMenu, folderOf, setTheme } = folderSteps({ base, s, run, find, exists, invoke });

  await waitFor('the main window', () => exists('button.mail-import'), 60000);
  // Every text of the folder pane's notice line as it changes, noted by the page itself with the time it showed.
  await run(`window.__shown = [];
    let last = null;
    new MutationObserver(() => {
      const text = document.querySelector('.folder-notice')?.textContent ?? null;
      if (text !== last && text !== null) window.__shown.push({text, at: Date.now()});
      last = text;
    }).observe(document.body, {subtree: true, childList: true, characterData: true});`);
  const digits = (text) => text?.replace(/(\d)[,.\u00a0\u202f](?=\d{3})/g, '$1') ?? text;
  const shown = async () => (await run('return window.__shown;')).map((e) => ({ ...e, text: digits(e.text) }));

  const account = await addImapAccount(invoke, { email: alice, dovecot, smtp, attemptId: `setup-${tag}` });
  const junk = await waitFor('the Junk in the pane', () => folderOf(account, (f) => f.role === 'junk'), 90000);
  const trash = await folderOf(account, (f) => f.role === 'trash');
  const inbox = await folderOf(account, (f) => f.role === 'inbox');
  await timedWaitFor('the first synchronisation', async () =>
    (await folderOf(account, (f) => f.id === junk.id)).counts.total === junkCount &&
    (await folderOf(account, (f) => f.id === inbox.id)).counts.total === inboxCount, 240000);

  // 1. "Empty Junk…".
  await folderMenu(junk.id);
  await click('.ui-menu-item[data-menu-id="empty"]');
  await waitFor('the empty question', () => exists('.folder-empty-dialog'));
  const clicked = Date.now();
  await click('button.folder-empty-confirm');
  const movingText = /^Moving messages from “Junk” to Trash: (\d+) of 10500…$/;
  const doneText = `${junkCount} messages moved from “Junk” to Trash.`;
  const running = async () => movingText.test(digits((await textOf('.folder-notice')) ?? ''));
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    const image = await request(base, 'GET', `${s}/screenshot`);
    const path = join(output, `junk-empty-${theme}.png`);
    writeFileSync(path, Buffer.from(image, 'base64'));
    console.log(`screenshot: ${path}${(await running()) ? '' : ' (taken after the end)'}`);
  }
  await setTheme('light');
  // The notice tells the whole count only once the server holds it: the moment it does, Junk is empty there.
  await timedWaitFor('the notice done', async () => digits(await textOf('.folder-notice')) === doneText, 180000);
  console.log(`"Empty Junk…" of ${junkCount}: ${Date.now() - clicked} ms from the click to the notice of the end`);
  assert.equal(countOnServer('Junk'), 0, 'the Junk empty on the server when the notice says so');
  const trashIds = idsOnServer('Trash');
  assert.equal(trashIds.length, junkCount, 'every message in Trash on the server');
  assert.equal(new Set(trashIds).size, junkCount, 'each once');
  await timedWaitFor('the counts in the pane', async () =>
    (await folderOf(account, (f) => f.id === junk.id)).counts.total === 0 &&
    (await folderOf(account, (f) => f.id === trash.id)).counts.total === junkCount, 60000);
  // The notice counted up while the server moved, and told the whole count only once the server held it.
  const texts = await shown();
  console.log(`the notice: ${texts.map((e) => `${e.at - clicked} ms ${e.text}`).join(' | ')}`);
  const counted = texts.map((e) => e.text.match(movingText)).filter(Boolean).map((m) => Number(m[1]));
  assert.ok(counted.length >= 1, `the notice counted (${texts.map((e) => e.text).join(' | ')})`);
  assert.deepEqual(counted, [...counted].sort((a, b) => a - b), 'the count only went forward');
  assert.ok(counted.every((n) => n <= junkCount), "every count within the total");
  const told = texts.filter((e) => e.text === doneText);
  assert.equal(told.length, 1, 'the whole count told once');
  assert.ok(texts.findIndex((e) => e.text === doneText) === texts.length - 1, 'and last');

  // 2. Ctrl+A in the Inbox and the Delete key.
  await click(`.folder[data-folder-id="${inbox.id}"]`);
  await click('.message-row[data-message-id]');
  await sendKeys('.list-rows', '\uE009a\uE000');
  await waitFor('every row chosen', () => run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"));
  const deleted = Date.now();
  await sendKeys('.list-rows', '\uE017');
  await timedWaitFor('the Inbox empty on the server', () => countOnServer('INBOX') === 0, 120000);
  console.log(`Delete of ${inboxCount}: ${Date.now() - deleted} ms from the key to the server's last move`);
  const allIds = idsOnServer('Trash');
  assert.equal(allIds.length, junkCount + inboxCount, 'the Inbox in Trash as well');
  assert.equal(new Set(allIds).size, junkCount + inboxCount, 'each once');
  await timedWaitFor('the Trash counted in the pane', async () =>
    (await folderOf(account, (f) => f.id === trash.id)).counts.total === junkCount + inboxCount, 60000);
  console.log(`the moves into Trash: ${Date.now() - started} ms in all`);
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
