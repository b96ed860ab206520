// Measures moves between accounts of other kinds through the real window, by hand (not a CTest test), as
// route-measure.mjs does for IMAP: Ctrl+A in the source folder and a drag onto the target folder, timed from the
// drop until the target holds every message and the source is empty, beside a plain client's floor of the same
// work in the same round (kinds_floors.py, Python's standard library).
//
// Routes, at --messages (10,000) on the real servers and --fake-messages (1,000) on the fakes:
// - imap-jmap: a folder of alice's on the IMAP component's Dovecot onto a folder of sam's on the JMAP component's
//   Cyrus; floor: imaplib fetching them, an upload each and Email/import of them all, then STORE \Deleted + EXPUNGE.
// - jmap-local: a folder of sam's onto a folder of Local Folders; floor: Email/query, Email/get, each blob
//   downloaded, Email/set destroy of them all.
// - local-jmap: that Local Folders folder back onto another folder of sam's; floor: an upload each, Email/import.
// - jmap-imap: a folder of sam's onto a folder of alice's; floor: the JMAP fetch, an APPEND each, the destroy.
// - jmap-within: a folder of sam's onto another of his; floor: Email/set moving them all (ids queried untimed).
// - ews-within, graph-within: a folder of the fake Exchange's Basic mailbox (of the fake Microsoft 365's) onto another
//   folder of the same mailbox; floor: one MoveItem of them all (moves 20 to a $batch). Their end is the moment the
//   fake says it placed the last message (its "last_placement_us"), read once the watch sees them all; the watch's
//   own figure is beside it as watched_s. Two starts: window_s from just before the driver sends the drag (the
//   driver's own time to synthesise it counts in), page_s from the moment the page received the drop (its drop
//   event's timeStamp on the page's clock, read back after the move); driver_before_page_s is the difference.
// - ews-local: a folder of the fake Exchange's Basic mailbox onto Local Folders; floor: one GetItem of them all with
//   their MIME and one DeleteItem of them all.
// - graph-local: the fake Microsoft 365's Inbox onto Local Folders; floor: $batch requests of 20, of each message's
//   $value, then of each DELETE. These two end at the fake's own record of its last removal from the source
//   (Exchange's DeleteItem, Microsoft 365's move into Deleted Items: "last_removal_us", "last_placement_us"), or at
//   the last look that found the target short where that is later; the watch's figure is beside it as watched_s.
// - gmail-local: the fake Google's Inbox onto Local Folders; floor: messages.get raw of each and one batchModify
//   into Trash, unpaced, and the bound this program's pacing sets for the same requests (their quota units as the
//   program counts them, 25 ms a unit).
// The fakes are the core component's fake programs (--fakes, the build folder's components/quillpost-core), each
// started on a state file of its own; the Graph and Gmail accounts sign in through the stand-in browser.
//
// Usage: node bench/window/kinds-measure.mjs <program> <work folder> [--routes a,b,…] [--messages N]
//                                            [--fake-messages N] [--fakes DIR] [--stall S]
// Prints one JSON object: for each route the seconds from the drop, the floor's seconds, the rates and the share.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { profileEnvironment, sleep, waitFor } from '../../apps/desktop/tests/e2e/driver.mjs';
import { addThroughBrowser, moveSteps, openProgram, standInBrowser } from '../../apps/desktop/tests/e2e/browser-sign-in.mjs';
import { fillMaildir, imapClient, mailboxCount, peerScripts, textMessage, wakeCyrusHttp } from '../../apps/desktop/tests/e2e/peers.mjs';

const [programArgument, workArgument, ...options] = process.argv.slice(2);
if (!programArgument || !workArgument) {
  console.error('usage: kinds-measure.mjs <program> <work folder> [--routes a,b,…] [--messages N] [--fake-messages N] [--fakes DIR] [--stall S]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = options.indexOf(name);
  return at >= 0 ? options[at + 1] : fallback;
};
const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const count = Number(option('--messages', '10000'));
const fakeCount = Number(option('--fake-messages', '1000'));
const stallSeconds = Number(option('--stall', '180'));
const routes = option('--routes', 'jmap-within,imap-jmap,jmap-local,local-jmap,jmap-imap,ews-within,ews-local,graph-within,graph-local,gmail-local').split(',');
const fakes = resolve(option('--fakes', join(root, 'build/components/quillpost-core')));
const program = resolve(programArgument);
const work = resolve(workArgument);
const floors = join(root, 'bench/window/kinds_floors.py');
const keyringPeer = join(root, 'components/quillpost-core/tests/peer/keyring-peer.sh');

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const peers = peerScripts(work);
const tag = `k${process.pid}`;
const alice = 'alice@example.test';
const sam = 'sam@send.test';
const seconds = (from) => (performance.now() - from) / 1000;
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const py = (...args) => execFileSync('python3', [floors, ...args.map(String)], { encoding: 'utf8', maxBuffer: 1 << 26 }).trim();
const floor = (...args) => Number(py(...args).split('\n')[0]);
const results = {};
const fakesStarted = [];
let window = null;

const realRoutes = ['jmap-within', 'imap-jmap', 'jmap-local', 'local-jmap', 'jmap-imap'].filter((r) => routes.includes(r));
const fakeRoutes = ['ews-within', 'ews-local', 'graph-within', 'graph-local', 'gmail-local'].filter((r) => routes.includes(r));

// A fake of the core component's, started on its state file; answers its state and its control.
const startFake = (name) => {
  const binary = join(fakes, `quillpost_fake_${name}_server`);
  const state = join(work, `fake-${name}.json`);
  execFileSync(binary, ['start', state], { stdio: 'ignore' });
  fakesStarted.push([binary, state]);
  const parsed = JSON.parse(readFileSync(state, 'utf8'));
  const control = (method, path, body) =>
    new Promise((done, fail) => {
      const sent = body === undefined ? undefined : JSON.stringify(body);
      const call = https.request(`${parsed.control_origin}${path}`,
        { method, ca: parsed.ca_pem, headers: sent ? { 'content-type': 'application/json' } : {} }, (answer) => {
          let text = '';
          answer.on('data', (chunk) => (text += chunk));
          answer.on('end', () => (answer.statusCode === 200 ? done(JSON.parse(text)) : fail(new Error(`${method} ${path}: ${text}`))));
        });
      call.on('error', fail);
      call.end(sent);
    });
  return { state: parsed, control };
};

// The window's steps on an open program (openProgram's), the accounts' folders and the timed drop.
const windowRoutes = (w) => {
  const { invoke, folderOf, total, chooseAll, drop: dropOn } = moveSteps(w);
  const folder = (account, test, what) => waitFor(`${what} in the pane`, () => folderOf(account, test), 300000, 500);
  const synchronised = (id, n, what, within = 1200000) =>
    waitFor(`${what} synchronised (${n})`, async () => (await total(id)) === n, within, 1000);
  const drop = async (toId) => {
    const { dropped, answer, pageDropped } = await dropOn(toId);
    if (!answer?.drop) console.log(`the drop was not taken: ${JSON.stringify(answer)}`);
    return { dropped, pageDropped };
  };
  // From the drop to `done()`; stalled when `progress()` has not changed for --stall seconds. The drop's moment is
  // taken just before the drag is sent to the window (after the look that the chosen rows can be dragged).
  // `finished()`, where given, answers when the server finished the work (milliseconds since 1970), read once
  // `done()` holds: the figure is then exact, where the watch sees the end up to a look later. With it, the time
  // from the moment the page received the drop (the drop event's timeStamp, the user's own moment) is beside it
  // as page_s: window_s counts the window driver's time to synthesise the drag as well, page_s leaves it out.
  const timed = async (name, fromId, toId, done, progress, everyMs = 250, finished = null) => {
    await chooseAll(fromId);
    const loadBefore = load();
    const { dropped, pageDropped } = await drop(toId);
    const started = dropped - performance.timeOrigin;
    let last = await progress();
    let lastChange = performance.now();
    for (;;) {
      if (await done()) {
        const watched = seconds(started);
        const at = finished ? await finished() : null;
        const onPage = at ? await pageDropped() : null;
        return { window_s: at ? (at - dropped) / 1000 : watched, ...(at && { watched_s: watched }),
          ...(onPage !== null && { page_s: (at - onPage) / 1000, driver_before_page_s: (onPage - dropped) / 1000 }),
          load_before: loadBefore, load_after: load() };
      }
      const now = await progress();
      if (now !== last) {
        last = now;
        lastChange = performance.now();
      } else if ((performance.now() - lastChange) / 1000 > stallSeconds) {
        console.log(`${name}: stalled at ${now} after ${seconds(started).toFixed(1)} s`);
        return { window_s: null, stalled_at: now, load_before: loadBefore, load_after: load() };
      }
      await sleep(everyMs);
    }
  };
  return { invoke, folder, total, synchronised, timed };
};

const record = (name, n, measured, floorSeconds, extra = {}) => {
  const entry = { messages: n, ...measured, floor_s: floorSeconds, floor_load: load(), ...extra };
  if (measured.window_s) {
    entry.window_per_s = n / measured.window_s;
    entry.floor_per_s = n / floorSeconds;
    entry.rate_share_of_floor = floorSeconds / measured.window_s;
    entry.ratio_to_floor = measured.window_s / floorSeconds;
  }
  if (measured.page_s) entry.page_ratio_to_floor = measured.page_s / floorSeconds;
  results[name] = entry;
  console.log(`${name}: ${JSON.stringify(entry)}`);
};

try {
  const keyring = peers.start('keyring', keyringPeer);
  if (realRoutes.length > 0) {
    const mailPeerDir = join(root, 'components/quillpost-imap/tests/peer');
    const dovecot = peers.start('dovecot', join(mailPeerDir, 'dovecot-peer.sh'));
    const smtp = peers.start('smtp', join(mailPeerDir, 'smtp-peer.sh'), peers.state('dovecot'));
    const cyrus = peers.start('cyrus', join(root, 'components/quillpost-jmap/tests/peer/cyrus-peer.sh'));
    const cas = join(work, 'peers-ca.pem');
    writeFileSync(cas, [dovecot.CA_PEM, cyrus.CA_PEM].map((pem) => readFileSync(pem, 'utf8')).join('\n'));
    wakeCyrusHttp(cyrus);
    const port = Number(dovecot.IMAP_PORT);
    const session = `https://localhost:${cyrus.HTTPS_PORT}/jmap/`;
    const onCyrus = (box) => Number(py('count-imap', cyrus.IMAP_PORT, sam, box));
    const onDovecot = (box) => mailboxCount(port, alice, box);
    const makeImapFolders = (...names) =>
      imapClient(port, alice, `import sys
for name in sys.argv[3:]:
    assert m.create('"' + name + '"')[0] == 'OK' and m.subscribe('"' + name + '"')[0] == 'OK'`, ...names);
    const box = (name) => `${name} ${tag}`;
    const message = (to, name) => (i) =>
      textMessage({ to, subject: `${name} ${i}`, messageId: `${name.replace(/\W/g, '')}-${i}-${tag}@example.org`,
        body: `The text of ${name} ${i}.\r\n${'A line of the message body, as a short mail has.\r\n'.repeat(20)}` });
    // alice's folders on Dovecot: the source into JMAP, the target out of it and the floors' folders.
    makeImapFolders(box('ToJmap'), box('FromJmap'), box('Floor'), box('Floor done'));
    fillMaildir(dovecot.DIR, 'alice', box('ToJmap'), count, message(alice, 'ToJmap'));
    // sam's folders on Cyrus, each made by the first fill (empty ones with a fill of none).
    for (const [name, n] of [['JmapIn', 0], ['JmapOut', count], ['JmapToImap', count], ['JmapBack', 0], ['JmapFloor', 0],
      ['JmapWithin', routes.includes('jmap-within') ? count : 0], ['JmapWithinDone', 0], ['JmapFloorDone', 0]])
      py('fill-imap', cyrus.IMAP_PORT, sam, box(name), n, tag);

    window = await openProgram({
      program,
      output: work,
      firstDisplay: 2600,
      environment: profileEnvironment(join(work, 'real'), keyring, { QUILLPOST_AUTOMATION_MAIL_CA: cas }),
    });
    const steps = windowRoutes(window);
    const setup = async (settings, username) =>
      (await steps.invoke('accounts.setup', {
        settings: { colour: '#3366cc', sync_window: 'All', ...settings },
        credentials: { Password: { username, password: 'secret' } },
        attemptId: `kinds-${settings.kind}-${tag}`,
        accountId: null,
        profileSelection: null,
      })).id;
    const imap = await setup({ kind: 'Imap', email: alice, display_name: 'Alice',
      endpoints: { imap_url: `imaps://localhost:${dovecot.IMAPS_PORT}`, smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}` } }, alice);
    const jmap = await setup({ kind: 'Ruzuvir', email: sam, display_name: 'Sam',
      endpoints: { jmap_session_url: session } }, sam);
    const local = (await steps.invoke('accounts.list', {})).find((a) => a.kind === 'Local').id;
    const kept = await steps.invoke('folders.create', { accountId: local, parentId: null, name: box('Kept') });
    const named = (account, name) => steps.folder(account, (f) => f.name === name, name);
    const syncStart = performance.now();
    const toJmap = await named(imap, box('ToJmap'));
    const jmapOut = await named(jmap, box('JmapOut'));
    const jmapToImap = await named(jmap, box('JmapToImap'));
    await steps.synchronised(toJmap.id, count, 'the IMAP source');
    await steps.synchronised(jmapOut.id, count, 'the JMAP source');
    await steps.synchronised(jmapToImap.id, count, 'the second JMAP source');
    results.first_sync_seconds = seconds(syncStart);
    const settle = () => sleep(5000);

    if (routes.includes('jmap-within')) {
      const from = await named(jmap, box('JmapWithin'));
      const target = await named(jmap, box('JmapWithinDone'));
      await steps.synchronised(from.id, count, 'the JMAP folder moved within');
      const measured = await steps.timed('jmap-within', from.id, target.id,
        () => onCyrus(box('JmapWithinDone')) === count && onCyrus(box('JmapWithin')) === 0, () => onCyrus(box('JmapWithinDone')));
      py('fill-imap', cyrus.IMAP_PORT, sam, box('JmapFloor'), count - onCyrus(box('JmapFloor')), `${tag}w`);
      record('jmap-within', count, measured, floor('jmap-move', session, cyrus.CA_PEM, sam, box('JmapFloor'), box('JmapFloorDone')));
      await settle();
    }
    if (routes.includes('imap-jmap')) {
      const target = await named(jmap, box('JmapIn'));
      const measured = await steps.timed('imap-jmap', toJmap.id, target.id,
        () => onCyrus(box('JmapIn')) === count && onDovecot(box('ToJmap')) === 0, () => onCyrus(box('JmapIn')));
      fillMaildir(dovecot.DIR, 'alice', box('Floor'), count, message(alice, `Floor${Date.now()}`));
      record('imap-jmap', count, measured, floor('imap-to-jmap', port, alice, box('Floor'), session, cyrus.CA_PEM, sam, box('JmapFloor')));
      await settle();
    }
    if (routes.includes('jmap-local')) {
      const measured = await steps.timed('jmap-local', jmapOut.id, kept.id,
        async () => (await steps.total(kept.id)) === count && onCyrus(box('JmapOut')) === 0, () => steps.total(kept.id));
      py('fill-imap', cyrus.IMAP_PORT, sam, box('JmapFloor'), count - onCyrus(box('JmapFloor')), `${tag}f`);
      record('jmap-local', count, measured, floor('jmap-fetch-destroy', session, cyrus.CA_PEM, sam, box('JmapFloor')));
      await settle();
      if (routes.includes('local-jmap') && measured.window_s !== null) {
        const back = await named(jmap, box('JmapBack'));
        const measuredBack = await steps.timed('local-jmap', kept.id, back.id,
          async () => onCyrus(box('JmapBack')) === count && (await steps.total(kept.id)) === 0, () => onCyrus(box('JmapBack')));
        record('local-jmap', count, measuredBack, floor('jmap-import', session, cyrus.CA_PEM, sam, box('JmapFloor'), count, `${tag}g`));
        await settle();
      }
    }
    if (routes.includes('jmap-imap')) {
      const target = await named(imap, box('FromJmap'));
      const measured = await steps.timed('jmap-imap', jmapToImap.id, target.id,
        () => onDovecot(box('FromJmap')) === count && onCyrus(box('JmapToImap')) === 0, () => onDovecot(box('FromJmap')));
      const extra = onCyrus(box('JmapFloor'));
      if (extra !== count) py('fill-imap', cyrus.IMAP_PORT, sam, box('JmapFloor'), count - extra, `${tag}h`);
      record('jmap-imap', count, measured,
        floor('jmap-to-imap', session, cyrus.CA_PEM, sam, box('JmapFloor'), port, alice, box('Floor done')));
      await settle();
    }
    await window.end();
    window = null;
  }

  if (fakeRoutes.length > 0) {
    const ews = routes.includes('ews-local') || routes.includes('ews-within') ? startFake('ews') : null;
    const microsoft = routes.includes('graph-local') || routes.includes('graph-within') ? startFake('microsoft') : null;
    const google = routes.includes('gmail-local') ? startFake('google') : null;
    const cas = join(work, 'fakes-ca.pem');
    writeFileSync(cas, [ews, microsoft, google].filter(Boolean).map((f) => f.state.ca_pem).join('\n'));
    const browser = standInBrowser(work, cas);
    const registration = join(work, 'google-client.json');
    const environment = { QUILLPOST_AUTOMATION_MAIL_CA: cas, QUILLPOST_AUTOMATION_BROWSER: browser.path };
    if (google) {
      writeFileSync(registration, google.state.registration);
      Object.assign(environment, {
        QUILLPOST_AUTOMATION_GOOGLE_REGISTRATION: registration,
        QUILLPOST_AUTOMATION_GOOGLE_ACCOUNTS: google.state.accounts_origin,
        QUILLPOST_AUTOMATION_GOOGLE_APIS: google.state.api_origin,
      });
    }
    if (microsoft) {
      Object.assign(environment, {
        QUILLPOST_AUTOMATION_MICROSOFT_CLIENT_ID: microsoft.state.client_id,
        QUILLPOST_AUTOMATION_MICROSOFT_IDENTITY: microsoft.state.identity_origin,
        QUILLPOST_AUTOMATION_MICROSOFT_GRAPH: microsoft.state.graph_url,
      });
    }
    // The sources filled before the accounts are added, so that their first synchronisation reads them.
    const subjectRaw = (i, name) => textMessage({ to: 'ada.lovelace@gmail.com', subject: `${name} ${i}`,
      messageId: `${name}-${i}-${tag}@example.org`,
      body: `The text of ${name} ${i}.\r\n${'A line of the message body, as a short mail has.\r\n'.repeat(20)}` });
    let ewsBulk;
    let ewsFloor;
    if (ews) {
      ewsBulk = (await ews.control('POST', '/folders', { mailbox: 'basic', name: `Bulk ${tag}` })).id;
      ewsFloor = (await ews.control('POST', '/folders', { mailbox: 'basic', name: `Floor ${tag}` })).id;
      for (let i = 0; i < fakeCount; i++) {
        await ews.control('POST', '/messages', { mailbox: 'basic', subject: `Bulk ${i}`, folder: ewsBulk });
        await ews.control('POST', '/messages', { mailbox: 'basic', subject: `Floor ${i}`, folder: ewsFloor });
      }
    }
    const ewsWithin = {};
    if (ews && routes.includes('ews-within')) {
      for (const name of ['Within', 'Within done', 'Floor within', 'Floor within done'])
        ewsWithin[name] = (await ews.control('POST', '/folders', { mailbox: 'basic', name: `${name} ${tag}` })).id;
      for (let i = 0; i < fakeCount; i++) {
        await ews.control('POST', '/messages', { mailbox: 'basic', subject: `Within ${i}`, folder: ewsWithin.Within });
        await ews.control('POST', '/messages', { mailbox: 'basic', subject: `Floor within ${i}`, folder: ewsWithin['Floor within'] });
      }
    }
    if (microsoft && routes.includes('graph-local'))
      for (let i = 0; i < fakeCount; i++) await microsoft.control('POST', '/messages', { subject: `Bulk ${i}` });
    if (microsoft && routes.includes('graph-within')) {
      // Each folder made by the fake with its first message; the targets keep one message of their own.
      for (let i = 0; i < fakeCount; i++) {
        await microsoft.control('POST', '/messages', { subject: `Within ${i}`, folder: `Within ${tag}` });
        await microsoft.control('POST', '/messages', { subject: `Floor within ${i}`, folder: `Floor within ${tag}` });
      }
      for (const name of ['Within done', 'Floor within done'])
        await microsoft.control('POST', '/messages', { subject: `Kept in ${name}`, folder: `${name} ${tag}` });
    }
    if (google) {
      for (let i = 0; i < fakeCount; i++)
        await google.control('POST', '/messages', { raw: subjectRaw(i, 'Bulk'), labels: ['INBOX'] });
    }

    window = await openProgram({ program, output: work, firstDisplay: 2700, environment: profileEnvironment(join(work, 'fakes'), keyring, environment) });
    const steps = windowRoutes(window);
    const local = (await steps.invoke('accounts.list', {})).find((a) => a.kind === 'Local').id;
    const accounts = {};
    if (google) {
      accounts.gmail = await addThroughBrowser(window, browser, { email: google.state.user.email, kind: 'Gmail',
        provider: 'google', discovered: true, answer: 'Google sign-in response received. Return to Quillpost.' })
        .catch(async (failure) => {
          console.log(`gmail: ${failure.message}`);
          return (await steps.invoke('accounts.list', {})).find((a) => a.kind === 'Gmail')?.id;
        });
    }
    if (microsoft) {
      accounts.graph = await addThroughBrowser(window, browser, { email: microsoft.state.user.mail, kind: 'MicrosoftGraph',
        provider: 'microsoft', discovered: false, answer: 'Microsoft sign-in response received. Return to Quillpost.' })
        .catch(async (failure) => {
          console.log(`graph: ${failure.message}`);
          return (await steps.invoke('accounts.list', {})).find((a) => a.kind === 'MicrosoftGraph')?.id;
        });
    }
    await window.toMain();
    if (ews) {
      accounts.ews = (await steps.invoke('accounts.setup', {
        settings: { kind: 'ExchangeEws', email: ews.state.basic_user, display_name: 'Lee', colour: '#3366cc',
          sync_window: 'All', endpoints: { ews_url: ews.state.basic_url } },
        credentials: { Password: { username: ews.state.basic_user, password: 'secret' } },
        attemptId: `kinds-ews-${tag}`, accountId: null, profileSelection: null,
      })).id;
    }
    // The folder's items as FindItem counts them, asked on a kept connection (a client started for each look would
    // see the end of a move of a few milliseconds far too late).
    const ewsAgent = new https.Agent({ keepAlive: true, maxSockets: 1 });
    const ewsCount = (folder) => new Promise((done, fail) => {
      const envelope = '<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
        + 'xmlns:t="http://schemas.microsoft.com/exchange/services/2006/types" '
        + 'xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages"><soap:Header>'
        + '<t:RequestServerVersion Version="Exchange2013_SP1"/></soap:Header><soap:Body>'
        + '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>'
        + '<m:IndexedPageItemView MaxEntriesReturned="1" Offset="0" BasePoint="Beginning"/>'
        + `<m:ParentFolderIds><t:FolderId Id="${folder}"/></m:ParentFolderIds></m:FindItem></soap:Body></soap:Envelope>`;
      const call = https.request(ews.state.basic_url, { method: 'POST', agent: ewsAgent, ca: readFileSync(cas, 'utf8'),
        headers: { 'content-type': 'text/xml; charset=utf-8',
          authorization: `Basic ${Buffer.from(`${ews.state.basic_user}:secret`).toString('base64')}` } }, (answer) => {
        let text = '';
        answer.on('data', (chunk) => (text += chunk));
        answer.on('end', () => {
          const found = /TotalItemsInView="(\d+)"/.exec(text);
          return found ? done(Number(found[1])) : fail(new Error(`FindItem: ${text.slice(0, 300)}`));
        });
      });
      call.on('error', fail);
      call.end(envelope);
    });
    // The fake lists only the folders that hold messages.
    const graphInbox = async () =>
      (await microsoft.control('GET', '/state')).folders.find((f) => f.name === 'Inbox')?.messages.length ?? 0;
    const gmailInbox = async () => (await google.control('GET', '/state')).messages.filter((m) => m.labels.includes('INBOX') && !m.labels.includes('TRASH')).length;

    // The fake's count of each kind of request, for the calls a route made from the drop on.
    const callsOf = async (name) => {
      if (name.startsWith('ews-')) return (await ews.control('GET', '/state')).basic.item_requests;
      if (name.startsWith('graph-')) return (await microsoft.control('GET', '/state')).requests;
      return (await google.control('GET', '/state')).requests;
    };
    // When the fake last took a message out of the source, in milliseconds since 1970: Exchange's DeleteItem, Microsoft
    // 365's move into Deleted Items (a route into Local Folders moves nothing else there). Gmail keeps no record.
    const removalRecord = (name) => {
      if (name === 'ews-local') return async () => (await ews.control('GET', '/state')).basic.last_removal_us / 1000;
      if (name === 'graph-local') return async () => (await microsoft.control('GET', '/state')).last_placement_us / 1000;
      return null;
    };
    const route = async (name, account, sourceOf, onServer, n, floorOf, extra) => {
      const source = await steps.folder(account, sourceOf, `the ${name} source`);
      const started = performance.now();
      await steps.synchronised(source.id, n, `the ${name} source`, 1800000);
      console.log(`${name}: first sync ${seconds(started).toFixed(1)} s`);
      const target = await steps.invoke('folders.create', { accountId: local, parentId: null, name: `${name} ${tag}` });
      await sleep(2000);
      const before = await callsOf(name);
      // The end: the later of the fake's own record of its last removal from the source, where it keeps one, and
      // the last look that found the target short (the target holds all by some moment after it), so that the
      // figure is not a look late. Without a record the watch's moment stands.
      let shortSeen = 0;
      const done = async () => {
        const held = await steps.total(target.id);
        if (held !== n) {
          shortSeen = Date.now();
          return false;
        }
        return (await onServer()) === 0;
      };
      const removedAt = removalRecord(name);
      const finished = removedAt
        ? async () => {
          const at = await removedAt();
          return at > 0 ? Math.max(at, shortSeen) : null;
        }
        : null;
      // Progress: what the target holds, and the fake's requests (a paced route reads for minutes before the
      // first message lands).
      const measured = await steps.timed(name, source.id, target.id, done,
        async () => `${await steps.total(target.id)} ${JSON.stringify(await callsOf(name))}`, 20, finished);
      const after = await callsOf(name);
      measured.calls = Object.fromEntries(Object.entries(after).map(([key, value]) => [key, value - (before[key] ?? 0)]));
      record(name, n, { ...measured, first_sync_s: seconds(started) - (measured.window_s ?? 0) }, await floorOf(),
        extra?.(measured) ?? {});
      await sleep(5000);
    };
    // A move within one account: from the drop until the target holds all and the source none.
    // When the fake last placed a message by a move or copy (its own record, in milliseconds since 1970).
    const placedAt = async (name) => (name.startsWith('ews-')
      ? (await ews.control('GET', '/state')).basic.last_placement_us
      : (await microsoft.control('GET', '/state')).last_placement_us) / 1000;
    const within = async (name, account, fromName, toName, counts, floorOf) => {
      const source = await steps.folder(account, (f) => f.name === fromName, `the ${name} source`);
      const target = await steps.folder(account, (f) => f.name === toName, `the ${name} target`);
      const [, kept] = await counts();
      await steps.synchronised(source.id, fakeCount, `the ${name} source`, 1800000);
      await sleep(2000);
      const before = await callsOf(name);
      const measured = await steps.timed(name, source.id, target.id, async () => {
        const [left, there] = await counts();
        return left === 0 && there === kept + fakeCount;
      }, async () => JSON.stringify(await counts()), 5, () => placedAt(name));
      const after = await callsOf(name);
      measured.calls = Object.fromEntries(Object.entries(after).map(([key, value]) => [key, value - (before[key] ?? 0)]));
      record(name, fakeCount, measured, await floorOf());
      await sleep(5000);
    };
    if (ews && routes.includes('ews-within')) {
      await within('ews-within', accounts.ews, `Within ${tag}`, `Within done ${tag}`,
        () => Promise.all([ewsCount(ewsWithin.Within), ewsCount(ewsWithin['Within done'])]),
        () => floor('ews-move', ews.state.basic_url, cas, ews.state.basic_user, ewsWithin['Floor within'], ewsWithin['Floor within done']));
    }
    if (microsoft && accounts.graph && routes.includes('graph-within')) {
      const graphFolder = async (name) => (await microsoft.control('GET', '/state')).folders.find((f) => f.name === name);
      await within('graph-within', accounts.graph, `Within ${tag}`, `Within done ${tag}`,
        async () => [(await graphFolder(`Within ${tag}`))?.messages.length ?? 0, (await graphFolder(`Within done ${tag}`))?.messages.length ?? 0],
        async () => {
          const { token } = await microsoft.control('POST', '/token');
          return floor('graph-move', microsoft.state.graph_url, cas, token, (await graphFolder(`Floor within ${tag}`)).id,
            (await graphFolder(`Floor within done ${tag}`)).id);
        });
    }
    if (ews && routes.includes('ews-local')) {
      await route('ews-local', accounts.ews, (f) => f.name === `Bulk ${tag}`, () => ewsCount(ewsBulk), fakeCount,
        () => floor('ews-fetch-delete', ews.state.basic_url, cas, ews.state.basic_user, ewsFloor));
    }
    if (microsoft && accounts.graph && routes.includes('graph-local')) {
      const seeded = await graphInbox();
      await route('graph-local', accounts.graph, (f) => f.role === 'inbox', graphInbox, seeded, async () => {
        for (let i = 0; i < seeded; i++) await microsoft.control('POST', '/messages', { subject: `Floor ${i}` });
        const { token } = await microsoft.control('POST', '/token');
        const inboxId = (await microsoft.control('GET', '/state')).folders.find((f) => f.name === 'Inbox').id;
        return floor('graph-fetch-delete', microsoft.state.graph_url, cas, token, inboxId);
      });
    }
    if (google && accounts.gmail) {
      const seeded = await gmailInbox();
      // The quota units of the same work as this program counts them (transport.cpp), at its 25 ms a unit: a
      // messages.get (20) of each, one batchModify (50) a thousand.
      const bound = ((seeded * 20 + 50 * Math.ceil(seeded / 1000)) * 25) / 1000;
      await route('gmail-local', accounts.gmail, (f) => f.role === 'inbox', gmailInbox, seeded, async () => {
        for (let i = 0; i < seeded; i++)
          await google.control('POST', '/messages', { raw: subjectRaw(i, 'Floor'), labels: ['INBOX'] });
        return floor('gmail-fetch-trash', google.state.api_origin, cas, 'ya29.fake-google-access-token', 'INBOX');
      }, (measured) => ({ pacing_bound_s: bound, rate_share_of_pacing_bound: measured.window_s ? bound / measured.window_s : null }));
    }
  }
} catch (failure) {
  console.log(`failed: ${failure.stack}`);
  process.exitCode = 1;
} finally {
  if (window) await window.end().catch(() => {});
  for (const [binary, state] of fakesStarted.reverse()) {
    try {
      execFileSync(binary, ['stop', state], { stdio: 'ignore' });
    } catch {}
  }
  peers.stopAll();
  console.log(JSON.stringify({ load: load(), ...results }, null, 2));
}
