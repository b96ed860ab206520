// An import of many message files cut short, through the real window on a fresh data folder (Local Folders alone):
// "Import messages…" with a pick of 5,120 files, then the program killed outright (SIGKILL) or quit from its window
// at a random moment from 0 ms after the click; also two picks of 2,048 at once, into the Inbox and the Archive, killed
// likewise. After the restart every pick the program had accepted is imported whole, each file stored once, and the
// Jobs window counts each pick's whole total on one card; a pick not yet accepted left nothing behind.
// Usage: node import-kill.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  endSession,
  finishedJobCards,
  killProgram,
  profileEnvironment,
  scriptArguments,
  sleep,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';

const { program } = scriptArguments('import-kill.mjs');

const message = (n) =>
  `From: Jane Sender <jane@example.org>\r\nTo: Mailbox Owner <me@example.org>\r\nSubject: Report ${n}\r\n` +
  `Date: Mon, 02 Mar 2026 10:00:00 +0100\r\nMessage-ID: <report.${n}@mail.example.org>\r\nMIME-Version: 1.0\r\n` +
  `Content-Type: text/plain; charset=utf-8\r\n\r\nThe figures of report ${n}.\r\n`;

// A short folder name: the dialog's stand-in takes the paths from one environment variable, which holds 128 KiB.
const work = mkdtempSync('/tmp/qk');
const paths = Array.from({ length: 5120 }, (_, i) => join(work, `${i}.eml`));
paths.forEach((path, i) => writeFileSync(path, message(i)));

const sessions = [];
let round = 0;
async function open(profile, files) {
  const handle = {};
  const started = await startSession({
    program,
    environment: profileEnvironment(profile, null, { QUILLPOST_AUTOMATION_FILES: files.join('\n') }),
    firstDisplay: 4600 + 10 * round++,
    screen: '1280x1024x24',
    onStart: (address, id) => {
      handle.base = address;
      handle.session = id;
    },
  });
  sessions.push(handle);
  const p = windowSteps(started);
  await p.find('button.mail-import');
  const tree = await p.invoke('folders.tree', {});
  const folders = tree.flatMap(function walk(node) {
    return [node.folder, ...node.children.flatMap(walk)];
  });
  const role = (name) => folders.find((folder) => folder.role === name);
  return { ...handle, started, p, inbox: role('inbox'), archive: role('archive') };
}

const count = async (p, folder) =>
  (await p.invoke('messages.list', { query: { folder_id: folder.id, offset: 0, limit: 1 } })).total;

// The restarted program on the profile: every import job ends done with all its files, each folder holds one message
// per file of each accepted pick into it, and the Jobs window shows one card per pick with its whole total.
async function checkRestarted(profile, picks) {
  const run = await open(profile, []);
  const { p } = run;
  const jobs = await waitFor(
    'every import job done',
    async () => {
      const listed = (await p.invoke('jobs.list', {})).filter((job) => job.kind === 'ImportFile');
      return listed.every((job) => job.state === 'done') ? listed : null;
    },
    240000,
  );
  const cards = [];
  for (const { folder, files } of picks) {
    const into = jobs.filter((job) => job.target.folder_ids[0] === run[folder].id);
    const total = into.reduce((sum, job) => sum + job.progress.total, 0);
    // Accepted whole or not at all.
    assert.ok(total === 0 || total === files, `${folder}: ${total} of ${files} files queued`);
    for (const job of into) assert.equal(job.progress.done, job.progress.total, JSON.stringify(job.progress));
    assert.equal(await count(p, run[folder]), total, `${folder} holds each file once`);
    // Counted as the interface language writes numbers ("5,120 of 5,120 done").
    const written = new Intl.NumberFormat('en').format(files);
    if (total > 0) cards.push(`${written} of ${written} done`);
    console.log(`${folder}: ${total === 0 ? 'the pick was not accepted before the stop' : `${total} files imported`}`);
  }
  const shown = await finishedJobCards(run.started, p.click, cards.length);
  assert.deepEqual([...shown].sort(), [...cards].sort());
  await endSession(run.base, run.session);
}

const started = Date.now();
try {
  // One pick, stopped each way at a few random moments from the click on.
  for (const [stop, delay] of [
    ['kill', 0],
    ['kill', Math.floor(Math.random() * 1500)],
    ['quit', 0],
    ['quit', Math.floor(Math.random() * 1500)],
  ]) {
    const profile = mkdtempSync(join(work, 'p'));
    const run = await open(profile, paths);
    await run.p.click(`.folder[data-folder-id="${run.inbox.id}"]`);
    await run.p.click('button.mail-import');
    await sleep(delay);
    if (stop === 'kill') killProgram(run.session);
    await endSession(run.base, run.session, { killed: stop === 'kill' });
    console.log(`${stop} ${delay} ms after the click`);
    await checkRestarted(profile, [{ folder: 'inbox', files: paths.length }]);
  }
  // Two picks at once, into two folders, killed a random moment after the second click.
  {
    const profile = mkdtempSync(join(work, 'p'));
    const two = paths.slice(0, 2048);
    const run = await open(profile, two);
    for (const folder of [run.inbox, run.archive]) {
      await run.p.click(`.folder[data-folder-id="${folder.id}"]`);
      await run.p.click('button.mail-import');
    }
    await sleep(Math.floor(Math.random() * 2000));
    killProgram(run.session);
    await endSession(run.base, run.session, { killed: true });
    await checkRestarted(profile, [
      { folder: 'inbox', files: two.length },
      { folder: 'archive', files: two.length },
    ]);
  }
  console.log(`import-kill: every step passed in ${Math.round((Date.now() - started) / 1000)} s`);
} catch (failure) {
  console.error(failure);
  process.exitCode = 1;
} finally {
  for (const { base, session } of sessions) await endSession(base, session, { killed: true });
  rmSync(work, { recursive: true, force: true });
}
