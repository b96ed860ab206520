// Moves into Trash of thousands of messages cut short, through the real window against the IMAP component's private
// Dovecot (started here and stopped at the end) with the password in gnome-keyring on a private bus: "Empty Junk…"
// of a Junk of 10,000, Ctrl+A then the Delete key in an Inbox of 10,000, and Ctrl+A in the Inbox then a drag onto
// Junk (QUILLPOST_BULK_KILL_SIZE sets another size), each written straight into a user's Maildir and synchronised
// through an IMAP account set up in the window.
// Each action runs once to its end first, timed from the click to the server and the store holding the outcome; then
// the program is killed outright (SIGKILL) or quit from its window at a moment from the click on, drawn within that
// time. After the restart, checked on the server by another client (Python's imaplib): the action the program had
// accepted is done whole within twice its time without a stop and a second (timed from the main window), the source
// listing none of its messages meanwhile, every message where it was taken once, and the Jobs window counts its whole total on one
// card; an action not yet accepted left every message where it was and no job. No message is lost or doubled either
// way, and the pane counts what the server holds.
// Usage: node bulk-kill.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  addImapAccount,
  dragRow,
  endSession,
  finishedJobCards,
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
  peerScripts,
  startMailPeers,
  textMessage,
} from './peers.mjs';

const {
  operands: [mailPeerDir, keyringPeer],
  program,
} = scriptArguments('bulk-kill.mjs', 'imap peer folder', 'keyring peer script');

const started = Date.now();
const tag = `b${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-bulk-kill-'));
const peers = peerScripts(work);
const size = Number(process.env.QUILLPOST_BULK_KILL_SIZE ?? 10000);
const sessions = [];

try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const port = Number(dovecot.IMAP_PORT);

  // The program on a profile, its window's steps, and the IMAP account's folders once the first synchronisation
  // has listed the source's messages.
  const open = async (profile, setUp) => {
    const handle = {};
    const session = await startSession({
      program,
      environment: profileEnvironment(profile, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM }),
      firstDisplay: 4900,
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

  // First each action once without a stop, the time a resume is measured against; then stops from the click on and
  // later while the server moves the jobs one after another, at moments drawn within the action's own time.
  const random = (from, to) => Math.floor(from + Math.random() * (to - from));
  const rounds = [
    { user: 'bob', action: 'empty', stop: null, delay: () => 0 },
    { user: 'bob', action: 'delete', stop: null, delay: () => 0 },
    { user: 'bob', action: 'move', stop: null, delay: () => 0 },
    { user: 'alice', action: 'empty', stop: 'kill', delay: () => 0 },
    { user: 'carol', action: 'empty', stop: 'quit', delay: (whole) => random(0, whole) },
    // A quit while the server moves a later call's jobs: a call cut short writes nothing of itself.
    { user: 'erin', action: 'empty', stop: 'quit', delay: () => 700 },
    { user: 'dave', action: 'delete', stop: 'kill', delay: (whole) => random(0, whole) },
    { user: 'erin', action: 'delete', stop: 'quit', delay: () => 0 },
    { user: 'alice', action: 'empty', stop: 'kill', delay: (whole) => random(whole / 5, whole) },
    { user: 'carol', action: 'delete', stop: 'kill', delay: (whole) => random(whole / 5, whole) },
    { user: 'dave', action: 'move', stop: 'kill', delay: (whole) => random(0, whole) },
    { user: 'erin', action: 'move', stop: 'quit', delay: (whole) => random(whole / 5, whole) },
  ];
  const uninterrupted = {};
  const figures = [];
  // Every move of the profile done, and the server holding `left` in the source: the moment a move is over.
  const settled = (p, left, source, email) =>
    timedWaitFor(
      'every move done and the server holding the outcome',
      async () => {
        const listed = (await p.invoke('jobs.list', {})).filter((job) => job.kind === 'MoveMessages');
        if (!listed.every((job) => job.state === 'done')) return null;
        return mailboxCount(port, email, source) === left ? listed : null;
      },
      240000,
    );
  for (const [round, { user, action, stop, delay: drawn }] of rounds.entries()) {
    const delay = drawn(uninterrupted[action]);
    const email = `${user}@example.test`;
    const source = action === 'empty' ? 'Junk' : 'INBOX';
    const role = action === 'empty' ? 'junk' : 'inbox';
    // Where the action takes the messages: Trash, or Junk for a drag of the Inbox onto it.
    const destination = action === 'move' ? 'Junk' : 'Trash';
    const destinationRole = action === 'move' ? 'junk' : 'trash';
    // The folders a first login makes, emptied of an earlier round's messages, then the source filled as the
    // server's delivery leaves messages.
    imapClient(
      port,
      email,
      `for box in ('INBOX', 'Junk', 'Trash'):
    typ, data = m.select(box)
    assert typ == 'OK'
    if int(data[0]) > 0:
        m.store('1:*', '+FLAGS', '\\\\Deleted')
        m.expunge()`,
    );
    const ids = Array.from({ length: size }, (_, i) => `${user}-${round}-${i}-${tag}@example.org`);
    fillMaildir(dovecot.DIR, user, action === 'empty' ? 'Junk' : null, size, (i) =>
      textMessage({ to: email, subject: `${user} ${i}`, messageId: ids[i] }),
    );
    assert.equal(mailboxCount(port, email, source), size, `${source} filled on the server`);

    const profile = mkdtempSync(join(work, 'p'));
    let account;
    const run = await open(profile, async (p) => {
      account = await addImapAccount(p.invoke, { email, dovecot, smtp, attemptId: `setup-${user}-${tag}` });
    });
    const { p, steps } = run;
    const folder = await waitFor('the source in the pane', () => steps.folderOf(account, (f) => f.role === role), 90000);
    await timedWaitFor('the first synchronisation', async () =>
      (await steps.folderOf(account, (f) => f.id === folder.id)).counts.total === size, 240000);

    if (action === 'empty') {
      await steps.folderMenu(folder.id);
      await p.click('.ui-menu-item[data-menu-id="empty"]');
      await waitFor('the empty question', () => p.exists('.folder-empty-dialog'));
      await p.click('button.folder-empty-confirm');
    } else {
      await p.click(`.folder[data-folder-id="${folder.id}"]`);
      await p.click('.message-row[data-message-id]');
      await steps.sendKeys('.list-rows', '\uE009a\uE000');
      await waitFor('every row chosen', () =>
        run.started.run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 5;"),
      );
      if (action === 'delete') {
        await steps.sendKeys('.list-rows', '\uE017');
      } else {
        const junk = await steps.folderOf(account, (f) => f.role === 'junk');
        assert.deepEqual(
          await dragRow(run.started.run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${junk.id}"]`),
          { over: true, drop: true },
        );
      }
    }
    const clicked = Date.now();
    if (!stop) {
      const took = (await settled(p, 0, source, email), Date.now() - clicked);
      uninterrupted[action] = took;
      console.log(`${user}: ${action} of ${size} without a stop: ${took} ms from the click to the server and the store`);
      await endSession(run.base, run.session);
      continue;
    }
    await sleep(delay);
    if (stop === 'kill') killProgram(run.session);
    await endSession(run.base, run.session, { killed: stop === 'kill' });
    const told = { empty: '"Empty Junk…"', delete: 'Ctrl+A and Delete', move: 'Ctrl+A and a drag onto Junk' }[action];
    console.log(`${user}: ${told}, ${stop} ${delay} ms after`);

    // The restarted program finishes what it accepted, timed from its start.
    const restarted = Date.now();
    const again = await open(profile);
    const windowUp = Date.now();
    const accepted = (await again.p.invoke('jobs.list', {})).filter((job) => job.kind === 'MoveMessages');
    const left = accepted.length === 0 ? size : 0;
    // Meanwhile the source's list never shows a message the accepted action takes away, to the trash or to Junk,
    // whatever its jobs wait for.
    let resuming = true;
    let listedMost = 0;
    const listing = (async () => {
      while (resuming) {
        const page = await again.p.invoke('messages.page', { query: { folder_id: folder.id, limit: 50 }, cursor: null });
        listedMost = Math.max(listedMost, page.rows.length);
        await sleep(50);
      }
    })();
    const moves = await settled(again.p, left, source, email).finally(() => (resuming = false));
    await listing;
    const resumed = Date.now();
    if (left === 0) assert.equal(listedMost, 0, `the source listed ${listedMost} rows while the jobs resumed`);
    const queued = moves.reduce((sum, job) => sum + job.progress.total, 0);
    assert.ok(queued === 0 || queued === size, `accepted whole or not at all: ${queued} of ${size} queued`);
    for (const job of moves) assert.equal(job.progress.done, job.progress.total, JSON.stringify(job.progress));
    if (queued !== 0) {
      const whole = uninterrupted[action];
      figures.push({ user, action, stop, delay, start: resumed - restarted, window: resumed - windowUp, whole });
      console.log(
        `${user}: resumed in ${resumed - restarted} ms from the start (${resumed - windowUp} ms from the main ` +
          `window), against ${whole} ms without a stop (${((resumed - restarted) / whole).toFixed(2)}×)`,
      );
      // Twice the action's time, counted from the main window (the program's own start is no part of the action),
      // and a second more for a busy machine: a run at load 15 took 2.01× from the start, 1.75× from the window.
      assert.ok(
        resumed - windowUp <= 2 * whole + 1000,
        `resumed in ${resumed - windowUp} ms from the main window, over twice ${whole} ms and a second`,
      );
    }
    // Every message once: where the action took it when it was accepted, where it was when not.
    const held = [...mailboxMessageIds(port, email, source), ...mailboxMessageIds(port, email, destination)];
    assert.equal(held.length, size, `${held.length} messages on the server for ${size}`);
    assert.deepEqual([...held].sort(), [...ids].sort(), 'each message once, none lost');
    assert.equal(mailboxCount(port, email, destination), size - left, `in ${destination} as the action was accepted`);
    const trash = await again.steps.folderOf(account, (f) => f.role === destinationRole);
    await timedWaitFor('the pane counting what the server holds', async () =>
      (await again.steps.folderOf(account, (f) => f.id === folder.id)).counts.total === left &&
      (await again.steps.folderOf(account, (f) => f.id === trash.id)).counts.total === size - left, 120000);
    const written = new Intl.NumberFormat('en').format(size);
    const cards = await finishedJobCards(again.started, again.p.click, queued === 0 ? 0 : 1);
    assert.deepEqual(cards, queued === 0 ? [] : [`${written} of ${written} done`], 'the Jobs window counts it whole');
    console.log(`${user}: ${queued === 0 ? 'not accepted before the stop, nothing moved' : `${size} moved to ${destination}`}`);
    await endSession(again.base, again.session);
  }
  console.log(`bulk-kill: resumes at ${size} (load ${readFileSync('/proc/loadavg', 'utf8').trim()}): ${JSON.stringify(figures)}`);
  console.log(`bulk-kill: every step passed in ${Math.round((Date.now() - started) / 1000)} s`);
} catch (failure) {
  console.error(failure);
  process.exitCode = 1;
} finally {
  for (const { base, session } of sessions) await endSession(base, session, { killed: true });
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
