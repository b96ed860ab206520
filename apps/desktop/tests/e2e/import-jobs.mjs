// An import with files that cannot be taken in, through the real window on a fresh data folder (Local Folders
// alone): "Import messages…" with four files picked (two messages, a text saved under ".eml" and a file gone since
// it was picked), then the Jobs window. The import's card reads "Failed", its bar shows the done half in the accent
// and the failed half after it in the failure's colour, and its details name each failed file with its reason. Light
// and dark screenshots of the card with its details.
// Usage: node import-jobs.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  endSession,
  keepScreenshot,
  profileEnvironment,
  request,
  scriptArguments,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';

const { program, output } = scriptArguments('import-jobs.mjs');

const message = (n) =>
  `From: Jane Sender <jane@example.org>\r\nTo: Mailbox Owner <me@example.org>\r\nSubject: Week ${n} figures\r\n` +
  `Date: Mon, 02 Mar 2026 10:0${n}:00 +0100\r\nMessage-ID: <week.${n}@mail.example.org>\r\nMIME-Version: 1.0\r\n` +
  `Content-Type: text/plain; charset=utf-8\r\n\r\nThe figures for week ${n} are attached.\r\n`;

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-import-jobs-'));
let base;
let session;
try {
  const picked = join(work, 'picked');
  mkdirSync(picked);
  const files = ['week-1.eml', 'shopping.eml', 'week-2.eml', 'gone.eml'].map((name) => join(picked, name));
  writeFileSync(files[0], message(1));
  writeFileSync(files[1], 'Shopping list\nmilk\nbread\n');
  writeFileSync(files[2], message(2));
  // files[3] is picked but gone before the import reads it.

  const started = await startSession({
    program,
    environment: profileEnvironment(work, null, { QUILLPOST_AUTOMATION_FILES: files.join('\n') }),
    firstDisplay: 4200,
    screen: '1280x1024x24',
    onStart: (address, id) => {
      base = address;
      session = id;
    },
  });
  const { s, run } = started;
  const p = windowSteps(started);
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const mainHandle = await request(base, 'GET', `${s}/window`);
  await p.find('button.mail-import');

  const tree = await p.invoke('folders.tree', {});
  const local = tree.flatMap(function walk(node) {
    return [node.folder, ...node.children.flatMap(walk)];
  });
  const inbox = local.find((folder) => folder.role === 'inbox');
  assert.ok(inbox, 'Local Folders has an Inbox');
  await p.click(`.folder[data-folder-id="${inbox.id}"]`);
  await p.click('button.mail-import');
  const job = await waitFor('the import ended', async () => {
    const jobs = await p.invoke('jobs.list', {});
    const found = jobs.find((entry) => entry.kind === 'ImportFile');
    return found && found.state === 'done' ? found : null;
  }, 60000);
  assert.deepEqual(job.progress, { total: 4, done: 2, failed: 2, skipped: 0 });
  const detail = await p.invoke('jobs.get', { id: job.id });
  assert.deepEqual(detail.items_failed.map((item) => item.seq), [1, 3], JSON.stringify(detail.items_failed));

  await p.click('button.open-jobs');
  const jobsHandle = await waitFor('the Jobs window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== mainHandle));
  await request(base, 'POST', `${s}/window`, { handle: jobsHandle });
  const card = `.job[data-job-id="${job.id}"]`;
  await p.find(card);
  assert.equal(await run('return document.querySelector(arguments[0]).dataset.state;', [card]), 'failed');
  assert.equal(await p.textOf(`${card} .job-state`), 'Failed');
  // Half done, half failed: the failed part is drawn after the done part, in the failure's colour.
  const bar = await run(
    `const bar = document.querySelector(arguments[0] + ' .job-progress');
     const part = (css) => { const e = bar.querySelector(css); return e ? e.getBoundingClientRect() : null; };
     const fill = part('.ui-progress-fill'), failed = part('.ui-progress-failed'), whole = bar.getBoundingClientRect();
     const colour = (css) => getComputedStyle(bar.querySelector(css)).backgroundColor;
     return failed === null ? null : {fill: fill.width / whole.width, failed: failed.width / whole.width,
       after: Math.abs(failed.left - fill.right) < 1, colours: [colour('.ui-progress-fill'), colour('.ui-progress-failed')]};`,
    [card],
  );
  assert.ok(bar, 'the bar shows a failed part');
  assert.ok(Math.abs(bar.fill - 0.5) < 0.02 && Math.abs(bar.failed - 0.5) < 0.02, JSON.stringify(bar));
  assert.ok(bar.after, JSON.stringify(bar));
  assert.notEqual(bar.colours[0], bar.colours[1], JSON.stringify(bar));
  await p.click(`${card} .job-details-toggle`);
  const listed = await waitFor('the failed files with their reasons', async () => {
    const rows = await run(
      `return [...document.querySelectorAll(arguments[0] + ' .job-failed-items .job-item')].map((e) =>
         [e.querySelector('.job-item-name').textContent, e.querySelector('.job-item-reason').textContent]);`,
      [card],
    );
    return rows.length === 2 ? rows : null;
  }, 30000);
  assert.deepEqual(listed, [
    ['shopping.eml', 'This file is not an email message'],
    ['gone.eml', 'Selected file is unavailable'],
  ]);
  for (const theme of ['light', 'dark']) {
    await p.invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, () =>
      run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    await screenshot(`jobs-failed-import-${theme}.png`);
  }
  console.log('import-jobs: every step passed');
} catch (failure) {
  console.error(failure);
  process.exitCode = 1;
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
