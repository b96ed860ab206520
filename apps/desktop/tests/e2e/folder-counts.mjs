// What the window shows of a folder while another client renumbers it under the program, against the IMAP
// component's private Dovecot (started here and stopped at the end) with the password in gnome-keyring on a private
// bus. A folder of COUNTS_MESSAGES unread messages (5,000 unless the environment says otherwise), written straight
// into alice's Maildir, is synchronised through an IMAP account set up in the window and shown in the list; then,
// one after another, the server changes every UID of it while its messages stay:
// - its UIDVALIDITY changes (doveadm mailbox update --uid-validity);
// - another client moves every message out and back (the same UIDVALIDITY, every UID new);
// - Dovecot rebuilds the folder's UID list: the list removed, then a resync (the same UIDVALIDITY, every UID new);
// - Dovecot rebuilds the folder's index: its UID list and index files removed, then a resync (a new UIDVALIDITY,
//   every UID new).
// After each, "Get messages" starts a round at once. The page itself notes, at every tick of its clock and at every
// change of the page, the folder's count in the folder pane and the list's length (each row's set size), and the
// subjects of the rows drawn; at no sample does the window count or list more messages than the server holds, nor
// draw one message twice, nor do the pane and the list differ for longer than a read of each takes, and each round
// ends well with the folder counting every message. Last, another client expunges half the folder, and the pane and
// the list go down to what the server holds well before the round's last write ends, and never back up.
// Usage: node folder-counts.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  addImapAccount,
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
import { fillMaildir, imapClient, mailboxCount, peerScripts, startMailPeers, textMessage } from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('folder-counts.mjs', 'imap peer folder', 'keyring peer script');
void output;

const started = Date.now();
const tag = `c${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-folder-counts-'));
const peers = peerScripts(work);
const alice = 'alice@example.test';
const name = `Counted ${tag}`;
const aside = `Aside ${tag}`;
const held = Number(process.env.COUNTS_MESSAGES ?? 5000);
const message = (i) =>
  textMessage({ to: alice, subject: `Counted ${i}`, messageId: `counted-${i}-${tag}@example.org` });

let session;
let base;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const doveadm = (...args) =>
    execFileSync('doveadm', ['-c', join(dovecot.DIR, 'dovecot.conf'), ...args], { encoding: 'utf8' });
  const onServer = () => mailboxCount(Number(dovecot.IMAP_PORT), alice, name);
  // The folder's UIDVALIDITY and its UIDs as the server gives them to another client.
  const numbering = () => {
    const [validity, ...uids] = imapClient(
      Number(dovecot.IMAP_PORT),
      alice,
      `import sys
typ, data = m.select('"' + sys.argv[3] + '"', readonly=True)
assert typ == 'OK'
print(m.response('UIDVALIDITY')[1][0].decode())
typ, data = m.uid('SEARCH', None, 'ALL')
assert typ == 'OK'
print('\\n'.join(u.decode() for u in data[0].split()))`,
      name,
    )
      .split('\n')
      .filter(Boolean);
    return { validity, uids: new Set(uids) };
  };
  imapClient(
    Number(dovecot.IMAP_PORT),
    alice,
    `import sys
for box in sys.argv[3:5]:
    name = '"' + box + '"'
    assert m.create(name)[0] == 'OK' and m.subscribe(name)[0] == 'OK'`,
    name,
    aside,
  );
  fillMaildir(dovecot.DIR, 'alice', name, held, message);
  assert.equal(onServer(), held, 'the folder filled on the server');
  console.log(`${held} messages on the server: ${Date.now() - started} ms`);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM }),
    firstDisplay: 2480,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { click, exists, invoke } = windowSteps({ base, s, run, runAsync });
  const { folderOf } = folderSteps({ base, s, run, find: null, exists, invoke });
  await waitFor('the main window', () => exists('button.mail-import'), 60000);

  const account = await addImapAccount(invoke, { email: alice, dovecot, smtp, attemptId: `setup-${tag}` });
  const folder = await waitFor('the folder in the pane', () => folderOf(account, (f) => f.name === name), 90000);
  await timedWaitFor('the first synchronisation', async () =>
    (await folderOf(account, (f) => f.id === folder.id)).counts.total === held, 600000);
  await click(`.folder[data-folder-id="${folder.id}"]`);
  await waitFor('the folder listed', () => run('return document.querySelector(".message-row[aria-setsize]") !== null;'), 60000);

  // The page's own sampler: every tick of its clock and every change of the page, the pane's count of the folder
  // (all its messages are unread), the list's length and the subjects drawn. Only changes are kept, with the
  // number of samples and the largest values seen.
  await run(`const folderId = arguments[0];
    const digits = (text) => (text == null ? null : Number(text.replace(/[^0-9]/g, '')));
    window.__counts = {samples: 0, changes: [], most: {pane: 0, list: 0}, twice: [], states: []};
    window.__quillpostBridge.listen('sync:status', (status) => {
      if (status.account_id === arguments[1])
        window.__counts.states.push({at: performance.now(), state: status.state, detail: status.detail});
    });
    let last = '';
    const sample = () => {
      const c = window.__counts;
      c.samples++;
      const pane = digits(document.querySelector('.folder[data-folder-id="' + folderId + '"] .unread')?.textContent);
      const row = document.querySelector('.message-list .message-row[aria-setsize]');
      const list = row ? Number(row.getAttribute('aria-setsize')) : null;
      const subjects = [...document.querySelectorAll('.message-list .message-row .row-subject-text')].map((e) => e.textContent);
      const first = document.querySelector('.message-list .message-row[data-message-id]')?.getAttribute('data-message-id') ?? null;
      c.most.pane = Math.max(c.most.pane, pane ?? 0);
      c.most.list = Math.max(c.most.list, list ?? 0);
      const doubled = subjects.filter((text, i) => subjects.indexOf(text) !== i);
      if (doubled.length > 0 && c.twice.length < 20) c.twice.push({at: performance.now(), doubled});
      const now = JSON.stringify([pane, list, first]);
      if (now !== last) c.changes.push({at: performance.now(), pane, list, first});
      last = now;
    };
    window.__sampler = setInterval(sample, 1);
    new MutationObserver(sample).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});`,
  [folder.id, account]);
  const counts = () => run('return window.__counts;');
  // The longest the pane and the list may show different numbers: a read of each after a change of the store.
  const kApart = 500;
  // The longest stretch of the samples kept over which one of the pane's count and the list's length stayed behind
  // the other (a folder without a count or a list without rows shows none: 0), and the two values where it began.
  // A stretch ends where the two agree or the one behind passes the other: while a folder is read in steps both move,
  // each after a read of its own, and on a busy machine they took turns ahead for longer than a read (618 ms from
  // 800/2400 at load 7, on two cores) with neither standing still.
  const longestDisagreement = (changes) => {
    let longest = {ms: 0, pane: null, list: null};
    let since = null;
    for (const [i, e] of changes.entries()) {
      const ahead = Math.sign((e.pane ?? 0) - (e.list ?? 0));
      if (since !== null && (ahead !== since.ahead || i === changes.length - 1)) {
        const ms = e.at - since.at;
        if (ms > longest.ms) longest = {ms: Math.round(ms), pane: since.pane, list: since.list};
        since = null;
      }
      if (ahead !== 0 && since === null) since = {...e, ahead};
    }
    return longest;
  };
  const reset = () => run('window.__counts.changes = []; window.__counts.most = {pane: 0, list: 0}; window.__counts.twice = []; window.__counts.samples = 0; window.__counts.states = [];');

  const maildir = join(dovecot.DIR, 'mail', 'alice', 'Maildir', `.${name}`);
  const changes = [
    {
      what: 'a new UIDVALIDITY',
      make: (before) => doveadm('mailbox', 'update', '-u', alice, '--uid-validity', String(Number(before.validity) + 1000), name),
    },
    {
      what: 'every message moved out and back',
      make: () => {
        doveadm('move', '-u', alice, aside, 'mailbox', name, 'all');
        doveadm('move', '-u', alice, name, 'mailbox', aside, 'all');
      },
    },
    {
      what: "the server's UID list lost and rebuilt",
      make: () => {
        rmSync(join(maildir, 'dovecot-uidlist'));
        doveadm('force-resync', '-u', alice, name);
      },
    },
    {
      what: "the server's index rebuilt",
      make: () => {
        for (const file of readdirSync(maildir))
          if (file.startsWith('dovecot.index') || file === 'dovecot-uidlist') rmSync(join(maildir, file));
        doveadm('force-resync', '-u', alice, name);
      },
    },
  ];
  for (const change of changes) {
    const before = numbering();
    await reset();
    const changeStarted = Date.now();
    change.make(before);
    const after = numbering();
    assert.equal(after.uids.size, held, `${change.what}: the server holds every message`);
    const renumbered = after.validity !== before.validity || [...after.uids].every((uid) => !before.uids.has(uid));
    assert.ok(renumbered, `${change.what}: the server gave the folder new numbers (${before.validity} → ${after.validity})`);
    console.log(`${change.what}: made on the server in ${Date.now() - changeStarted} ms (UIDVALIDITY ${before.validity} → ${after.validity})`);
    await click('button.mail-sync');
    // The round has read the folder again once the account went from syncing back to idle and the folder counts
    // every message again.
    await timedWaitFor(`${change.what}: the folder read again`, async () => {
      const c = await counts();
      const last = c.changes.at(-1);
      const round = c.states.findIndex((e) => e.state === 'syncing');
      return (
        round >= 0 && c.states.slice(round).some((e) => e.state === 'idle') && last?.pane === held && last?.list === held &&
        (await folderOf(account, (f) => f.id === folder.id)).counts.total === held
      );
    }, 600000);
    // A little longer, for anything the round's end would still change.
    await sleep(3000);
    const c = await counts();
    const shownList = c.changes.map((e) => `${Math.round(e.at)}:${e.pane}/${e.list}`).join(' ');
    assert.ok(!c.states.some((e) => e.state === 'error'), `${change.what}: the round ended well (${c.states.map((e) => e.state).join(', ')})`);
    console.log(`${change.what}: ${c.samples} samples, ${c.changes.length} changes, most ${c.most.pane} in the pane and ${c.most.list} listed (${shownList.slice(0, 600)})`);
    const apart = longestDisagreement(c.changes);
    console.log(`${change.what}: the pane and the list differed at most ${apart.ms} ms (from ${apart.pane}/${apart.list})`);
    assert.ok(c.samples > 100, `${change.what}: sampled throughout (${c.samples})`);
    assert.ok(c.most.pane <= held, `${change.what}: the pane counted ${c.most.pane} of the ${held} the server holds`);
    assert.ok(c.most.list <= held, `${change.what}: the list held ${c.most.list} of the ${held} the server holds`);
    assert.deepEqual(c.twice, [], `${change.what}: no message drawn twice`);
    // The pane and the list are read after the same changes of the store by reads of their own, so one may lag
    // the other by a read; the old rows of a renumbered folder left the list while the pane still counted them.
    assert.ok(apart.ms < kApart, `${change.what}: the pane and the list differed for ${apart.ms} ms (from ${apart.pane} in the pane and ${apart.list} listed)`);
    assert.equal(onServer(), held, `${change.what}: the server still holds every message`);
  }

  // Another client expunges half the folder at once. The round that reads it again takes the rows out of the
  // folder's view and count as soon as it knows they are gone, before its last write removes them one by one (the
  // status line counting them): the pane and the list go from what the server held to what it holds in that one
  // step, never above the first nor back up, and never far apart; the step comes before that write is halfway.
  {
    const before = onServer();
    await reset();
    const expungeStarted = Date.now();
    imapClient(
      Number(dovecot.IMAP_PORT),
      alice,
      `import sys
assert m.select('"' + sys.argv[3] + '"')[0] == 'OK'
assert m.store('1:' + sys.argv[4], '+FLAGS.SILENT', '(\\Deleted)')[0] == 'OK'
assert m.expunge()[0] == 'OK'`,
      name,
      String(Math.floor(before / 2)),
    );
    const after = onServer();
    assert.equal(after, before - Math.floor(before / 2), 'the expunge on the server');
    console.log(`an expunge of ${before - after} of ${before}: made on the server in ${Date.now() - expungeStarted} ms`);
    await click('button.mail-sync');
    await timedWaitFor('the expunge read', async () => {
      const c = await counts();
      const last = c.changes.at(-1);
      const round = c.states.findIndex((e) => e.state === 'syncing');
      return (
        round >= 0 && c.states.slice(round).some((e) => e.state === 'idle') && last?.pane === after && last?.list === after &&
        (await folderOf(account, (f) => f.id === folder.id)).counts.total === after
      );
    }, 600000);
    await sleep(3000);
    const c = await counts();
    const shownList = c.changes.map((e) => `${Math.round(e.at)}:${e.pane}/${e.list}`).join(' ');
    const saving = c.states.find((e) => e.detail?.startsWith('Saving mail changes'));
    // Where the status says half the removals are written: well before the last write ends, with room for a busy
    // machine's page to draw what it read.
    const halfway = c.states.find((e) => {
      const told = /^Saving mail changes on this computer: (\d+) of (\d+)$/.exec(e.detail ?? '');
      return told !== null && Number(told[1]) * 2 >= Number(told[2]);
    });
    const idle = c.states.findLast((e) => e.state === 'idle');
    const down = c.changes.find((e) => e.pane === after && e.list === after);
    const apart = longestDisagreement(c.changes);
    console.log(`the expunge: ${c.samples} samples, ${c.changes.length} changes (${shownList.slice(0, 600)}); down at ${Math.round(down?.at)} ms, the last write began at ${Math.round(saving?.at)} ms and was halfway at ${Math.round(halfway?.at)} ms, the round idle at ${Math.round(idle?.at)} ms; the pane and the list differed at most ${apart.ms} ms`);
    assert.ok(!c.states.some((e) => e.state === 'error'), `the expunge: the round ended well`);
    assert.ok(c.samples > 100, `the expunge: sampled throughout (${c.samples})`);
    assert.ok(c.most.pane <= before && c.most.list <= before, `the expunge: at most ${before} shown (${c.most.pane}, ${c.most.list})`);
    // A sample without a value (no badge drawn, no row drawn for a moment) tells nothing either way.
    const lowest = {pane: before, list: before};
    for (const e of c.changes) {
      for (const side of ['pane', 'list']) {
        if (e[side] == null) continue;
        assert.ok(e[side] <= lowest[side], `the expunge: the ${side} never back up (${shownList.slice(0, 600)})`);
        lowest[side] = e[side];
      }
    }
    assert.ok(halfway !== undefined, 'the expunge: the last write counted its removals in the status');
    assert.ok(down !== undefined && down.at <= halfway.at, `the expunge: down to ${after} before the last write had written half its removals (${shownList.slice(0, 600)})`);
    assert.ok(apart.ms < kApart, `the expunge: the pane and the list differed for ${apart.ms} ms`);
    assert.equal(onServer(), after, 'the expunge: the server holds the rest');
  }
  console.log(`the folder's counts: ${Date.now() - started} ms in all`);
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
