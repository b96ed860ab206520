// The main window and the settings window at the smallest size (900×600), reached by a resize from 1280×800 as a
// user makes it: the reading pane keeps a good part of the width, the reader's recipients wrap between addresses
// with the date under them, and the settings pages do not scroll sideways. Shots of each stay in the output folder.
// Usage: node narrow-window.mjs <program> <output folder>
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, sleep, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('narrow-window.mjs');
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-narrow-'));
const message = join(work, 'report.eml');
writeFileSync(
  message,
  [
    'From: Ann Lee <ann@example.org>',
    'To: Me <me@example.org>, Carla Mendes <carla.mendes@example.org>, Dana Whitfield <dana.whitfield@example.org>',
    'Subject: Quarterly report',
    'Date: Mon, 9 Mar 2026 08:15:00 +0000',
    'Message-ID: <narrow-1@example.org>',
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'Figures for the quarter are attached.',
    '',
  ].join('\r\n'),
);

let base;
let session;
try {
  const started = await startSession({
    program,
    environment: { QUILLPOST_DATA_DIR: join(work, 'data'), LANG: 'C.UTF-8', TZ: 'UTC', QUILLPOST_AUTOMATION_FILES: message },
    firstDisplay: 3900,
    screen: '1600x1200x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { s, run } = started;
  const { click, exists } = windowSteps(started);
  const resize = async (width, height) => {
    await request(base, 'POST', `${s}/window/rect`, { width, height });
    await waitFor(`the window at ${width}×${height}`, async () => {
      const size = await run('return [window.innerWidth, window.innerHeight];');
      return Math.abs(size[0] - width) <= 2 && Math.abs(size[1] - height) <= 80;
    });
    await sleep(500);
  };

  await waitFor('the main window', () => exists('button.mail-import'), 60000);
  const inbox = await waitFor('the Inbox', () =>
    run(`return document.querySelector('.folder[data-role="inbox"]')?.dataset.folderId ?? null;`),
  );
  await click(`.folder[data-folder-id="${inbox}"]`);
  await click('button.mail-import');
  await waitFor('the imported message', () => exists('.message-row:not(.pending)'), 60000);
  await click('.message-row:not(.pending)');
  await waitFor('the reader', () => exists('.reader .reader-subject'));

  await resize(1280, 800);
  await resize(900, 600);
  const panes = await run(`const width = (css) => document.querySelector(css).getBoundingClientRect().width;
    const to = document.querySelector('.reader-to');
    const date = document.querySelector('.reader-headers .reader-date').getBoundingClientRect();
    return {window: window.innerWidth, sidebar: width('.mail-sidebar'), reader: width('.reader'),
            people: width('.reader-people'), dateBelow: date.top >= to.getBoundingClientRect().top};`);
  await keepScreenshot(base, s, output, 'main-900x600.png');
  assert.ok(panes.reader >= 0.42 * panes.window, `the reader keeps ${panes.reader} of ${panes.window} px`);
  // Room for "All inboxes" and the folders' names in the longer languages, and no more.
  assert.ok(panes.sidebar <= 190, `the folder pane keeps ${panes.sidebar} px`);
  assert.ok(panes.people >= 250, `the recipients have ${panes.people} px`);
  assert.equal(panes.dateBelow, true, 'the date under the recipients');

  await resize(1280, 800);
  const before = await request(base, 'GET', `${s}/window/handles`);
  await click('button.open-settings');
  const settings = await waitFor('the settings window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((each) => !before.includes(each)),
  );
  await request(base, 'POST', `${s}/window`, { handle: settings });
  await waitFor('the settings drawn', () => exists('.settings-form'));
  await resize(1280, 800);
  await resize(900, 600);
  const sideways = await run(`const content = document.querySelector('.settings-content');
    return [content.scrollWidth, content.clientWidth, document.documentElement.scrollWidth, window.innerWidth];`);
  await keepScreenshot(base, s, output, 'settings-900x600.png');
  assert.ok(sideways[0] <= sideways[1] && sideways[2] <= sideways[3] + 1, `the settings scroll sideways: ${sideways}`);
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
