// Actions on a selection through the real window, on a fresh data folder (Local Folders alone): "Import messages…"
// in the state the window opens in (no folder chosen) imports 200 message files into the Inbox and shows it; then
// Export… of three rows chosen with Ctrl, from their menu and from the reading pane, writes all three, each file
// named by its subject (made safe, a number where two share one), and Ctrl+A then Export… writes all 200. Light
// and dark screenshots of the three chosen with the export's notice.
// Usage: node selection-actions.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

const { program, output } = scriptArguments('selection-actions.mjs');

// The chosen three are the newest, so that they are the list's first rows.
const message = (n, subject) =>
  `From: Jane Sender <jane@example.org>\r\nTo: Mailbox Owner <me@example.org>\r\nSubject: ${subject}\r\n` +
  `Date: ${n < 3 ? 'Tue, 03' : 'Mon, 02'} Mar 2026 10:00:00 +0100\r\nMessage-ID: <m.${n}@mail.example.org>\r\nMIME-Version: 1.0\r\n` +
  `Content-Type: text/plain; charset=utf-8\r\n\r\nMessage number ${n}.\r\n`;
// The three chosen: two of one subject, one whose subject holds a path separator and a character some file systems
// refuse. The rest are numbered.
const chosenSubjects = ['Lunch on Friday?', 'Lunch on Friday?', 'Q1/Q2 figures: draft'];
const subjects = [...chosenSubjects, ...Array.from({ length: 197 }, (_, i) => `Week ${i + 1} figures`)];

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-selection-'));
let base;
let session;
try {
  const picked = join(work, 'picked');
  mkdirSync(picked);
  const files = subjects.map((subject, n) => {
    const path = join(picked, `m${n}.eml`);
    writeFileSync(path, message(n, subject));
    return path;
  });
  const exportDir = join(work, 'export');
  mkdirSync(exportDir);
  const exported = () => readdirSync(exportDir).filter((name) => name.endsWith('.eml')).sort();
  const emptyExport = () => {
    for (const name of readdirSync(exportDir)) rmSync(join(exportDir, name));
  };

  const started = await startSession({
    program,
    environment: profileEnvironment(work, null, {
      QUILLPOST_AUTOMATION_FILES: files.join('\n'),
      QUILLPOST_AUTOMATION_FOLDER: exportDir,
    }),
    firstDisplay: 4600,
    screen: '1280x1024x24',
    onStart: (address, id) => {
      base = address;
      session = id;
    },
  });
  const { s, run } = started;
  const p = windowSteps(started);
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const element = async (css) => Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
  const keys = async (css, text) => request(base, 'POST', `${s}/element/${await element(css)}/value`, { text });

  // ---- Import messages… as the window opens: no folder chosen ----
  await p.find('button.mail-import');
  assert.equal(await run("return document.querySelector('.folder[aria-selected=\"true\"]');"), null, 'no folder chosen at first');
  assert.equal(await run("return document.querySelector('button.mail-import').disabled;"), false, 'the import is offered');
  const tree = await p.invoke('folders.tree', {});
  const inbox = tree.flatMap(function walk(node) {
    return [node.folder, ...node.children.flatMap(walk)];
  }).find((folder) => folder.role === 'inbox');
  await p.click('button.mail-import');
  await waitFor('the import ended', async () => {
    const jobs = await p.invoke('jobs.list', {});
    return jobs.some((job) => job.kind === 'ImportFile') && jobs.every((job) => job.kind !== 'ImportFile' || job.state === 'done');
  }, 120000);
  // The messages went into the Inbox of Local Folders, which the list now shows.
  await waitFor('the Inbox shown', () => p.exists(`.folder[data-folder-id="${inbox.id}"][aria-selected="true"]`));
  await waitFor('200 rows in the list', async () =>
    (await run("return document.querySelector('.message-row')?.getAttribute('aria-setsize') ?? null;")) === '200', 60000);

  // ---- Three rows chosen with Ctrl: Export… from their menu ----
  const page = (await p.invoke('messages.page', { query: { folder_id: inbox.id, limit: 300 }, cursor: null })).rows;
  assert.equal(page.length, 200);
  const chosenIds = page.filter((row) => chosenSubjects.includes(row.subject)).map((row) => row.id);
  assert.equal(chosenIds.length, 3);
  const row = (id) => `.message-row[data-message-id="${id}"]`;
  const chooseThree = async () => {
    await p.click(row(chosenIds[0]));
    for (const id of chosenIds.slice(1))
      await run("document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true}));", [row(id)]);
    await waitFor('three rows chosen', async () =>
      (await run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length;")) === 3);
  };
  const expectedThree = ['Lunch on Friday_ (2).eml', 'Lunch on Friday_.eml', 'Q1_Q2 figures_ draft.eml'];
  const writtenThree = () => {
    const names = exported();
    if (names.length < 3) return null;
    // Each file holds its own message: the two of one subject are not one file written twice.
    const numbers = names.map((name) => /Message number (\d+)\./.exec(readFileSync(join(exportDir, name), 'utf8'))?.[1]);
    return { names, numbers: [...new Set(numbers)].length };
  };
  await chooseThree();
  await keys('.list-rows', '\uE008\uE03A\uE000');
  await waitFor('the menu', () => p.exists('.ui-menu'));
  await p.click('.ui-menu-item[data-menu-id="export"]');
  let three = await waitFor('three files from the menu', writtenThree, 60000);
  assert.deepEqual(three, { names: expectedThree, numbers: 3 });
  // The notice counts what was written, not "the message".
  await waitFor('the notice of three', async () => (await p.textOf('.list-notice')) === 'Exported 3 messages.', 30000);
  for (const theme of ['light', 'dark']) {
    await p.invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, async () => (await run('return document.documentElement.dataset.theme;')) === theme);
    await screenshot(`selection-three-${theme}.png`);
  }

  // ---- The same three: Export… from the reading pane ----
  emptyExport();
  await chooseThree();
  await p.click('.reader button.reader-export');
  three = await waitFor('three files from the reading pane', writtenThree, 60000);
  assert.deepEqual(three, { names: expectedThree, numbers: 3 });

  // ---- Ctrl+A, then Export… ----
  emptyExport();
  await p.click(row(chosenIds[0]));
  await keys('.list-rows', '\uE009a\uE000');
  await waitFor('every row chosen', async () =>
    (await run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length === document.querySelectorAll('.message-row').length;")));
  await keys('.list-rows', '\uE008\uE03A\uE000');
  await waitFor('the menu', () => p.exists('.ui-menu'));
  await p.click('.ui-menu-item[data-menu-id="export"]');
  const all = await waitFor('200 files', async () => (exported().length === 200 ? exported() : null), 120000);
  assert.ok(all.includes('Week 197 figures.eml') && all.includes('Lunch on Friday_ (2).eml'), JSON.stringify(all.slice(0, 5)));
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
