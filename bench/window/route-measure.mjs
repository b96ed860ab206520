// Measures bulk mail actions through the real window, by hand (not a CTest test): each route a user takes with
// Ctrl+A and a drag (or a key), timed from the drop or the key to the server (or Local Folders) holding the result,
// beside a plain client's floor of the same work in the same round (Python's imaplib on the same Dovecot, over TLS
// as the program's accounts connect; --floor-transport plain for plain IMAP).
//
// Routes, at N messages (--messages, 10,000 by default) written into alice's Maildir on the IMAP component's Dovecot:
// - within: Ctrl+A in one folder, dropped on another folder of the account; floor: one UID MOVE of as many.
// - flag: Ctrl+A in that folder and the flag key; floor: one UID STORE +FLAGS (\Flagged) of as many.
// - between: Ctrl+A in a folder of alice's account, dropped on dave's Inbox (a second IMAP account); floor: imaplib
//   fetching the messages from alice, APPENDing each to dave and expunging them at alice.
// - to-local: Ctrl+A in a folder of alice's, dropped on a folder of Local Folders; floor: imaplib fetching the
//   messages and expunging them.
// - from-local: Ctrl+A in that Local Folders folder, dropped on a folder of alice's; floor: imaplib APPENDing as many.
// - mark-read, copy, delete, empty (each after within, on the folder it filled): "Mark all as read" from that folder's
//   menu (floor: one UID STORE +FLAGS (\Seen)); Ctrl+A and a drag with Ctrl held onto a third folder (floor: one UID
//   COPY); Ctrl+A and the Delete key (floor: one UID MOVE into another folder); then "Empty Trash…" from the Trash's
//   menu, confirmed (floor: UID STORE +FLAGS (\Deleted) and EXPUNGE of as many).
// - export: Ctrl+A in a folder whose bodies were never downloaded, then Export… to a folder, timed from the page's
//   press on the menu's Export… to the last file under its name (polled every 2 ms); floor: imaplib fetching the
//   messages.
// Every measured folder is synchronised (headers only) before its round; the page is left to settle between routes.
// The within and flag routes are watched on the server by one imaplib session looking every few milliseconds; the
// others by a client started for each look, which sees the end up to a few hundred milliseconds late.
// A route whose drop or key brings no change on the server within --stall seconds is reported as stalled.
//
// Usage: node bench/window/route-measure.mjs <program> <work folder> [--messages N] [--routes a,b,…] [--stall S]
//        [--flag-after S]
// Prints one JSON object: for each route the seconds from the click, the floor's seconds, the rates and the ratio.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  addImapAccount,
  dragRow,
  endSession,
  folderSteps,
  profileEnvironment,
  request,
  sleep,
  startSession,
  waitFor,
  windowSteps,
} from '../../apps/desktop/tests/e2e/driver.mjs';
import { fillMaildir, imapClient, mailboxSearchCount, peerScripts, startMailPeers, textMessage } from '../../apps/desktop/tests/e2e/peers.mjs';

const [programArgument, workArgument, ...options] = process.argv.slice(2);
if (!programArgument || !workArgument) {
  console.error('usage: route-measure.mjs <program> <work folder> [--messages N] [--routes a,b,…] [--stall S]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = options.indexOf(name);
  return at >= 0 ? options[at + 1] : fallback;
};
const count = Number(option('--messages', '10000'));
const stallSeconds = Number(option('--stall', '120'));
// Seconds from the move's end to the flag key (the other routes still settle 3 s): a shorter wait presses the key
// while the account's sync after the move may still run.
const flagAfterSeconds = Number(option('--flag-after', '3'));
// The floors' client connects as the program's accounts do, over TLS on Dovecot's imaps port; `plain` has it speak
// plain IMAP on the other port (Dovecot then relays no TLS for it), as the floors did before.
const floorTransport = option('--floor-transport', 'tls');
const routes = option('--routes', 'within,flag,mark-read,copy,delete,empty,between,to-local,from-local,export').split(',');
const program = resolve(programArgument);
const work = resolve(workArgument);
const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const mailPeerDir = join(root, 'components/quillpost-imap/tests/peer');
const keyringPeer = join(root, 'components/quillpost-core/tests/peer/keyring-peer.sh');

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const peers = peerScripts(work);
const alice = 'alice@example.test';
const dave = 'dave@example.test';
const tag = `r${process.pid}`;
const message = (to, box) => (i) =>
  textMessage({
    to,
    subject: `${box} ${i}`,
    messageId: `${box.replace(/\W/g, '')}-${i}-${tag}@example.org`,
    body: `The text of ${box} ${i}.\r\n${'A line of the message body, as a short mail has.\r\n'.repeat(20)}`,
  });
const seconds = (from) => (performance.now() - from) / 1000;
const results = {};
let base;
let session;

try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const port = Number(dovecot.IMAP_PORT);
  const python = (who, script, ...values) => imapClient(port, who, script, ...values);
  const onServer = (who, box, criteria = 'ALL') => mailboxSearchCount(port, who, box, criteria);
  const makeFolders = (who, ...names) =>
    python(
      who,
      `import sys
for name in sys.argv[3:]:
    assert m.create('"' + name + '"')[0] == 'OK' and m.subscribe('"' + name + '"')[0] == 'OK'`,
      ...names,
    );
  // The floors: the same work as one plain client does it, timed inside Python from the SELECT of the folder it works
  // on (the program selects it too, and a folder just filled by a MOVE costs Dovecot its files' renames there), with
  // the commands after the SELECT alone beside it. An APPEND floor selects nothing: it is the APPENDs alone.
  let floorCommands = null;
  // The floor's script has `m` signed in as `who`, and `connect()` for another session made the same way.
  const floorClient = (who, script, ...values) =>
    execFileSync('python3', ['-c', `import imaplib, ssl, sys
def connect():
    if sys.argv[6] == 'plain':
        return imaplib.IMAP4('127.0.0.1', int(sys.argv[7]))
    return imaplib.IMAP4_SSL('localhost', int(sys.argv[8]), ssl_context=ssl.create_default_context(cafile=sys.argv[9]))
m = connect()
m.login(sys.argv[2], 'secret')
${script}
m.logout()`, '-', who, ...[...values, '-', '-', '-'].slice(0, 3), floorTransport, String(port), dovecot.IMAPS_PORT,
      dovecot.CA_PEM], { encoding: 'utf8' });
  const floor = (who, script, ...values) => {
    const [whole, commands] = floorClient(who, `import sys, time\n${script}`, ...values).trim().split(/\s+/).map(Number);
    floorCommands = commands ?? whole;
    return whole;
  };
  const floorMove = (from, to) =>
    floor(alice, `t = time.perf_counter()
assert m.select('"' + sys.argv[3] + '"')[0] == 'OK'
c = time.perf_counter()
assert m.uid('MOVE', '1:*', '"' + sys.argv[4] + '"')[0] == 'OK'
print(time.perf_counter() - t, time.perf_counter() - c)`, from, to);
  const floorFlag = (box) =>
    floor(alice, `t = time.perf_counter()
assert m.select('"' + sys.argv[3] + '"')[0] == 'OK'
c = time.perf_counter()
assert m.uid('STORE', '1:*', '+FLAGS.SILENT', '(\\\\Flagged)')[0] == 'OK'
print(time.perf_counter() - t, time.perf_counter() - c)`, box);
  // One command (or two) of a plain client on a folder `box` (into `to`), timed alone.
  const floorCommand = (box, to, command) =>
    floor(alice, `t = time.perf_counter()
assert m.select('"' + sys.argv[3] + '"')[0] == 'OK'
c = time.perf_counter()
${command}
print(time.perf_counter() - t, time.perf_counter() - c)`, box, to);
  const floorSeen = (box) => floorCommand(box, '-', `assert m.uid('STORE', '1:*', '+FLAGS.SILENT', '(\\\\Seen)')[0] == 'OK'`);
  const floorCopy = (box, to) => floorCommand(box, to, `assert m.uid('COPY', '1:*', '"' + sys.argv[4] + '"')[0] == 'OK'`);
  const floorMoveTo = (box, to) => floorCommand(box, to, `assert m.uid('MOVE', '1:*', '"' + sys.argv[4] + '"')[0] == 'OK'`);
  const floorErase = (box) => floorCommand(box, '-', `assert m.uid('STORE', '1:*', '+FLAGS.SILENT', '(\\\\Deleted)')[0] == 'OK'
assert m.expunge()[0] == 'OK'`);
  const fetchAll = `typ, data = m.uid('FETCH', '1:*', '(BODY.PEEK[])')
assert typ == 'OK'
bodies = [part[1] for part in data if isinstance(part, tuple)]`;
  const floorFetch = (box, expunge) =>
    floor(alice, `t = time.perf_counter()
assert m.select('"' + sys.argv[3] + '"')[0] == 'OK'
c = time.perf_counter()
${fetchAll}
if sys.argv[4] == 'expunge':
    assert m.uid('STORE', '1:*', '+FLAGS.SILENT', '(\\\\Deleted)')[0] == 'OK'
    assert m.expunge()[0] == 'OK'
print(time.perf_counter() - t, time.perf_counter() - c)`, box, expunge ? 'expunge' : 'keep');
  const floorBetween = (from, to) =>
    floor(alice, `other = connect()
other.login(sys.argv[5], 'secret')
t = time.perf_counter()
assert m.select('"' + sys.argv[3] + '"')[0] == 'OK'
c = time.perf_counter()
${fetchAll}
for body in bodies:
    assert other.append('"' + sys.argv[4] + '"', None, None, body)[0] == 'OK'
assert m.uid('STORE', '1:*', '+FLAGS.SILENT', '(\\\\Deleted)')[0] == 'OK'
assert m.expunge()[0] == 'OK'
print(time.perf_counter() - t, time.perf_counter() - c)
other.logout()`, from, to, dave);
  const floorAppend = (box, source) =>
    floor(alice, `assert m.select('"' + sys.argv[4] + '"', readonly=True)[0] == 'OK'
${fetchAll}
t = time.perf_counter()
for body in bodies:
    assert m.append('"' + sys.argv[3] + '"', None, None, body)[0] == 'OK'
print(time.perf_counter() - t)`, box, source);

  // Alice's folders: a source for each route, a floor's source and target beside it; dave's Inbox takes a move.
  const boxes = ['Within', 'Within done', 'Copied', 'Cross', 'Local', 'Back', 'Export', 'Floor', 'Floor done', 'Floor kept',
    'Floor copied', 'Floor trash'];
  makeFolders(alice, ...boxes.map((b) => `${b} ${tag}`));
  makeFolders(dave, `Floor ${tag}`);
  for (const box of ['Within', 'Cross', 'Local', 'Export']) fillMaildir(dovecot.DIR, 'alice', `${box} ${tag}`, count, message(alice, box));
  const refill = (box) => fillMaildir(dovecot.DIR, 'alice', `${box} ${tag}`, count, message(alice, `${box}${Date.now()}`));

  // Export… writes into the folder the file dialog answers, which under automation is this one.
  const exportFolder = join(work, 'export');
  mkdirSync(exportFolder, { recursive: true });
  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_FOLDER: exportFolder,
    }),
    firstDisplay: 2480,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const steps = windowSteps({ base, s, run, runAsync });
  const { click, exists, invoke } = steps;
  const { sendKeys, folderOf } = folderSteps({ base, s, run, find: steps.find, exists, invoke });
  await waitFor('the main window', () => exists('button.mail-import'), 60000);
  const aliceId = await addImapAccount(invoke, { email: alice, dovecot, smtp, attemptId: `alice-${tag}` });
  const daveId = await addImapAccount(invoke, { email: dave, dovecot, smtp, attemptId: `dave-${tag}` });
  const localId = (await invoke('accounts.list', {})).find((a) => a.kind === 'Local').id;
  const kept = await invoke('folders.create', { accountId: localId, parentId: null, name: `Kept ${tag}` });
  const folder = (account, name) => waitFor(`${name} in the pane`, () => folderOf(account, (f) => f.name === name), 120000);
  const total = async (account, id) => (await folderOf(account, (f) => f.id === id))?.counts.total ?? -1;
  const syncStart = performance.now();
  for (const box of ['Within', 'Cross', 'Local', 'Export']) {
    const f = await folder(aliceId, `${box} ${tag}`);
    await waitFor(`${box} synchronised`, async () => (await total(aliceId, f.id)) === count, 600000, 500);
  }
  results.first_sync_seconds = seconds(syncStart);

  // Ctrl+A in the folder `id` (its first row clicked first), every row drawn as chosen.
  const chooseAll = async (id) => {
    await run('document.querySelector(arguments[0])?.scrollIntoView({block: "center"});', [`.folder[data-folder-id="${id}"]`]);
    await click(`.folder[data-folder-id="${id}"]`);
    await waitFor('the rows', () => exists('.message-row[data-message-id]'), 60000);
    await click('.message-row[data-message-id]');
    await sendKeys('.list-rows', '\uE009a\uE000');
    await waitFor('every row chosen', () =>
      run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"), 60000);
  };
  // From the drop (or key) to `done()`; stalled when `moved()` has not changed for --stall seconds.
  const timed = async (name, act, done, progress, pollMs = 100) => {
    const started = performance.now();
    await act();
    let last = await progress();
    let lastChange = performance.now();
    for (;;) {
      if (await done()) return seconds(started);
      const now = await progress();
      if (now !== last) {
        last = now;
        lastChange = performance.now();
      } else if ((performance.now() - lastChange) / 1000 > stallSeconds) {
        console.log(`${name}: stalled at ${now} after ${seconds(started).toFixed(1)} s`);
        return null;
      }
      await sleep(pollMs);
    }
  };
  // From the drop (or key) to the server holding the result, watched by one imaplib session of its own that looks
  // every few milliseconds (a client started for each look would see the end a few hundred milliseconds late): each
  // check is a folder, a search criteria and the count that ends the route (ALL read by STATUS, the others by a
  // search in the folder examined once). Stalled when the first check's count has not changed for --stall seconds.
  const timedOnServer = async (name, act, who, checks) => {
    const watcher = spawn('python3', ['-c', `import imaplib, json, sys, time
checks = json.loads(sys.argv[3])
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], 'secret')
counted = b'ESEARCH' in m.capability()[1][0].upper().split()
examined = None
def count(box, criteria):
    global examined
    if criteria == 'ALL':
        typ, data = m.status('"' + box + '"', '(MESSAGES)')
        assert typ == 'OK'
        return int(data[0].decode().split('MESSAGES ')[1].split(')')[0])
    if examined != box:
        assert m.select('"' + box + '"', readonly=True)[0] == 'OK'
        examined = box
    else:
        m.noop()
    if counted:
        # Only the count comes back (a server with ESEARCH), where a plain search answers every matching number:
        # 10,000 of them to read and parse at each look while the route runs.
        typ, data = m._simple_command('SEARCH', 'RETURN', '(COUNT)', criteria)
        assert typ == 'OK'
        typ, data = m._untagged_response(typ, data, 'ESEARCH')
        words = (data[-1] or b'').decode().upper().split()
        if 'COUNT' in words:
            return int(words[words.index('COUNT') + 1])
    typ, data = m.search(None, criteria)
    assert typ == 'OK'
    return len(data[0].split())
print('ready', flush=True)
sys.stdin.readline()
last, changed = None, time.monotonic()
while True:
    counts = [count(box, criteria) for box, criteria, wanted in checks]
    now = time.monotonic()
    if all(c == w for c, (box, criteria, w) in zip(counts, checks)):
        print('done', now, flush=True)
        break
    if counts[0] != last:
        last, changed = counts[0], now
    elif now - changed > float(sys.argv[4]):
        print('stalled', counts[0], flush=True)
        break
    time.sleep(0.002)
m.logout()`, String(port), who, JSON.stringify(checks), String(stallSeconds)], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = [];
    let wake = () => {};
    let buffered = '';
    watcher.stdout.on('data', (chunk) => {
      buffered += chunk;
      const parts = buffered.split('\n');
      buffered = parts.pop();
      lines.push(...parts);
      wake();
    });
    const nextLine = async () => {
      while (lines.length === 0) {
        if (watcher.exitCode !== null) throw new Error(`the watch of ${name} ended early`);
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, 200);
        });
      }
      return lines.shift();
    };
    if ((await nextLine()) !== 'ready') throw new Error(`the watch of ${name} did not start`);
    watcher.stdin.write('go\n');
    const started = process.hrtime.bigint();
    await act();
    const [word, value] = (await nextLine()).split(' ');
    if (word !== 'done') {
      console.log(`${name}: stalled at ${value}`);
      return null;
    }
    // time.monotonic() and process.hrtime() read the same clock.
    return Number(value) - Number(started) / 1e9;
  };
  // The drop as a user makes it: a row that cannot be dragged yet (the choice's ids still being read) is tried
  // again until it can, and that wait counts in the route's time.
  const drop = async (fromId, toId) => {
    await waitFor('a chosen row that can be dragged', () =>
      run('return document.querySelector(\'.message-row[aria-selected="true"]\')?.draggable === true;'), 120000, 50);
    const answer = await dragRow(run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${toId}"]`);
    if (!answer?.drop) console.log(`the drop was not taken: ${JSON.stringify(answer)}`);
  };
  const record = (name, window, floorSeconds, kind) => {
    const entry = { window_s: window, floor_s: floorSeconds, floor_commands_s: floorCommands, floor_transport: floorTransport,
      messages: count };
    if (window !== null) {
      entry.window_per_s = count / window;
      entry.floor_per_s = count / floorSeconds;
      entry[kind === 'time' ? 'ratio_to_floor' : 'rate_share_of_floor'] =
        kind === 'time' ? window / floorSeconds : floorSeconds / window;
    }
    results[name] = entry;
    console.log(`${name}: ${JSON.stringify(entry)}`);
  };
  const settle = () => sleep(3000);
  // A menu's item clicked as a user does, timed from the click itself: the item is found and seen to stay put
  // before the clock starts (the driver's own click looks at it twice, 200 ms apart, before it clicks).
  const placedClick = async (selector) => {
    const element = await steps.find(selector);
    let previous = null;
    await waitFor(`${selector} in place`, async () => {
      const rect = JSON.stringify(await request(base, 'GET', `${s}/element/${element}/rect`));
      const still = rect === previous;
      previous = rect;
      return still;
    }, 20000, 200);
    return () => request(base, 'POST', `${s}/element/${element}/click`, {});
  };

  const afterWithin = ['flag', 'mark-read', 'copy', 'delete', 'empty'];
  if (routes.includes('within') || afterWithin.some((r) => routes.includes(r))) {
    const from = await folder(aliceId, `Within ${tag}`);
    const to = await folder(aliceId, `Within done ${tag}`);
    await chooseAll(from.id);
    refill('Floor');
    const window = await timedOnServer('within', () => drop(from.id, to.id), alice, [
      [`Within done ${tag}`, 'ALL', count],
      [`Within ${tag}`, 'ALL', 0],
    ]);
    record('within', window, floorMove(`Floor ${tag}`, `Floor done ${tag}`), 'time');
    if (routes.includes('flag')) await sleep(flagAfterSeconds * 1000);
    else await settle();
    if (routes.includes('flag')) {
      await waitFor('the moved rows synchronised', async () => (await total(aliceId, to.id)) === count, 300000, 500);
      await chooseAll(to.id);
      const flagWindow = await timedOnServer('flag', () => sendKeys('.list-rows', 's'), alice, [
        [`Within done ${tag}`, 'UNFLAGGED', 0],
      ]);
      record('flag', flagWindow, floorFlag(`Floor done ${tag}`), 'time');
      await settle();
    }
    const menuOf = async (id) => {
      await run('document.querySelector(arguments[0])?.scrollIntoView({block: "center"});', [`.folder[data-folder-id="${id}"]`]);
      await click(`.folder[data-folder-id="${id}"]`);
      await sendKeys(`.folder[data-folder-id="${id}"]`, '\uE008\uE03A\uE000');
      await waitFor('the menu', () => exists('.ui-menu'));
    };
    const synchronised = () => waitFor('the moved rows synchronised', async () => (await total(aliceId, to.id)) === count, 300000, 500);
    if (routes.includes('mark-read')) {
      await synchronised();
      await menuOf(to.id);
      const markRead = await placedClick('.ui-menu-item[data-menu-id="mark-read"]');
      const readWindow = await timedOnServer('mark-read', markRead, alice, [
        [`Within done ${tag}`, 'UNSEEN', 0],
      ]);
      record('mark-read', readWindow, floorSeen(`Floor done ${tag}`), 'time');
      await settle();
    }
    if (routes.includes('copy')) {
      await synchronised();
      const copied = await folder(aliceId, `Copied ${tag}`);
      await chooseAll(to.id);
      const copyWindow = await timedOnServer('copy', async () => {
        await waitFor('a chosen row that can be dragged', () =>
          run('return document.querySelector(\'.message-row[aria-selected="true"]\')?.draggable === true;'), 120000, 50);
        await dragRow(run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${copied.id}"]`, true);
      }, alice, [[`Copied ${tag}`, 'ALL', count]]);
      record('copy', copyWindow, floorCopy(`Floor done ${tag}`, `Floor copied ${tag}`), 'time');
      await settle();
    }
    if (routes.includes('delete') || routes.includes('empty')) {
      await synchronised();
      const trash = await waitFor("alice's Trash", () => folderOf(aliceId, (f) => f.role === 'trash'), 60000);
      const inTrash = onServer(alice, trash.full_path);
      await chooseAll(to.id);
      const deleteWindow = await timedOnServer('delete', () => sendKeys('.list-rows', '\uE017'), alice, [
        [trash.full_path, 'ALL', inTrash + count],
        [`Within done ${tag}`, 'ALL', 0],
      ]);
      record('delete', deleteWindow, floorMoveTo(`Floor done ${tag}`, `Floor trash ${tag}`), 'time');
      await settle();
      if (routes.includes('empty')) {
        await waitFor('the Trash synchronised', async () => (await total(aliceId, trash.id)) === inTrash + count, 300000, 500);
        await menuOf(trash.id);
        await click('.ui-menu-item[data-menu-id="empty"]');
        await waitFor('the empty question', () => exists('.folder-empty-dialog'));
        const confirm = await placedClick('button.folder-empty-confirm');
        const emptyWindow = await timedOnServer('empty', confirm, alice, [
          [trash.full_path, 'ALL', 0],
        ]);
        record('empty', emptyWindow, floorErase(`Floor trash ${tag}`), 'time');
        await settle();
      }
    }
  }
  if (routes.includes('between')) {
    const from = await folder(aliceId, `Cross ${tag}`);
    const inbox = await waitFor("dave's Inbox", () => folderOf(daveId, (f) => f.role === 'inbox'), 60000);
    const before = onServer(dave, 'INBOX');
    await chooseAll(from.id);
    refill('Floor kept');
    const window = await timed('between', () => drop(from.id, inbox.id),
      () => onServer(dave, 'INBOX') === before + count && onServer(alice, `Cross ${tag}`) === 0,
      () => onServer(dave, 'INBOX'));
    record('between', window, floorBetween(`Floor kept ${tag}`, `Floor ${tag}`), 'rate');
    await settle();
  }
  if (routes.includes('to-local') || routes.includes('from-local')) {
    const from = await folder(aliceId, `Local ${tag}`);
    await chooseAll(from.id);
    refill('Floor kept');
    const window = await timed('to-local', () => drop(from.id, kept.id),
      async () => (await total(localId, kept.id)) === count && onServer(alice, `Local ${tag}`) === 0,
      () => total(localId, kept.id));
    record('to-local', window, floorFetch(`Floor kept ${tag}`, true), 'rate');
    await settle();
    if (routes.includes('from-local') && window !== null) {
      const back = await folder(aliceId, `Back ${tag}`);
      refill('Floor kept');
      await chooseAll(kept.id);
      const backWindow = await timed('from-local', () => drop(kept.id, back.id),
        async () => onServer(alice, `Back ${tag}`) === count && (await total(localId, kept.id)) === 0,
        () => onServer(alice, `Back ${tag}`));
      record('from-local', backWindow, floorAppend(`Floor ${tag}`, `Floor kept ${tag}`), 'rate');
      await settle();
    }
  }
  if (routes.includes('export')) {
    const from = await folder(aliceId, `Export ${tag}`);
    const target = exportFolder;
    await chooseAll(from.id);
    // Only files under their final names count: a staged file is not yet exported.
    const files = () => (existsSync(target) ? readdirSync(target).filter((name) => name.endsWith('.eml')).length : 0);
    await sendKeys('.list-rows', '\uE008\uE03A\uE000');
    await waitFor('the menu', () => exists('.ui-menu'));
    // Timed from the moment the page gets the press on Export… (the driver takes a while to deliver a click, and that
    // is no part of the program's time) to the last file under its name.
    await run(`window.__pressedAt = 0;
for (const kind of ['pointerdown', 'mousedown'])
  document.addEventListener(kind, () => { window.__pressedAt ||= Date.now(); }, { capture: true, once: true });`);
    const window = await timed('export', () => click('.ui-menu-item[data-menu-id="export"]'), () => files() >= count,
      files, 2);
    const doneAt = Date.now();
    const pressedAt = await run('return window.__pressedAt;');
    record('export', window === null || !pressedAt ? null : (doneAt - pressedAt) / 1000, floorFetch(`Export ${tag}`, false),
      'time');
    results.export.driver_click_s = window === null || !pressedAt ? null : window - (doneAt - pressedAt) / 1000;
  }
} finally {
  await endSession(base, session).catch(() => {});
  peers.stopAll();
  console.log(JSON.stringify({ messages: count, load: execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).trim(), ...results }, null, 2));
}
