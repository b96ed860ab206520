// Moves between accounts of other kinds cut short by a kill or a quit, through the real window with the passwords in
// gnome-keyring on a private bus: from a folder of an account of the maker's service (the JMAP component's Cyrus)
// into Local Folders and from there back into a folder of that account, from it into a folder of an IMAP account
// (the IMAP component's Dovecot), and into Local Folders from a folder of an Exchange mailbox (the core component's
// fake Exchange, signed in with a password) and of a Microsoft 365 mailbox (the fake Microsoft 365, signed in
// through a stand-in browser); and within one account, from a folder of the JMAP account and of the Exchange mailbox
// into another of the same, whose server moves the messages itself (the call may go out before the jobs are stored:
// after a stop the program's list of both folders must come to agree with the server's, each message once, and a
// stored move must be done). The sources are filled before the accounts are added; each move is Ctrl+A in the
// source and a drag onto the target in the folder pane. A route's first move runs to its end and is timed from the
// drop; the next is cut short by SIGKILL and the third by quitting from the window, each at a moment drawn within
// that time. After the next start every move is done and none failed within twice that time and a second (timed
// from the main window), each message is once at the target (read by another client, or in Local Folders' list),
// none is left at the source, and an Exchange or Microsoft 365 source took each message at most once into its
// Deleted Items.
// Usage: node kinds-quit.mjs <program> <output folder> <imap peer folder> <Cyrus peer script> <fake Exchange program>
//                            <fake Microsoft 365 program> <keyring peer script>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addThroughBrowser, moveSteps, openProgram, standInBrowser } from './browser-sign-in.mjs';
import { addImapAccount, profileEnvironment, scriptArguments, sleep, timedWaitFor, waitFor } from './driver.mjs';
import { imapClient, mailboxCount, mailboxMessageIds, peerScripts, startMailPeers, textMessage, wakeCyrusHttp } from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, cyrusPeer, ewsFake, microsoftFake, keyringPeer],
} = scriptArguments('kinds-quit.mjs', 'imap peer folder', 'Cyrus peer script', 'fake Exchange program',
  'fake Microsoft 365 program', 'keyring peer script');

const started = Date.now();
const tag = `k${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-kinds-quit-'));
const peers = peerScripts(work);
const size = Number(process.env.QUILLPOST_KINDS_QUIT_SIZE ?? 300);
const stops = [null, 'kill', 'quit'];
// QUILLPOST_KINDS_QUIT_ROUTES: only these routes (JL, LJ, JI, JW, EL, GL, EW), for a look at one of them; LJ moves back what
// JL moved, so it runs only beside JL.
const only = process.env.QUILLPOST_KINDS_QUIT_ROUTES?.split(',');
const sam = 'sam@send.test';
const alice = 'alice@example.test';
const fakesStarted = [];
let window = null;

// A fake of the core component's, started on a state file of its own; its state and its control over HTTPS.
const startFake = (binary, name, ca) => {
  const state = join(work, `fake-${name}.json`);
  execFileSync(binary, ['start', state], { stdio: 'ignore' });
  fakesStarted.push([binary, state]);
  const parsed = JSON.parse(readFileSync(state, 'utf8'));
  writeFileSync(ca, parsed.ca_pem);
  const control = (method, path, body) =>
    JSON.parse(execFileSync('curl', ['-sf', '--cacert', ca, '-X', method, '-H', 'Content-Type: application/json',
      ...(body === undefined ? [] : ['--data-binary', JSON.stringify(body)]), `${parsed.control_origin}${path}`],
    { encoding: 'utf8' }));
  return { state: parsed, control };
};

// The steps of a move on an open program (openProgram's window): the folders, Ctrl+A and the drop, the moves' jobs.
const steps = (w) => {
  const { invoke, folderOf, total, chooseAll, drop } = moveSteps(w);
  const folder = (account, test, what) => waitFor(`${what} in the pane`, () => folderOf(account, test), 120000, 250);
  const subjects = async (id) =>
    (await invoke('messages.page', { query: { folder_id: id, limit: size + 50 }, cursor: null })).rows.map((row) => row.subject);
  const moveAll = async (fromId, toId) => {
    await chooseAll(fromId);
    const { dropped, answer } = await drop(toId);
    assert.deepEqual(answer, { over: true, drop: true });
    return dropped;
  };
  const moves = async () => (await invoke('jobs.list', {})).filter((job) => job.kind === 'MoveMessages');
  return { invoke, folder, total, subjects, moveAll, moves };
};

// A request of another client of the Exchange fake's Basic mailbox (SOAP, Basic sign-in): its answer, checked.
const ewsCall = (ews, ca, body) => {
  const envelope = '<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
    + 'xmlns:t="http://schemas.microsoft.com/exchange/services/2006/types" '
    + 'xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages"><soap:Header>'
    + `<t:RequestServerVersion Version="Exchange2013_SP1"/></soap:Header><soap:Body>${body}</soap:Body></soap:Envelope>`;
  const answer = execFileSync('curl', ['-sf', '--cacert', ca, '-u', `${ews.state.basic_user}:secret`,
    '-H', 'Content-Type: text/xml; charset=utf-8', '--data-binary', envelope, ews.state.basic_url], { encoding: 'utf8' });
  assert.match(answer, /ResponseClass="Success"/, answer.slice(0, 800));
  return answer;
};
// The subjects of a folder's items, as FindItem lists them.
const ewsSubjects = (ews, ca, folderId) =>
  [...ewsCall(ews, ca, '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>Default</t:BaseShape></m:ItemShape>'
    + '<m:IndexedPageItemView MaxEntriesReturned="100000" Offset="0" BasePoint="Beginning"/>'
    + `<m:ParentFolderIds><t:FolderId Id="${folderId}"/></m:ParentFolderIds></m:FindItem>`)
    .matchAll(/<t:Subject>([^<]*)<\/t:Subject>/g)].map((found) => found[1]);
// The id of the mailbox's folder of that name, as FindFolder lists them.
const ewsFolderId = (ews, ca, name) => {
  const listed = ewsCall(ews, ca, '<m:FindFolder Traversal="Deep"><m:FolderShape><t:BaseShape>Default</t:BaseShape>'
    + '</m:FolderShape><m:IndexedPageFolderView MaxEntriesReturned="1000" Offset="0" BasePoint="Beginning"/>'
    + '<m:ParentFolderIds><t:DistinguishedFolderId Id="msgfolderroot"/></m:ParentFolderIds></m:FindFolder>');
  const found = [...listed.matchAll(/<t:FolderId Id="([^"]*)"[^>]*\/>(?:(?!<t:FolderId).)*?<t:DisplayName>([^<]*)<\/t:DisplayName>/gs)]
    .find((each) => each[2] === name);
  assert.ok(found, `no folder "${name}" on the Exchange fake`);
  return found[1];
};

try {
  const { dovecot, keyring, smtp } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const cyrus = peers.start('cyrus', cyrusPeer);
  wakeCyrusHttp(cyrus);
  const cyrusPort = Number(cyrus.IMAP_PORT);
  const dovecotPort = Number(dovecot.IMAP_PORT);
  const ewsCa = join(work, 'ews-ca.pem');
  const microsoftCa = join(work, 'microsoft-ca.pem');
  const ews = startFake(ewsFake, 'ews', ewsCa);
  const microsoft = startFake(microsoftFake, 'microsoft', microsoftCa);
  const mailCas = join(work, 'mail-ca.pem');
  writeFileSync(mailCas, [dovecot.CA_PEM, cyrus.CA_PEM].map((pem) => readFileSync(pem, 'utf8')).join('\n'));
  const fakeCas = join(work, 'fakes-ca.pem');
  writeFileSync(fakeCas, [ews.state.ca_pem, microsoft.state.ca_pem].join('\n'));

  // Every route's sources filled and targets made before the accounts are added, so that the first
  // synchronisation lists them: one of each for the move without a stop, the kill and the quit.
  const box = (route, stop) => `${route}-${stop ?? 'whole'}`;
  const messageIds = (route, stop) => Array.from({ length: size }, (_, i) => `${box(route, stop)}-${i}-${tag}@example.org`);
  imapClient(cyrusPort, sam, `import sys
for name in sys.argv[3:]:
    assert m.create('"' + name + '"')[0] == 'OK' and m.subscribe('"' + name + '"')[0] == 'OK'`,
  ...stops.flatMap((stop) => [box('JL', stop), box('LJ', stop), box('JI', stop), box('JW', stop), `${box('JW', stop)}-to`]));
  imapClient(dovecotPort, alice, `import sys
for name in sys.argv[3:]:
    assert m.create('"' + name + '"')[0] == 'OK' and m.subscribe('"' + name + '"')[0] == 'OK'`,
  ...stops.map((stop) => box('JI', stop)));
  // Each message made as textMessage makes it, its subject "<box> <i>" and its Message-ID "<box>-<i>-<tag>".
  const sample = textMessage({ to: sam, subject: 'SUBJECT', messageId: 'MESSAGEID' });
  for (const route of ['JL', 'JI', 'JW'])
    for (const stop of stops) {
      imapClient(cyrusPort, sam, `import sys
for i in range(int(sys.argv[4])):
    text = sys.argv[6].replace('SUBJECT', '%s %d' % (sys.argv[3], i)).replace('MESSAGEID', '%s-%d-%s@example.org' % (sys.argv[3], i, sys.argv[5]))
    assert m.append('"' + sys.argv[3] + '"', None, None, text.encode())[0] == 'OK'`, box(route, stop), String(size), tag, sample);
      assert.equal(mailboxCount(cyrusPort, sam, box(route, stop)), size);
    }
  const ewsFolders = {};
  for (const stop of stops) {
    ewsFolders[box('EL', stop)] = ews.control('POST', '/folders', { mailbox: 'basic', name: box('EL', stop) }).id;
    ewsFolders[box('EW', stop)] = ews.control('POST', '/folders', { mailbox: 'basic', name: box('EW', stop) }).id;
    ewsFolders[`${box('EW', stop)}-to`] = ews.control('POST', '/folders', { mailbox: 'basic', name: `${box('EW', stop)}-to` }).id;
    for (let i = 0; i < size; i++) {
      ews.control('POST', '/messages', { mailbox: 'basic', subject: `${box('EL', stop)} ${i}`, folder: ewsFolders[box('EL', stop)] });
      ews.control('POST', '/messages', { mailbox: 'basic', subject: `${box('EW', stop)} ${i}`, folder: ewsFolders[box('EW', stop)] });
      microsoft.control('POST', '/messages', { subject: `${box('GL', stop)} ${i}`, folder: box('GL', stop) });
    }
  }
  const graphFolder = (name) => microsoft.control('GET', '/state').folders.find((f) => f.name === name)?.messages ?? [];

  // The program on a profile, its move steps and the time its main window came up.
  const open = async (profile, environment) => {
    const opened = Date.now();
    window = await openProgram({ program, output, firstDisplay: 5700, environment: profileEnvironment(profile, keyring, environment) });
    return { w: window, s: steps(window), shown: Date.now(), opened };
  };
  const figures = [];
  // The routes of one profile, each without a stop, killed and quit. `route` answers the source and target folders
  // of a stop, what the source and the target hold of the round's messages on their servers (or in Local Folders'
  // list) and what the target should hold.
  const runRoutes = async (profile, environment, routes) => {
    let run = await open(profile, environment);
    const prepared = await routes.setUp(run);
    for (const route of routes.list.filter((each) => !only || only.includes(each.code))) {
      let whole = null;
      for (const stop of stops) {
        const { from, to, sourceHolds, targetHolds, wanted, deleted, within } = await route.round(run, stop, prepared);
        let seen;
        await timedWaitFor(`${route.name} ${stop ?? 'whole'}: the source synchronised`,
          async () => (seen = await run.s.total(from.id)) === size, 240000).catch((failure) => {
          throw new Error(`${failure.message} (it lists ${seen})`);
        }).catch(async (failure) => {
          console.log(JSON.stringify(await run.s.invoke('accounts.list', {})));
          console.log(JSON.stringify((await run.s.invoke('folders.tree', {})).map((n) => [n.folder.name, n.folder.counts, n.children.map((c) => [c.folder.name, c.folder.counts])])));
          throw failure;
        });
        const before = new Set((await run.s.moves()).map((job) => job.id));
        const ours = async (s) => (await s.moves()).filter((job) => !before.has(job.id));
        // Within one account, the program lists the two folders as the server holds them, never the messages twice.
        const listedAsServer = async (s) => !within || ((await s.total(from.id)) === 0 && (await s.total(to.id)) === size);
        const finished = async (s) => {
          const listed = await ours(s);
          return listed.length > 0 && listed.every((job) => job.state === 'done')
            && (await sourceHolds(s)) === 0 && (await targetHolds(s)).length === size && (await listedAsServer(s));
        };
        // The program stopped `after` ms after the drop, by a kill or from its window, and started again.
        const stopAndStart = async (dropped, after) => {
          await sleep(after);
          const at = Date.now() - dropped;
          if (stop === 'kill') await run.w.kill();
          else await run.w.end();
          window = null;
          console.log(`${route.name}: ${stop} ${at} ms after the drop`);
          run = await open(profile, environment);
        };
        const dropped = await run.s.moveAll(from.id, to.id);
        let undone = false;
        if (stop && within) {
          // A kill or a quit at once after the drop, as the jobs are written: the call may have reached the server
          // before they were stored, or not at all (a kill before the write ended leaves the move undone, or done in
          // part where it came between two of the call's requests).
          await stopAndStart(dropped, Math.floor(20 * Math.random()));
          // Its jobs done, or none stored, and both folders listed as the server holds them, each message once.
          let held = {};
          const asServer = async () => {
            const jobs = await ours(run.s);
            const target = await targetHolds(run.s);
            held = { jobs: jobs.map((job) => [job.state, job.progress]), source: await sourceHolds(run.s),
              target: target.length, twice: target.length - new Set(target).size,
              listed: [await run.s.total(from.id), await run.s.total(to.id)] };
            return jobs.every((job) => job.state === 'done') && held.twice === 0 && held.source + held.target === size
              && held.listed[0] === held.source && held.listed[1] === held.target && (jobs.length === 0 || held.source === 0);
          };
          await timedWaitFor(`${route.name}: the folders as the server holds them after the ${stop}`, asServer, 120000)
            .catch((failure) => {
              throw new Error(`${failure.message}: ${JSON.stringify(held)}`);
            });
          undone = held.source > 0;
          if (undone) console.log(`${route.name}: the ${stop} left ${held.source} of ${size} unmoved, no move stored`);
          const resumed = Date.now();
          figures.push({ route: route.name, stop, start: resumed - run.opened, window: resumed - run.shown, whole });
          assert.ok(resumed - run.shown <= 2 * whole + 1000,
            `${route.name}: settled in ${resumed - run.shown} ms, over twice ${whole} ms and 1 s`);
        } else if (!stop) {
          await timedWaitFor(`${route.name}: the move without a stop`, () => finished(run.s), 300000);
          whole = Date.now() - dropped;
          console.log(`${route.name}: ${size} moved without a stop in ${whole} ms from the drop`);
        } else {
          await stopAndStart(dropped, Math.floor(whole * (0.1 + 0.8 * Math.random())));
          await timedWaitFor(`${route.name}: every move done after the ${stop}`, () => finished(run.s), 300000);
          const resumed = Date.now();
          figures.push({ route: route.name, stop, start: resumed - run.opened, window: resumed - run.shown, whole });
          console.log(`${route.name}: resumed in ${resumed - run.shown} ms from the main window (${resumed - run.opened} ms `
            + `from the start), against ${whole} ms without a stop`);
          const details = await Promise.all((await ours(run.s)).map((job) => run.s.invoke('jobs.get', { id: job.id })));
          const said = JSON.stringify(details.map((detail) => [detail.job.progress, detail.items_failed]));
          assert.equal(details.reduce((sum, detail) => sum + detail.job.progress.total, 0), size, said);
          for (const detail of details) {
            assert.equal(detail.job.progress.done, detail.job.progress.total, said);
            assert.deepEqual(detail.items_failed, [], said);
          }
          // The program's own start is no part of the move: the time is counted from its main window, with a second
          // for a busy machine.
          assert.ok(resumed - run.shown <= 2 * whole + 1000,
            `${route.name}: resumed in ${resumed - run.shown} ms, over twice ${whole} ms and 1 s`);
        }
        // Each message once where it was moved to, none left where it was (or, for a move the stop left undone,
        // each where the server holds it, as checked above).
        if (undone) {
          const target = await targetHolds(run.s);
          assert.ok(target.every((each) => wanted.includes(each)), `${route.name} ${stop}: a message not of the move`);
        } else {
          assert.deepEqual([...(await targetHolds(run.s))].sort(), [...wanted].sort(), `${route.name} ${stop}: each message once`);
          assert.equal(await sourceHolds(run.s), 0);
        }
        if (deleted) {
          const trashed = deleted().filter((subject) => subject.startsWith(`${box(route.code, stop)} `));
          assert.equal(new Set(trashed).size, trashed.length, `${route.name} ${stop}: a message twice in Deleted Items`);
        }
        console.log(`${route.name} ${stop ?? 'whole'}: ${size} moved, each once`);
      }
    }
    await run.w.end();
    window = null;
  };

  const subjectsOf = (code, stop) => Array.from({ length: size }, (_, i) => `${box(code, stop)} ${i}`);
  const ofRound = (code, stop) => (list) => list.filter((entry) => entry.startsWith(`${box(code, stop)} `));
  // Cyrus and Dovecot: JMAP → Local Folders, back into JMAP, JMAP → IMAP.
  await runRoutes(join(work, 'servers'), { QUILLPOST_AUTOMATION_MAIL_CA: mailCas }, {
    setUp: async ({ s }) => {
      const jmap = (await s.invoke('accounts.setup', {
        settings: { kind: 'Ruzuvir', email: sam, display_name: 'Sam', colour: '#3366cc', sync_window: 'All',
          endpoints: { jmap_session_url: `https://localhost:${cyrus.HTTPS_PORT}/jmap/` } },
        credentials: { Password: { username: sam, password: 'secret' } },
        attemptId: `jmap-${tag}`, accountId: null, profileSelection: null,
      })).id;
      const imap = await addImapAccount(s.invoke, { email: alice, dovecot, smtp, attemptId: `imap-${tag}` });
      const local = (await s.invoke('accounts.list', {})).find((a) => a.kind === 'Local').id;
      const kept = {};
      for (const stop of stops)
        kept[stop] = await s.invoke('folders.create', { accountId: local, parentId: null, name: `${box('JL', stop)} ${tag}` });
      return { jmap, imap, kept };
    },
    list: [
      { name: 'JMAP → Local Folders', code: 'JL', round: async ({ s }, stop, { jmap, kept }) => ({
        from: await s.folder(jmap, (f) => f.name === box('JL', stop), box('JL', stop)),
        to: kept[stop],
        sourceHolds: async () => mailboxCount(cyrusPort, sam, box('JL', stop)),
        targetHolds: async (t) => ofRound('JL', stop)(await t.subjects(kept[stop].id)),
        wanted: subjectsOf('JL', stop),
      }) },
      { name: 'Local Folders → JMAP', code: 'LJ', round: async ({ s }, stop, { jmap, kept }) => ({
        from: kept[stop],
        to: await s.folder(jmap, (f) => f.name === box('LJ', stop), box('LJ', stop)),
        sourceHolds: async (t) => ofRound('JL', stop)(await t.subjects(kept[stop].id)).length,
        targetHolds: async () => mailboxMessageIds(cyrusPort, sam, box('LJ', stop)),
        wanted: messageIds('JL', stop),
      }) },
      { name: 'JMAP → IMAP', code: 'JI', round: async ({ s }, stop, { jmap, imap }) => ({
        from: await s.folder(jmap, (f) => f.name === box('JI', stop), box('JI', stop)),
        to: await s.folder(imap, (f) => f.name === box('JI', stop), box('JI', stop)),
        sourceHolds: async () => mailboxCount(cyrusPort, sam, box('JI', stop)),
        targetHolds: async () => mailboxMessageIds(dovecotPort, alice, box('JI', stop)),
        wanted: messageIds('JI', stop),
      }) },
      { name: 'within one JMAP account', code: 'JW', round: async ({ s }, stop, { jmap }) => ({
        from: await s.folder(jmap, (f) => f.name === box('JW', stop), box('JW', stop)),
        to: await s.folder(jmap, (f) => f.name === `${box('JW', stop)}-to`, `${box('JW', stop)}-to`),
        sourceHolds: async () => mailboxCount(cyrusPort, sam, box('JW', stop)),
        targetHolds: async () => mailboxMessageIds(cyrusPort, sam, `${box('JW', stop)}-to`),
        wanted: messageIds('JW', stop),
        within: true,
      }) },
    ],
  });

  // The fakes: Exchange and Microsoft 365 → Local Folders.
  const browser = standInBrowser(work, fakeCas);
  await runRoutes(join(work, 'fakes'), {
    QUILLPOST_AUTOMATION_MAIL_CA: fakeCas,
    QUILLPOST_AUTOMATION_BROWSER: browser.path,
    QUILLPOST_AUTOMATION_MICROSOFT_CLIENT_ID: microsoft.state.client_id,
    QUILLPOST_AUTOMATION_MICROSOFT_IDENTITY: microsoft.state.identity_origin,
    QUILLPOST_AUTOMATION_MICROSOFT_GRAPH: microsoft.state.graph_url,
  }, {
    setUp: async ({ w, s }) => {
      const graph = await addThroughBrowser(w, browser, { email: microsoft.state.user.mail, kind: 'MicrosoftGraph',
        provider: 'microsoft', discovered: false, answer: 'Microsoft sign-in response received. Return to Quillpost.' });
      await w.toMain();
      const exchange = (await s.invoke('accounts.setup', {
        settings: { kind: 'ExchangeEws', email: ews.state.basic_user, display_name: 'Lee', colour: '#3366cc',
          sync_window: 'All', endpoints: { ews_url: ews.state.basic_url } },
        credentials: { Password: { username: ews.state.basic_user, password: 'secret' } },
        attemptId: `ews-${tag}`, accountId: null, profileSelection: null,
      })).id;
      const local = (await s.invoke('accounts.list', {})).find((a) => a.kind === 'Local').id;
      const kept = {};
      for (const code of ['EL', 'GL'])
        for (const stop of stops)
          kept[box(code, stop)] = await s.invoke('folders.create', { accountId: local, parentId: null, name: `${box(code, stop)} ${tag}` });
      return { graph, exchange, kept };
    },
    list: [
      { name: 'Exchange → Local Folders', code: 'EL', round: async ({ s }, stop, { exchange, kept }) => ({
        from: await s.folder(exchange, (f) => f.name === box('EL', stop), box('EL', stop)),
        to: kept[box('EL', stop)],
        sourceHolds: async () => ewsSubjects(ews, ewsCa, ewsFolders[box('EL', stop)]).length,
        targetHolds: async (t) => ofRound('EL', stop)(await t.subjects(kept[box('EL', stop)].id)),
        wanted: subjectsOf('EL', stop),
        deleted: () => ewsSubjects(ews, ewsCa, ewsFolderId(ews, ewsCa, 'Deleted Items')),
      }) },
      { name: 'Microsoft 365 → Local Folders', code: 'GL', round: async ({ s }, stop, { graph, kept }) => ({
        from: await s.folder(graph, (f) => f.name === box('GL', stop), box('GL', stop)),
        to: kept[box('GL', stop)],
        sourceHolds: async () => graphFolder(box('GL', stop)).length,
        targetHolds: async (t) => ofRound('GL', stop)(await t.subjects(kept[box('GL', stop)].id)),
        wanted: subjectsOf('GL', stop),
        deleted: () => graphFolder('Deleted Items').map((message) => message.subject),
      }) },
      { name: 'within one Exchange mailbox', code: 'EW', round: async ({ s }, stop, { exchange }) => ({
        from: await s.folder(exchange, (f) => f.name === box('EW', stop), box('EW', stop)),
        to: await s.folder(exchange, (f) => f.name === `${box('EW', stop)}-to`, `${box('EW', stop)}-to`),
        sourceHolds: async () => ewsSubjects(ews, ewsCa, ewsFolders[box('EW', stop)]).length,
        targetHolds: async () => ofRound('EW', stop)(ewsSubjects(ews, ewsCa, ewsFolders[`${box('EW', stop)}-to`])),
        wanted: subjectsOf('EW', stop),
        within: true,
      }) },
    ],
  });
  console.log(`kinds-quit: resumes (load ${readFileSync('/proc/loadavg', 'utf8').trim()}): ${JSON.stringify(figures)}`);
  console.log(`kinds-quit: every step passed in ${Math.round((Date.now() - started) / 1000)} s`);
} catch (failure) {
  console.error(failure);
  if (window) await window.describeWindows?.().catch(() => {});
  process.exitCode = 1;
} finally {
  if (window) await window.end().catch(() => {});
  for (const [binary, state] of fakesStarted.reverse()) {
    try {
      execFileSync(binary, ['stop', state], { stdio: 'ignore' });
    } catch {}
  }
  peers.stopAll();
  if (process.exitCode !== 1) rmSync(work, { recursive: true, force: true });
}
