// What acts on a whole choice of an IMAP folder, measured from the user's key press or click through the real window
// against the IMAP component's private Dovecot (started here and stopped at the end), with the password in
// gnome-keyring on a private bus. Folders of 1,000 and 10,000 messages are written straight into alice's Maildir and
// synchronised through an IMAP account set up in the window, which downloads bodies only on opening: no body of
// theirs is here. Then, each checked on the server or on the disk, beside another client (Python's imaplib) doing
// the same work:
// - Ctrl+A in the folder of 1,000 and Export… from the menu: every message is written, byte for byte as the server
//   holds it, its body downloaded by the export in batches with the notice counting the files; timed from the click
//   beside imaplib fetching the same 1,000;
// - Ctrl+A in the folder of 10,000 and the flag key: every message flagged on the server, timed from the key press
//   beside one imaplib UID STORE of the same messages;
// - Ctrl+A in that folder and a drag onto another folder begun before the ids behind the choice are read: the drop
//   waits for them and the server's target holds all 10,000.
// No failure shows. Usage: node click-path.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import {
  addImapAccount,
  endSession,
  folderSteps,
  profileEnvironment,
  scriptArguments,
  startSession,
  timedWaitFor,
  waitFor,
  windowSteps,
} from './driver.mjs';
import { fillMaildir, imapClient, mailboxSearchCount, peerScripts, startMailPeers, textMessage } from './peers.mjs';

const {
  program,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('click-path.mjs', 'imap peer folder', 'keyring peer script');

const started = Date.now();
const tag = `c${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-click-path-'));
const peers = peerScripts(work);
const alice = 'alice@example.test';
const reportsName = `Reports ${tag}`;
const bulkName = `Bulk ${tag}`;
const filedName = `Filed ${tag}`;
const reportsCount = 1000;
const bulkCount = 10000;
// The reports carry a body of some size (about 4 KB), as mail does; the bulk messages are short.
const paragraph = 'The figures of the quarter, region by region, with the notes of the meeting. '.repeat(52);
const report = (i) =>
  textMessage({ to: alice, subject: `Report ${i}`, messageId: `report-${i}-${tag}@example.org`, body: `${i}: ${paragraph}` });
const bulk = (i) => textMessage({ to: alice, subject: `Bulk ${i}`, messageId: `bulk-${i}-${tag}@example.org` });

let session;
let base;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const port = Number(dovecot.IMAP_PORT);
  // Another client of the server: how many of a mailbox's messages match an IMAP search.
  const onServer = (box, criteria) =>
    mailboxSearchCount(port, alice, box, criteria);
  // The seconds another client takes for one piece of work on a mailbox, timed in its own session once signed in
  // and the mailbox selected: 'fetch' reads every message whole, 'flag' and 'unflag' change every message's flag in
  // one UID STORE.
  const floor = (box, what) =>
    Number(
      imapClient(
        port,
        alice,
        `import sys, time
assert m.select('"' + sys.argv[3] + '"')[0] == 'OK'
started = time.monotonic()
if sys.argv[4] == 'fetch':
    typ, data = m.uid('FETCH', '1:*', '(BODY.PEEK[])')
    assert typ == 'OK' and sum(1 for part in data if isinstance(part, tuple)) == ${reportsCount}
else:
    typ, data = m.uid('STORE', '1:*', '+FLAGS.SILENT' if sys.argv[4] == 'flag' else '-FLAGS.SILENT', '(\\\\Flagged)')
    assert typ == 'OK'
print(time.monotonic() - started)`,
        box,
        what,
      ).trim(),
    );
  // Another client watching a mailbox until none of its messages matches `criteria`: answers, once it is signed in
  // and looking, the moment (ms since the epoch) it first saw none.
  const watch = async (box, criteria) => {
    const child = spawn('python3', ['-c', `import imaplib, sys, time
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], 'secret')
assert m.select('"' + sys.argv[3] + '"', readonly=True)[0] == 'OK'
print('ready', flush=True)
deadline = time.monotonic() + 300
while time.monotonic() < deadline:
    m.noop()
    typ, data = m.uid('SEARCH', sys.argv[4])
    assert typ == 'OK'
    if not data[0].split():
        print(int(time.time() * 1000), flush=True)
        break
m.logout()`, String(port), alice, box, criteria], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const lines = [];
    let wake = () => {};
    child.stdout.on('data', (chunk) => {
      out += chunk;
      while (out.includes('\n')) {
        lines.push(out.slice(0, out.indexOf('\n')));
        out = out.slice(out.indexOf('\n') + 1);
        wake();
      }
    });
    const line = () =>
      new Promise((resolve, reject) => {
        const look = () => (lines.length > 0 ? resolve(lines.shift()) : null);
        wake = look;
        child.on('exit', (code) => lines.length === 0 && reject(new Error(`the watching client ended (${code})`)));
        look();
      });
    assert.equal(await line(), 'ready');
    return { seen: async () => Number(await line()), stop: () => child.kill() };
  };
  imapClient(
    port,
    alice,
    `import sys
for name in sys.argv[3:]:
    assert m.create('"' + name + '"')[0] == 'OK' and m.subscribe('"' + name + '"')[0] == 'OK'`,
    reportsName,
    bulkName,
    filedName,
  );
  fillMaildir(dovecot.DIR, 'alice', reportsName, reportsCount, report);
  fillMaildir(dovecot.DIR, 'alice', bulkName, bulkCount, bulk);
  assert.equal(onServer(reportsName, 'ALL'), reportsCount);
  assert.equal(onServer(bulkName, 'ALL'), bulkCount);

  const exportDir = join(work, 'export');
  mkdirSync(exportDir);
  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_FOLDER: exportDir,
    }),
    firstDisplay: 2470,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { click, exists, textOf, invoke } = windowSteps({ base, s, run, runAsync });
  const { sendKeys, folderOf } = folderSteps({ base, s, run, find: windowSteps({ base, s, run, runAsync }).find, exists, invoke });

  await waitFor('the main window', () => exists('button.mail-import'), 60000);
  // Every text of the list's notice line and of its failure as it changes, noted by the page itself.
  await run(`window.__shown = [];
    const last = {};
    new MutationObserver(() => {
      const now = {
        list: document.querySelector('.list-notice')?.textContent ?? null,
        failure: document.querySelector('.list-failure, .folder-dialog-failure')?.textContent ?? null,
      };
      for (const [where, text] of Object.entries(now)) {
        if (text !== (last[where] ?? null)) window.__shown.push({where, text, at: Date.now()});
        last[where] = text;
      }
    }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});`);
  const digits = (text) => text?.replace(/(\d)[,.\u00a0\u202f](?=\d{3})/g, '$1') ?? text;
  const shown = (where) =>
    run('return window.__shown.filter((e) => e.where === arguments[0] && e.text !== null).map((e) => e.text);', [where]);
  // When the notice line first showed a text matching `pattern` after `since`, and when it next went empty.
  const noticeTimes = async (since, pattern) => {
    const seen = await run('return window.__shown.filter((e) => e.where === "list" && e.at >= arguments[0]);', [since]);
    const first = seen.find((e) => e.text !== null && pattern.test(digits(e.text)));
    const cleared = first && seen.find((e) => e.at >= first.at && e.text === null);
    return { shown: first ? first.at - since : null, cleared: cleared ? cleared.at - since : null };
  };

  const account = await addImapAccount(invoke, { email: alice, dovecot, smtp, attemptId: `setup-${tag}` });
  const policy = await invoke('mail.download_policy', { account });
  assert.equal(policy.download_on_open, true, JSON.stringify(policy));
  const reports = await waitFor('the reports folder', () => folderOf(account, (f) => f.name === reportsName), 90000);
  const bulkFolder = await folderOf(account, (f) => f.name === bulkName);
  const filed = await folderOf(account, (f) => f.name === filedName);
  await timedWaitFor('the first synchronisation', async () =>
    (await folderOf(account, (f) => f.id === reports.id)).counts.total === reportsCount &&
    (await folderOf(account, (f) => f.id === bulkFolder.id)).counts.total === bulkCount, 240000);
  // The folder's rows as the store holds them, a page of 500 at a time.
  const stored = async (folderId) => {
    const rows = [];
    for (;;) {
      const page = await invoke('messages.list', { query: { folder_id: folderId, offset: rows.length, limit: 500 } });
      rows.push(...page.rows);
      if (page.rows.length < 500) return rows;
    }
  };
  assert.equal((await stored(reports.id)).filter((row) => row.body_cached).length, 0, 'no report downloaded yet');

  // 1. Ctrl+A in the reports, then Export… from the menu. The row clicked first is opened and downloaded by the
  // reader; the 999 others are not here when the export starts.
  await click(`.folder[data-folder-id="${reports.id}"]`);
  await click('.message-row[data-message-id]');
  await sendKeys('.list-rows', '\uE009a\uE000');
  await waitFor('every row chosen', () => run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"));
  await sendKeys('.list-rows', '\uE008\uE03A\uE000');
  await waitFor('the menu', () => exists('.ui-menu-item[data-menu-id="export"]'));
  // The moment of the click as the page receives it (the driver's click first waits for the item to stay put).
  await run(`document.addEventListener('click', (event) => {
    if (event.target instanceof Element && event.target.closest('.ui-menu-item[data-menu-id="export"]')) window.__clickedAt = Date.now();
  }, {capture: true, once: true});`);
  await click('.ui-menu-item[data-menu-id="export"]');
  const exportStarted = await run('return window.__clickedAt;');
  const exported = () => readdirSync(exportDir).filter((name) => name.endsWith('.eml'));
  // Looked at every 10 ms, so that the moment the last file is there is known closely.
  // A refusal shown in the list ends the wait.
  let exportEnded = Date.now();
  for (let look = 0; exported().length < reportsCount; look++) {
    assert.ok(exportEnded - exportStarted < 300000, `1,000 files written: ${exported().length} after 300 s`);
    if (look % 50 === 0) assert.equal(await textOf('.list-failure'), null, `the export refused (${exported().length} files)`);
    await new Promise((resolve) => setTimeout(resolve, 10));
    exportEnded = Date.now();
  }
  const exportSeconds = (exportEnded - exportStarted) / 1000;
  await waitFor('the notice of the export', async () => digits(await textOf('.list-notice')) === `Exported ${reportsCount} messages.`, 30000);
  // Each file holds its message as the server holds it, every message once.
  const expected = new Set(Array.from({ length: reportsCount }, (_, i) => report(i)));
  const contents = new Set(exported().map((name) => readFileSync(join(exportDir, name), 'utf8')));
  assert.equal(contents.size, reportsCount, 'one file for each message');
  assert.deepEqual([...contents].filter((text) => !expected.has(text)), [], 'every file holds its message byte for byte');
  const counted = (await shown('list')).map(digits).filter((text) => /^Exporting \d+ of 1000…$/.test(text));
  assert.ok(counted.length > 0, `the notice counted the files: ${JSON.stringify(await shown('list'))}`);
  const fetchSeconds = [0, 1, 2].map(() => floor(reportsName, 'fetch'));
  console.log(
    `export of ${reportsCount} not downloaded: ${exportSeconds.toFixed(2)} s from the click; imaplib UID FETCH of ` +
      `the same: ${fetchSeconds.map((v) => v.toFixed(3)).join(', ')} s; ` +
      `ratio ${(exportSeconds / Math.min(...fetchSeconds)).toFixed(2)}`,
  );

  // 2. Ctrl+A in the bulk folder, then the flag key: from the key press to the server holding every message flagged.
  await click(`.folder[data-folder-id="${bulkFolder.id}"]`);
  await click('.message-row[data-message-id]');
  await sendKeys('.list-rows', '\uE009a\uE000');
  await waitFor('every row chosen', () => run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"));
  const watcher = await watch(bulkName, 'UNFLAGGED');
  const flagStarted = Date.now();
  await sendKeys('.list-rows', 's');
  const flagSeconds = ((await watcher.seen()) - flagStarted) / 1000;
  assert.equal(onServer(bulkName, 'UNFLAGGED'), 0, 'every message flagged on the server');
  // The floor: one UID STORE of the same messages, their flags taken off and put back.
  const storeSeconds = [];
  for (let round = 0; round < 3; round++) {
    floor(bulkName, 'unflag');
    storeSeconds.push(floor(bulkName, 'flag'));
  }
  // The page's part: the key to the command sent (the notice's "0 of 10000 done", once the ids are read) and to its
  // answer (the notice gone).
  const flagPage = await noticeTimes(flagStarted, /^\d+ of 10000 done$/);
  console.log(
    `flag key on ${bulkCount}: ${flagSeconds.toFixed(2)} s from the key press to the server; ` +
      `the command sent after ${flagPage.shown} ms, answered after ${flagPage.cleared} ms; ` +
      `imaplib UID STORE of the same: ${storeSeconds.map((v) => v.toFixed(3)).join(', ')} s`,
  );
  await timedWaitFor('the flagging done in the list', async () => !(await exists('.list-notice')), 60000);

  // 3. Ctrl+A in the bulk folder and at once a drag of a chosen row onto the other folder, before the ids behind the
  // choice are read: the drag starts, and its drop waits for them.
  await click('.message-row[data-message-id]');
  const drag = await runAsync(`const done = arguments[arguments.length - 1];
    const list = document.querySelector('.list-rows');
    list.dispatchEvent(new KeyboardEvent('keydown', {key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true, cancelable: true}));
    // The choice is drawn once the key's event has been handled; the ids behind it come back from the program later
    // (a frame may be long enough for them).
    queueMicrotask(() => {
      const row = document.querySelector('.message-row[data-message-id]');
      const target = document.querySelector('.folder[data-folder-id="${filed.id}"]');
      if (!row || !target) return done({missing: true});
      const chosen = row.getAttribute('aria-selected');
      if (!row.draggable) return done({draggable: false, chosen});
      const init = {bubbles: true, cancelable: true, dataTransfer: new DataTransfer()};
      row.dispatchEvent(new DragEvent('dragstart', init));
      const carried = init.dataTransfer.getData('application/x-quillpost-messages');
      const over = new DragEvent('dragover', init);
      target.dispatchEvent(over);
      const drop = new DragEvent('drop', init);
      target.dispatchEvent(drop);
      row.dispatchEvent(new DragEvent('dragend', init));
      done({draggable: true, chosen, pending: carried.startsWith('{'), over: over.defaultPrevented, drop: drop.defaultPrevented});
    });`);
  assert.deepEqual(drag, { draggable: true, chosen: 'true', pending: true, over: true, drop: true }, JSON.stringify(drag));
  await timedWaitFor('all 10,000 in the other folder on the server', () =>
    onServer(filedName, 'ALL') === bulkCount && onServer(bulkName, 'ALL') === 0, 240000);

  const failures = await shown('failure');
  assert.deepEqual(failures, [], 'no failure shown');
  console.log(`the click path: ${Date.now() - started} ms in all`);
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
