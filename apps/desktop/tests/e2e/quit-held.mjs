// One account's silent server holds up no other account's work, and the program ends within seconds whatever its
// servers hold, leaving its unfinished work for the next start. One profile with an IMAP account (the IMAP
// component's Dovecot), an account of the maker's service (the JMAP component's Cyrus), a CalDAV account (the DAV
// component's Radicale) and an Exchange account (the core component's fake Exchange, a program of its own), each up
// to date, then:
// - the fake Exchange paused with SIGSTOP: two moves inside the Exchange account and a move of 5 from the IMAP Inbox
//   into the Exchange Inbox wait for it, the second saying in the Jobs window that it waits for the first, while a
//   move of 100 from the IMAP Inbox into the JMAP Inbox queued after them is done at once (the move into Exchange
//   holds the IMAP account only for its own calls on the IMAP server);
// - every server and its front paused so that each holds every answer, a second move of 100 from the IMAP Inbox
//   into the JMAP Inbox queued and every account asked to synchronise: the program quit from its window ends by
//   itself with status 0 within a few seconds;
// - started again on the same profile with the servers still silent, the move is stored as it was (queued or running,
//   nothing failed, nothing done), and SIGTERM ends the program with status 0 within a few seconds;
// - started once more with the servers answering again, every move finishes: 200 in the JMAP Inbox, 100 left in the
//   IMAP Inbox but the 5 moved into the Exchange Inbox, the two Exchange messages in the Exchange folder they were
//   moved to; the item whose import the quit cut short is looked for at Cyrus and settled, none failed.
// Usage: node quit-held.mjs <program> <output folder> <IMAP peer folder> <Cyrus peer script> <DAV peer script>
//                           <fake Exchange program> <keyring peer script>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  endSession,
  killProgram,
  profileEnvironment,
  programExit,
  scriptArguments,
  sleep,
  request,
  startSession,
  timedWaitFor,
  waitFor,
  windowSteps,
} from './driver.mjs';
import {
  fillMaildir,
  imapClient,
  peerScripts,
  pidIn,
  processTree,
  signal,
  textMessage,
  wakeCyrusHttp,
} from './peers.mjs';

const {
  program,
  operands: [mailPeerDir, cyrusPeer, davPeer, ewsFake, keyringPeer],
} = scriptArguments(
  'quit-held.mjs',
  'IMAP peer folder',
  'Cyrus peer script',
  'DAV peer script',
  'fake Exchange program',
  'keyring peer script',
);

// A quit the servers cannot hold up ends well within this.
const kQuitBound = 8000;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-quit-held-'));
const peers = peerScripts(work);
const ewsState = join(work, 'fake-ews.json');
let held = [];
let open = null;


try {
  const dovecot = peers.start('dovecot', join(mailPeerDir, 'dovecot-peer.sh'));
  const smtp = peers.start('smtp', join(mailPeerDir, 'smtp-peer.sh'), peers.state('dovecot'));
  const cyrus = peers.start('cyrus', cyrusPeer);
  const dav = peers.start('dav', davPeer);
  const keyring = peers.start('keyring', keyringPeer);
  execFileSync(ewsFake, ['start', ewsState], { stdio: 'ignore' });
  const ews = JSON.parse(readFileSync(ewsState, 'utf8'));
  const ewsCa = join(work, 'ews-ca.pem');
  writeFileSync(ewsCa, ews.ca_pem);
  // A folder of the Exchange user's, which the moves inside the account go to.
  execFileSync(
    'curl',
    ['-sf', '--cacert', ewsCa, '-X', 'POST', '-H', 'Content-Type: application/json', '--data-binary',
     JSON.stringify({ mailbox: 'basic', name: 'Held' }), `${ews.control_origin}/folders`],
    { encoding: 'utf8' },
  );
  const cas = join(work, 'peers-ca.pem');
  writeFileSync(
    cas,
    [...[dovecot.CA_PEM, cyrus.CA_PEM, dav.DAV_CA_PEM].map((pem) => readFileSync(pem, 'utf8')), ews.ca_pem].join('\n'),
  );
  wakeCyrusHttp(cyrus);
  const servers = () => [
    ...processTree(pidIn(join(dovecot.DIR, 'run', 'master.pid'))),
    ...processTree(pidIn(join(cyrus.DIR, 'run', 'master.pid'))),
    ...processTree(pidIn(join(cyrus.DIR, 'run', 'relay.pid'))),
    ...processTree(pidIn(join(dav.DAV_DIR, 'radicale.pid'))),
    ...processTree(pidIn(join(dav.DAV_DIR, 'nginx.pid'))),
    ...processTree(ews.pid),
  ];
  const holdServers = () => {
    held = [...new Set([...held, ...servers()])];
    signal(held, 'SIGSTOP');
  };
  const answerAgain = () => {
    signal(held, 'SIGCONT');
    held = [];
  };
  const moved = 100;
  // The first login makes alice's Maildir, which then takes the messages as the server's delivery leaves them.
  imapClient(Number(dovecot.IMAP_PORT), 'alice@example.test', "assert m.select('INBOX')[0] == 'OK'");
  fillMaildir(dovecot.DIR, 'alice', null, 3 * moved, (i) =>
    textMessage({ to: 'alice@example.test', subject: `Held ${i}`, messageId: `held-${i}-${process.pid}@example.org` }),
  );

  const profile = join(work, 'profile');
  const start = async (display) => {
    const handle = {};
    const started = await startSession({
      program,
      environment: profileEnvironment(profile, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: cas }),
      firstDisplay: display,
      screen: '1280x1024x24',
      onStart: (base, id) => {
        handle.base = base;
        handle.session = id;
      },
    });
    open = handle;
    const { runAsync, run } = started;
    const invoke = async (command, args = {}) => {
      const answer = await runAsync(
        `const done = arguments[arguments.length - 1];
         window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(
           (value) => done({ok: true, value}), (error) => done({ok: false, message: error.message}));`,
        [command, args],
      );
      assert.equal(answer.ok, true, `${command}: ${answer.message}`);
      return answer.value;
    };
    await waitFor('the main window', () => run("return document.querySelector('button.mail-new') !== null;"), 60000);
    return { ...handle, started, invoke };
  };
  // Ends the open program, its window closed, and answers how long it took to end by itself with status 0.
  const quitFromWindow = async () => {
    const { base, session } = open;
    open = null;
    const from = Date.now();
    const failedBefore = process.exitCode;
    await endSession(base, session);
    assert.equal(process.exitCode, failedBefore, 'the program ended with status 0');
    return Date.now() - from;
  };
  // The same after SIGTERM.
  const terminate = async () => {
    const { base, session } = open;
    open = null;
    const from = Date.now();
    killProgram(session, 'SIGTERM');
    const status = await programExit(session, 60000);
    const took = Date.now() - from;
    await endSession(base, session);
    assert.equal(status, 0, 'the program ended with status 0 after SIGTERM');
    return took;
  };
  const folderOf = async (invoke, account, chosen) => {
    const tree = await invoke('folders.tree', { accountId: account });
    const folders = [];
    const walk = (nodes) => nodes.forEach((node) => (folders.push(node.folder), walk(node.children)));
    walk(tree);
    return folders.find(chosen);
  };
  const inbox = (invoke, account) => folderOf(invoke, account, (folder) => folder.role === 'inbox');
  const moves = async (invoke, ids = null) =>
    (await invoke('jobs.list', {})).filter((job) => job.kind === 'MoveMessages' && (!ids || ids.includes(job.id)));
  const firstRows = async (invoke, folder, limit) =>
    (await invoke('messages.page', { query: { folder_id: folder.id, limit }, cursor: null })).rows;

  // ---- Four account kinds in one profile, up to date ----
  const first = await start(5300);
  const setup = async (settings, username) =>
    (
      await first.invoke('accounts.setup', {
        settings: { colour: '#3366cc', sync_window: 'All', ...settings },
        credentials: { Password: { username, password: 'secret' } },
        attemptId: `quit-held-${settings.kind}-${process.pid}`,
        accountId: null,
        profileSelection: null,
      })
    ).id;
  const imap = await setup(
    {
      kind: 'Imap',
      email: 'alice@example.test',
      display_name: 'Alice',
      endpoints: { imap_url: `imaps://localhost:${dovecot.IMAPS_PORT}`, smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}` },
    },
    'alice@example.test',
  );
  const jmap = await setup(
    {
      kind: 'Ruzuvir',
      email: 'sam@send.test',
      display_name: 'Sam',
      endpoints: { jmap_session_url: `https://localhost:${cyrus.HTTPS_PORT}/jmap/` },
    },
    'sam@send.test',
  );
  const exchange = await setup(
    { kind: 'ExchangeEws', email: ews.basic_user, display_name: 'Lee', endpoints: { ews_url: ews.basic_url } },
    ews.basic_user,
  );
  const calDav = (
    await first.invoke('accounts.add', {
      settings: {
        kind: 'CalDav',
        email: 'alice@example.test',
        display_name: 'Radicale',
        colour: '#336699',
        sync_window: 'All',
        endpoints: { caldav_url: `https://127.0.0.1:${dav.RADICALE_PORT}/` },
      },
      credentials: { Password: { username: 'alice', password: 'secret' } },
      profileSelection: null,
    })
  ).id;
  const accounts = [imap, jmap, exchange, calDav];
  await timedWaitFor(
    'the four accounts up to date, the IMAP Inbox listed',
    async () => {
      const statuses = await first.invoke('sync.status');
      const idle = accounts.every((id) => statuses.some((s) => s.account_id === id && s.state === 'idle'));
      return (
        idle &&
        (await inbox(first.invoke, imap))?.counts.total === 3 * moved &&
        (await folderOf(first.invoke, exchange, (folder) => folder.name === 'Held')) !== undefined
      );
    },
    180000,
  );
  const source = await inbox(first.invoke, imap);
  const target = await inbox(first.invoke, jmap);
  const exchangeInbox = await inbox(first.invoke, exchange);
  const exchangeHeld = await folderOf(first.invoke, exchange, (folder) => folder.name === 'Held');

  // ---- The Exchange server silent: its moves wait for it alone ----
  const exchangeRows = await firstRows(first.invoke, exchangeInbox, 10);
  assert.equal(exchangeRows.length, 2, 'the two messages of the Exchange Inbox');
  held = processTree(ews.pid);
  signal(held, 'SIGSTOP');
  const exchangeMoves = [];
  for (const row of exchangeRows) {
    const jobs = await first.invoke('messages.move', { ids: [row.id], targetFolderId: exchangeHeld.id });
    exchangeMoves.push(...jobs.map((job) => job.id));
    await sleep(500);
  }
  const intoExchange = 5;
  const imapRows = await firstRows(first.invoke, source, moved + intoExchange);
  const exchangeBound = imapRows.slice(0, intoExchange).map((row) => row.id);
  const toExchange = (
    await first.invoke('messages.move', { ids: exchangeBound, targetFolderId: exchangeInbox.id })
  ).map((job) => job.id);
  // Its run takes the permits of both its accounts and meets the silent server.
  await sleep(2000);
  const fairRows = imapRows.slice(intoExchange);
  const fairMove = (
    await first.invoke('messages.move', { ids: fairRows.map((row) => row.id), targetFolderId: target.id })
  ).map((job) => job.id);
  await timedWaitFor(
    'the move from IMAP into JMAP done while the Exchange server is silent',
    async () => (await moves(first.invoke, fairMove)).every((job) => job.state === 'done'),
    60000,
  );
  const waiting = await moves(first.invoke, [...exchangeMoves, ...toExchange]);
  assert.equal(waiting.length, 3);
  for (const job of waiting) assert.ok(['queued', 'running'].includes(job.state), `an Exchange move is ${job.state}`);
  // The Jobs window says what the second Exchange move waits for.
  const steps = windowSteps(first.started);
  const { base, s } = first.started;
  const main = await request(base, 'GET', `${s}/window`);
  await steps.click('button.open-jobs');
  const jobsWindow = await waitFor('the Jobs window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== main),
  );
  await request(base, 'POST', `${s}/window`, { handle: jobsWindow });
  await waitFor('the wait told in the Jobs window', async () =>
    (await first.started.run("return [...document.querySelectorAll('.job .job-error')].map((e) => e.textContent);"))
      .includes('Waiting for another transfer of the same account to finish. This transfer starts by itself after it.'),
  );
  await request(base, 'DELETE', `${s}/window`);
  await request(base, 'POST', `${s}/window`, { handle: main });

  // ---- Every server silent: a move and a synchronisation under way, the program quit from its window ----
  holdServers();
  const rows = (await firstRows(first.invoke, source, moved + intoExchange))
    .filter((row) => !exchangeBound.includes(row.id))
    .slice(0, moved);
  assert.equal(rows.length, moved);
  const heldMove = (
    await first.invoke('messages.move', { ids: rows.map((row) => row.id), targetFolderId: target.id })
  ).map((job) => job.id);
  await first.invoke('sync.now', { accountId: null });
  await sleep(3000);
  const quit = await quitFromWindow();
  console.log(`quit from the window with every server silent: ended after ${quit} ms`);
  assert.ok(quit < kQuitBound, `the program ended ${quit} ms after its window closed`);

  // ---- Started again, the servers still silent: the move as it was; then SIGTERM ----
  const second = await start(5310);
  const stored = await moves(second.invoke, heldMove);
  assert.ok(stored.length > 0, 'the move is stored');
  for (const job of stored) {
    assert.ok(['queued', 'running'].includes(job.state), `a move cut short by the quit is ${job.state}: ${job.error}`);
    assert.equal(job.progress.done, 0, 'nothing of the move is done');
  }
  await second.invoke('sync.now', { accountId: null });
  await sleep(3000);
  const terminated = await terminate();
  console.log(`SIGTERM with every server silent: ended after ${terminated} ms`);
  assert.ok(terminated < kQuitBound, `the program ended ${terminated} ms after SIGTERM`);

  // ---- The servers answer again: the next start finishes the move ----
  answerAgain();
  const third = await start(5320);
  await timedWaitFor(
    'the move done',
    async () => {
      const jobs = await moves(third.invoke);
      return jobs.length > 0 && jobs.every((job) => job.state === 'done');
    },
    180000,
  );
  // The item the quit cut short in the middle of its import is looked for at Cyrus and settled, not failed.
  const done = await moves(third.invoke, heldMove);
  const details = await Promise.all(done.map((job) => third.invoke('jobs.get', { id: job.id })));
  const placed = done.reduce((sum, job) => sum + job.progress.done, 0);
  const said = JSON.stringify(details.map((detail) => [detail.job.progress, detail.items_failed]));
  assert.equal(placed, moved, said);
  assert.deepEqual(details.flatMap((detail) => detail.items_failed), [], said);
  await timedWaitFor(
    'the moved messages where they were moved to, and every source not moved kept',
    async () =>
      (await inbox(third.invoke, jmap)).counts.total >= 2 * moved &&
      (await inbox(third.invoke, imap)).counts.total === moved - intoExchange &&
      (await inbox(third.invoke, exchange)).counts.total === intoExchange &&
      (await folderOf(third.invoke, exchange, (folder) => folder.name === 'Held')).counts.total === 2,
    120000,
  );
  await quitFromWindow();
} catch (failure) {
  console.error(failure);
  process.exitCode = 1;
} finally {
  signal(held, 'SIGCONT');
  if (open) await endSession(open.base, open.session);
  try {
    execFileSync(ewsFake, ['stop', ewsState], { stdio: 'ignore' });
  } catch {}
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
