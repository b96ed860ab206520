// Moves between two accounts cut short by a quit or a kill, through the real window with the passwords in
// gnome-keyring on a private bus, on each route between two accounts: from an IMAP Inbox (the IMAP component's
// Dovecot) into the Inbox of an account of the maker's service (the JMAP component's Cyrus), into another Dovecot
// user's Inbox, into Local Folders, and from Local Folders back into the IMAP Inbox. Each round writes its messages
// straight into a Dovecot user's Maildir, sets up the accounts on a new profile, chooses the whole source with Ctrl+A
// and drags it onto the target in the folder pane (800 messages, four jobs, between the two Dovecot users, so that
// jobs of one choice wait for both accounts' turns together; 300 on the other routes). A route's first round runs to
// its end and times the move; each later one quits from the window or kills the program (SIGKILL) at a moment drawn within that time, and one holds
// Cyrus (SIGSTOP) once the imports have begun and quits while an import waits for its answer, letting Cyrus go on
// after the program ended (it then takes the message whose answer never comes back). After the next start: every item
// done and none failed, within twice the move's time and 2 s (from the program's start; after Cyrus was held the time
// is told alone), each message once at the target (checked by other clients over IMAP, or in Local Folders' list) and
// none left at the source.
// Usage: node import-quit.mjs <program> <output folder> <imap peer folder> <Cyrus peer script> <keyring peer script>
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  addImapAccount,
  dragRow,
  endSession,
  folderSteps,
  killProgram,
  profileEnvironment,
  scriptArguments,
  sleep,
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
  mailboxSearchCount,
  peerScripts,
  pidIn,
  processTree,
  signal,
  startMailPeers,
  textMessage,
  wakeCyrusHttp,
} from './peers.mjs';

const {
  program,
  operands: [mailPeerDir, cyrusPeer, keyringPeer],
} = scriptArguments('import-quit.mjs', 'imap peer folder', 'Cyrus peer script', 'keyring peer script');

const started = Date.now();
const tag = `q${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-import-quit-'));
const peers = peerScripts(work);
const baseSize = Number(process.env.QUILLPOST_IMPORT_QUIT_SIZE ?? 300);
// Between two IMAP accounts the move takes four jobs of the whole choice, which wait for both accounts' turns
// together while the first one runs.
const imapSize = 3 * 256 + 32;
let size = baseSize;
const jmapUser = 'sam@send.test';
const sessions = [];
let held = [];


try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const cyrus = peers.start('cyrus', cyrusPeer);
  const cas = join(work, 'peers-ca.pem');
  writeFileSync(cas, [dovecot.CA_PEM, cyrus.CA_PEM].map((pem) => readFileSync(pem, 'utf8')).join('\n'));
  wakeCyrusHttp(cyrus);
  const port = Number(dovecot.IMAP_PORT);
  const cyrusPort = Number(cyrus.IMAP_PORT);
  const cyrusTree = () => [
    ...processTree(pidIn(join(cyrus.DIR, 'run', 'master.pid'))),
    ...processTree(pidIn(join(cyrus.DIR, 'run', 'relay.pid'))),
  ];

  const open = async (profile, setUp) => {
    const handle = {};
    const session = await startSession({
      program,
      environment: profileEnvironment(profile, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: cas }),
      firstDisplay: 5600,
      screen: '1280x1024x24',
      onStart: (base, id) => {
        handle.base = base;
        handle.session = id;
      },
    });
    sessions.push(handle);
    const p = windowSteps(session);
    const steps = folderSteps({ ...session, find: p.find, exists: p.exists, invoke: p.invoke });
    await waitFor('the main window', () => p.exists('button.mail-import'), 60000);
    if (setUp) await setUp(p);
    return { ...handle, started: session, p, steps };
  };
  const moves = async (p) => (await p.invoke('jobs.list', {})).filter((job) => job.kind === 'MoveMessages');
  // How many rows a folder lists whose subject is one of the round's.
  const listedOf = async (p, folder, user) =>
    (await p.invoke('messages.page', { query: { folder_id: folder.id, limit: size + 50 }, cursor: null })).rows.filter(
      (row) => row.subject?.startsWith(`${user} `),
    );
  // Ctrl+A in `from`, dragged onto `to` in the folder pane.
  const dragAll = async (run, from, to) => {
    await run.p.click(`.folder[data-folder-id="${from.id}"]`);
    await run.p.click('.message-row[data-message-id]');
    await run.steps.sendKeys('.list-rows', '\uE009a\uE000');
    await waitFor('every row chosen', () =>
      run.started.run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"),
    );
    assert.deepEqual(
      await dragRow(run.started.run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${to.id}"]`),
      { over: true, drop: true },
    );
  };
  const allDone = async (p) => {
    const listed = await moves(p);
    return listed.length > 0 && listed.every((job) => job.state === 'done');
  };

  // Each route first without a stop, the time its resumes are measured against, then stopped at moments drawn within
  // that time (and once, into JMAP, with Cyrus holding an import's answer).
  const random = (from, to) => Math.floor(from + Math.random() * (to - from));
  const anywhere = (whole) => random(whole / 10, (whole * 9) / 10);
  const rounds = [
    { route: 'jmap', user: 'bob', stop: null },
    { route: 'jmap', user: 'carol', stop: 'quit', delay: anywhere },
    { route: 'jmap', user: 'dave', stop: 'kill', delay: anywhere },
    { route: 'jmap', user: 'erin', stop: 'held' },
    { route: 'imap', user: 'alice', stop: null },
    { route: 'imap', user: 'bob', stop: 'kill', delay: anywhere },
    { route: 'imap', user: 'carol', stop: 'quit', delay: anywhere },
    { route: 'tolocal', user: 'dave', stop: null },
    { route: 'tolocal', user: 'erin', stop: 'kill', delay: anywhere },
    { route: 'tolocal', user: 'pop1', stop: 'quit', delay: anywhere },
    { route: 'fromlocal', user: 'pop2', stop: null },
    { route: 'fromlocal', user: 'pop3', stop: 'kill', delay: anywhere },
    { route: 'fromlocal', user: 'alice', stop: 'quit', delay: anywhere },
  ];
  const whole = {};
  const figures = [];
  const other = 'soak@example.test';
  for (const [round, { route, user, stop, delay }] of rounds.entries()) {
    const email = `${user}@example.test`;
    size = route === 'imap' ? imapSize : baseSize;
    // The Dovecot Inboxes of the round emptied of an earlier round's messages, then the source filled.
    for (const who of [email, other])
      imapClient(
        port,
        who,
        `typ, data = m.select('INBOX')
assert typ == 'OK'
if int(data[0]) > 0:
    m.store('1:*', '+FLAGS', '\\\\Deleted')
    m.expunge()`,
      );
    const ids = Array.from({ length: size }, (_, i) => `${user}-${round}-${i}-${tag}@example.org`);
    fillMaildir(dovecot.DIR, user, null, size, (i) =>
      textMessage({ to: email, subject: `${user} ${i}`, messageId: ids[i] }),
    );
    assert.equal(mailboxCount(port, email, 'INBOX'), size, 'the Dovecot Inbox filled');

    const profile = mkdtempSync(join(work, 'p'));
    let imap;
    let second;
    const run = await open(profile, async (p) => {
      imap = await addImapAccount(p.invoke, { email, dovecot, smtp, attemptId: `imap-${user}-${tag}` });
      if (route === 'imap')
        second = await addImapAccount(p.invoke, { email: other, dovecot, smtp, attemptId: `other-${round}-${tag}` });
      if (route === 'jmap')
        second = (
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
            attemptId: `jmap-${user}-${tag}`,
            accountId: null,
            profileSelection: null,
          })
        ).id;
    });
    const { p, steps } = run;
    const local = (await p.invoke('accounts.list', {})).find((account) => account.kind === 'Local').id;
    const inboxOf = (account) => waitFor('an Inbox', () => steps.folderOf(account, (f) => f.role === 'inbox'), 90000);
    const imapInbox = await inboxOf(imap);
    const localInbox = await inboxOf(local);
    await timedWaitFor('the first synchronisation', async () =>
      (await steps.folderOf(imap, (f) => f.id === imapInbox.id)).counts.total === size, 240000);
    let source = imapInbox;
    let target = route === 'tolocal' || route === 'fromlocal' ? localInbox : await inboxOf(second);
    if (route === 'fromlocal') {
      // The messages first into Local Folders, then back: the move back is the one timed and stopped.
      await dragAll(run, imapInbox, localInbox);
      await timedWaitFor('the messages in Local Folders', async () =>
        (await allDone(p)) && mailboxCount(port, email, 'INBOX') === 0 && (await listedOf(p, localInbox, user)).length === size,
        300000);
      [source, target] = [localInbox, imapInbox];
    }
    const jobsBefore = new Set((await moves(p)).map((job) => job.id));
    const ours = async (q) => (await moves(q)).filter((job) => !jobsBefore.has(job.id));
    // What the source and the target hold of the round's messages: on the server, or listed in Local Folders.
    const sourceHolds = async (q) =>
      route === 'fromlocal' ? (await listedOf(q, localInbox, user)).length : mailboxCount(port, email, 'INBOX');
    const targetIds = async (q) => {
      if (route === 'tolocal') return (await listedOf(q, localInbox, user)).map((row) => row.subject);
      const [who, where] = { jmap: [jmapUser, cyrusPort], imap: [other, port], fromlocal: [email, port] }[route];
      return mailboxMessageIds(where, who, 'INBOX').filter((id) => id.startsWith(`${user}-${round}-`));
    };
    const dropped = Date.now();
    await dragAll(run, source, target);
    if (!stop) {
      await timedWaitFor('the move without a stop', async () => {
        const listed = await ours(p);
        return listed.length > 0 && listed.every((job) => job.state === 'done') && (await sourceHolds(p)) === 0;
      }, 300000);
      whole[route] = Date.now() - dropped;
      console.log(`${user}: ${route}, a move of ${size} without a stop: ${whole[route]} ms from the drop`);
    } else {
      if (stop === 'held') {
        // Cyrus holds its answers once some messages are in (a chunk of imports at a time): the imports under way then
        // wait for their answer.
        await waitFor('the imports under way', () => {
          const there = mailboxSearchCount(cyrusPort, jmapUser, 'INBOX', `HEADER Message-ID "${user}-${round}-"`);
          return there > 0 && there < size;
        }, 120000, 20);
        held = cyrusTree();
        signal(held, 'SIGSTOP');
        await sleep(1000);
      } else {
        await sleep(delay(whole[route]));
      }
      const before = (await ours(p)).map((job) => job.progress.done).reduce((a, b) => a + b, 0);
      if (stop === 'kill') killProgram(run.session);
      await endSession(run.base, run.session, { killed: stop === 'kill' });
      console.log(`${user}: ${route}, ${stop} ${Date.now() - dropped} ms after the drop, ${before} of ${size} done`);
      signal(held, 'SIGCONT');
      held = [];

      const restarted = Date.now();
      const again = await open(profile);
      await timedWaitFor('every move done after the next start', async () => {
        const listed = await ours(again.p);
        return listed.length > 0 && listed.every((job) => job.state === 'done') && (await sourceHolds(again.p)) === 0;
      }, 300000);
      const resumed = Date.now() - restarted;
      figures.push({ route, size, stop, resumed, whole: whole[route] });
      console.log(`${user}: ${route}, resumed in ${resumed} ms from the start, against ${whole[route]} ms without a stop`);
      const details = await Promise.all((await ours(again.p)).map((job) => again.p.invoke('jobs.get', { id: job.id })));
      const said = JSON.stringify(details.map((detail) => [detail.job.progress, detail.items_failed]));
      assert.equal(details.reduce((sum, detail) => sum + detail.job.progress.total, 0), size, said);
      for (const detail of details) {
        assert.equal(detail.job.progress.done, detail.job.progress.total, said);
        assert.deepEqual(detail.items_failed, [], said);
      }
      // Counted from the program's start, which the action without a stop does not include: two seconds more, for
      // that start and a busy machine. A resume after Cyrus held its answers also waits for Cyrus to catch up: its
      // time is told, not bounded.
      if (stop !== 'held')
        assert.ok(resumed <= 2 * whole[route] + 2000, `resumed in ${resumed} ms, over twice ${whole[route]} ms and 2 s`);
      run.p = again.p;
      Object.assign(run, { base: again.base, session: again.session });
    }
    // Each message once where it was moved to.
    const mine = await targetIds(run.p);
    const wanted = route === 'tolocal' ? ids.map((_, i) => `${user} ${i}`) : ids;
    assert.equal(mine.length, size, `${mine.length} of the round's messages at the target for ${size}`);
    assert.deepEqual([...mine].sort(), [...wanted].sort(), 'each message once, none lost');
    await endSession(run.base, run.session);
    console.log(`${user}: ${route}, ${size} moved, each once`);
  }
  console.log(`import-quit: resumes (load ${readFileSync('/proc/loadavg', 'utf8').trim()}): ${JSON.stringify(figures)}`);
  console.log(`import-quit: every step passed in ${Math.round((Date.now() - started) / 1000)} s`);
} catch (failure) {
  console.error(failure);
  process.exitCode = 1;
} finally {
  signal(held, 'SIGCONT');
  for (const { base, session } of sessions) await endSession(base, session, { killed: true });
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
