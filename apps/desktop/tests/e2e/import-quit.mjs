// Moves from an IMAP Inbox (the IMAP component's Dovecot) into the Inbox of an account of the maker's service (the
// JMAP component's Cyrus) cut short by a quit while the imports go to Cyrus, through the real window with the
// passwords in gnome-keyring on a private bus. Each round writes its messages straight into a Dovecot user's Maildir,
// sets up both accounts on a new profile, chooses the whole Inbox with Ctrl+A and drags it onto the JMAP Inbox in
// the folder pane. The first round runs to its end and times the move; each later one quits from the window at a
// moment drawn within that time, and one holds Cyrus (SIGSTOP) once the imports have begun and quits while an import
// waits for its answer, letting Cyrus go on after the program ended (it then takes the message whose answer never
// comes back). After the next start, checked by other clients over IMAP: every item done and none failed, each
// message once in the Cyrus Inbox and none left in the Dovecot Inbox.
// Usage: node import-quit.mjs <program> <output folder> <imap peer folder> <Cyrus peer script> <keyring peer script>
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  addImapAccount,
  dragRow,
  endSession,
  folderSteps,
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
const size = Number(process.env.QUILLPOST_IMPORT_QUIT_SIZE ?? 300);
const jmapUser = 'sam@send.test';
const sessions = [];
let held = [];

// A process and every process below it, as /proc has them now.
const processTree = (root) => {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {}
  }
  const tree = [root];
  for (let at = 0; at < tree.length; at++) tree.push(...(children.get(tree[at]) ?? []));
  return tree;
};
const signal = (pids, name) => {
  for (const pid of pids) {
    try {
      process.kill(pid, name);
    } catch {}
  }
};

try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const cyrus = peers.start('cyrus', cyrusPeer);
  const cas = join(work, 'peers-ca.pem');
  writeFileSync(cas, [dovecot.CA_PEM, cyrus.CA_PEM].map((pem) => readFileSync(pem, 'utf8')).join('\n'));
  wakeCyrusHttp(cyrus);
  const port = Number(dovecot.IMAP_PORT);
  const cyrusPort = Number(cyrus.IMAP_PORT);
  const cyrusTree = () => [
    ...processTree(Number(readFileSync(join(cyrus.DIR, 'run', 'master.pid'), 'utf8').trim())),
    ...processTree(Number(readFileSync(join(cyrus.DIR, 'run', 'relay.pid'), 'utf8').trim())),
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

  const random = (from, to) => Math.floor(from + Math.random() * (to - from));
  const rounds = [
    { user: 'bob', stop: null },
    { user: 'carol', stop: 'quit', delay: (whole) => random(whole / 10, (whole * 9) / 10) },
    { user: 'dave', stop: 'quit', delay: (whole) => random(whole / 10, (whole * 9) / 10) },
    { user: 'erin', stop: 'held' },
  ];
  let whole = 0;
  for (const [round, { user, stop, delay }] of rounds.entries()) {
    const email = `${user}@example.test`;
    imapClient(port, email, "assert m.select('INBOX')[0] == 'OK'");
    const ids = Array.from({ length: size }, (_, i) => `${user}-${round}-${i}-${tag}@example.org`);
    fillMaildir(dovecot.DIR, user, null, size, (i) =>
      textMessage({ to: email, subject: `${user} ${i}`, messageId: ids[i] }),
    );
    assert.equal(mailboxCount(port, email, 'INBOX'), size, 'the Dovecot Inbox filled');

    const profile = mkdtempSync(join(work, 'p'));
    let imap;
    let jmap;
    const run = await open(profile, async (p) => {
      imap = await addImapAccount(p.invoke, { email, dovecot, smtp, attemptId: `imap-${user}-${tag}` });
      jmap = (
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
    const source = await waitFor('the IMAP Inbox', () => steps.folderOf(imap, (f) => f.role === 'inbox'), 90000);
    const target = await waitFor('the JMAP Inbox', () => steps.folderOf(jmap, (f) => f.role === 'inbox'), 90000);
    await timedWaitFor('the first synchronisation', async () =>
      (await steps.folderOf(imap, (f) => f.id === source.id)).counts.total === size, 240000);

    await p.click(`.folder[data-folder-id="${source.id}"]`);
    await p.click('.message-row[data-message-id]');
    await steps.sendKeys('.list-rows', '\uE009a\uE000');
    await waitFor('every row chosen', () =>
      run.started.run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"),
    );
    const dropped = Date.now();
    assert.deepEqual(
      await dragRow(run.started.run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${target.id}"]`),
      { over: true, drop: true },
    );
    if (!stop) {
      await timedWaitFor('the move without a stop', async () => {
        const listed = await moves(p);
        return listed.length > 0 && listed.every((job) => job.state === 'done') && mailboxCount(port, email, 'INBOX') === 0;
      }, 300000);
      whole = Date.now() - dropped;
      console.log(`${user}: a move of ${size} into JMAP without a stop: ${whole} ms from the drop`);
    } else {
      if (stop === 'held') {
        // Cyrus holds its answers once some messages are in: the import under way then waits for its answer.
        await waitFor('the imports under way', () => {
          const there = mailboxSearchCount(cyrusPort, jmapUser, 'INBOX', `HEADER Message-ID "${user}-${round}-"`);
          return there > 0 && there < size / 2;
        }, 120000, 20);
        held = cyrusTree();
        signal(held, 'SIGSTOP');
        await sleep(1000);
      } else {
        await sleep(delay(whole));
      }
      const before = (await moves(p)).map((job) => job.progress.done).reduce((a, b) => a + b, 0);
      await endSession(run.base, run.session);
      console.log(`${user}: quit ${Date.now() - dropped} ms after the drop, ${before} of ${size} done`);
      signal(held, 'SIGCONT');
      held = [];

      const restarted = Date.now();
      const again = await open(profile);
      await timedWaitFor('every move done after the next start', async () => {
        const listed = await moves(again.p);
        return listed.length > 0 && listed.every((job) => job.state === 'done');
      }, 300000);
      const resumed = Date.now() - restarted;
      console.log(`${user}: resumed in ${resumed} ms from the start, against ${whole} ms without a stop`);
      assert.ok(resumed <= 2 * whole, `resumed in ${resumed} ms, over twice ${whole} ms`);
      const details = await Promise.all((await moves(again.p)).map((job) => again.p.invoke('jobs.get', { id: job.id })));
      const said = JSON.stringify(details.map((detail) => [detail.job.progress, detail.items_failed]));
      assert.equal(details.reduce((sum, detail) => sum + detail.job.progress.total, 0), size, said);
      for (const detail of details) {
        assert.equal(detail.job.progress.done, detail.job.progress.total, said);
        assert.deepEqual(detail.items_failed, [], said);
      }
      await timedWaitFor('the Dovecot Inbox emptied', () => mailboxCount(port, email, 'INBOX') === 0, 120000);
      await endSession(again.base, again.session);
    }
    if (!stop) await endSession(run.base, run.session);
    // Each message once in the Cyrus Inbox.
    const mine = mailboxMessageIds(cyrusPort, jmapUser, 'INBOX').filter((id) => id.endsWith(`-${tag}@example.org`) && id.startsWith(`${user}-${round}-`));
    assert.equal(mine.length, size, `${mine.length} of the round's messages in the Cyrus Inbox for ${size}`);
    assert.deepEqual([...mine].sort(), [...ids].sort(), 'each message once, none lost');
    console.log(`${user}: ${size} moved into JMAP, each once`);
  }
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
