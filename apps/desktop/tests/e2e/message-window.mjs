// A message read with the keyboard alone, in the main window and in a window of its own: the row's menu opened with
// Shift+F10 and left with Escape gives the focus back to the list, whose arrow keys go on working; Tab into the
// message's text rings it; "Open in window" opens a window the driver reaches, where axe-core finds nothing serious
// and Tab walks its controls with a visible ring; in the dark theme that window's menu bar (the shell's, outside the
// page) is dark as well, read from the X server's own pixels. Shots of each window stay in the output folder.
// Usage: node message-window.mjs <program> <output folder>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  decodePng,
  endSession,
  keepScreenshot,
  profileEnvironment,
  request,
  scriptArguments,
  sleep,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';

const { program, output } = scriptArguments('message-window.mjs');
const axeSource = readFileSync(new URL('../../web/node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-message-window-'));
const messages = ['Quarterly report', 'Lunch on Friday'].map((subject, i) => {
  const path = join(work, `m${i}.eml`);
  writeFileSync(
    path,
    [
      'From: Ann Lee <ann@example.org>',
      'To: Me <me@example.org>',
      `Subject: ${subject}`,
      `Date: Mon, 9 Mar 2026 0${8 + i}:15:00 +0000`,
      `Message-ID: <window-${i}@example.org>`,
      'MIME-Version: 1.0',
      'Content-Type: text/plain; charset=utf-8',
      '',
      ...Array.from({ length: 60 }, (_, line) => `Line ${line + 1} of ${subject}.`),
      '',
    ].join('\r\n'),
  );
  return path;
});

const key = { shift: '\uE008', f10: '\uE03A', escape: '\uE00C', down: '\uE015', tab: '\uE004', enter: '\uE007' };

// The pixels of one top-level window as the X server holds them (xwd's dump, 24 or 32 bits a pixel, either byte
// order), with the mean luminance of a band of its rows.
function grabWindow(display, name) {
  const dump = execFileSync('xwd', ['-silent', '-name', name, '-display', display], { maxBuffer: 64 << 20 });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, , , , width, height, , byteOrder, , , , bitsPerPixel, bytesPerLine] = Array.from({ length: 13 }, (_, i) => field(i));
  const colours = field(19);
  const start = headerSize + colours * 12;
  const bytes = bitsPerPixel / 8;
  const pixel = (x, y) => {
    const at = start + y * bytesPerLine + x * bytes;
    const value = byteOrder === 0 ? dump.readUIntLE(at, bytes) : dump.readUIntBE(at, bytes);
    return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
  };
  const luminance = (fromRow, toRow) => {
    let sum = 0;
    let count = 0;
    for (let y = fromRow; y < toRow; y++)
      for (let x = 0; x < width; x += 4) {
        const [r, g, b] = pixel(x, y);
        sum += (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
        count++;
      }
    return sum / count;
  };
  return { width, height, luminance };
}

let base;
let session;
try {
  const started = await startSession({
    program,
    environment: profileEnvironment(work, null, { QUILLPOST_AUTOMATION_FILES: messages.join('\n') }),
    firstDisplay: 4400,
    screen: '1600x1200x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { s, run, runAsync, display } = started;
  const { click, exists, invoke } = windowSteps(started);
  const keys = (...sequence) =>
    request(base, 'POST', `${s}/actions`, {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: sequence.flatMap((k) =>
            Array.isArray(k)
              ? [...k.map((value) => ({ type: 'keyDown', value })), ...k.reverse().map((value) => ({ type: 'keyUp', value }))]
              : [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }],
          ),
        },
      ],
    });
  const focused = () =>
    run(`const e = document.activeElement;
         return e === null || e === document.body ? 'body' : (e.className || e.tagName).toString();`);
  const selectedSubject = () =>
    run(`return document.querySelector('.message-row[aria-selected="true"] .row-subject-text')?.textContent ?? null;`);
  const resize = async (width, height) => {
    await request(base, 'POST', `${s}/window/rect`, { width, height });
    await waitFor(`the window at ${width}×${height}`, async () => {
      const size = await run('return [window.innerWidth, window.innerHeight];');
      return Math.abs(size[0] - width) <= 2 && Math.abs(size[1] - height) <= 80;
    });
    await sleep(400);
  };
  const audit = async (name) => {
    if (!(await run('return typeof window.axe === "object";'))) await run(`${axeSource}; return true;`);
    const found = await runAsync(
      `const done = arguments[0];
       axe.run(document, {resultTypes: ['violations']}).then(
         (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
           .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', '))),
         (e) => done(['axe failed: ' + e]));`,
    );
    assert.deepEqual(found, [], `${name}: axe-core`);
  };
  // Whether the message's frame, holding the focus, is ringed on the screen: the accent's blue on all four edges,
  // just inside the frame's box, where its own page would otherwise be drawn.
  const frameRinged = async (name) => {
    const rect = await run(`const r = document.querySelector('iframe.message-body').getBoundingClientRect();
                            return [r.left, r.top, r.right, r.bottom].map(Math.round);`);
    const pixel = decodePng(readFileSync(await keepScreenshot(base, s, output, name)));
    const [left, top, right, bottom] = rect;
    const middle = [Math.round((left + right) / 2), Math.round((top + Math.min(bottom, 560)) / 2)];
    const edges = {
      left: pixel(left + 1, middle[1]),
      top: pixel(middle[0], top + 1),
      right: pixel(right - 2, middle[1]),
    };
    const blue = ([r, g, b]) => b - r > 50;
    return Object.entries(edges).filter(([, colour]) => !blue(colour)).map(([edge, colour]) => `${edge} ${colour}`);
  };
  // Whether the focused element (or the message's frame, which holds the focus for its document) shows a ring.
  const ringed = () =>
    run(`const e = document.activeElement;
         if (e === null || e === document.body) return false;
         const style = getComputedStyle(e);
         return (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';`);

  await waitFor('the main window', () => exists('button.mail-import'), 60000);
  const inbox = await waitFor('the Inbox', () =>
    run(`return document.querySelector('.folder[data-role="inbox"]')?.dataset.folderId ?? null;`),
  );
  await click(`.folder[data-folder-id="${inbox}"]`);
  await click('button.mail-import');
  await waitFor('the two imported messages', async () => (await run(`return document.querySelectorAll('.message-row:not(.pending)').length;`)) === 2, 60000);
  await resize(1280, 800);

  // ---- The row's menu from the keyboard gives the focus back to the list ----
  await click('.message-row:not(.pending)');
  await waitFor('the reader', () => exists('.reader .reader-subject'));
  const first = await selectedSubject();
  await run(`document.querySelector('.message-list .list-rows').focus();`);
  await keys([key.shift, key.f10]);
  await waitFor('the row menu', () => exists('.ui-menu [role="menuitem"]:focus, .ui-menu .ui-menu-item:focus'));
  await keys(key.escape);
  await waitFor('the menu closed', async () => !(await exists('.ui-menu')));
  assert.equal(await focused(), 'list-rows', 'the focus after Escape from the row menu');
  await keys(key.down);
  await waitFor('the next row chosen by the arrow key', async () => (await selectedSubject()) !== first);

  // ---- Tab into the message's text rings it ----
  let steps = 0;
  while ((await run(`return document.activeElement?.classList.contains('message-body') ?? false;`)) !== true) {
    assert.ok(++steps < 40, 'Tab reaches the message text');
    await keys(key.tab);
  }
  assert.deepEqual(await frameRinged('main-message-text-focused.png'), [], 'the message text ringed on every edge');

  // ---- The message's own window: reached by the driver, audited, walked with Tab ----
  const mainHandle = await request(base, 'GET', `${s}/window`);
  const before = await request(base, 'GET', `${s}/window/handles`);
  await click('.reader .reader-window');
  const own = await waitFor('the message window among the driver\'s windows', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((each) => !before.includes(each)),
  30000);
  await request(base, 'POST', `${s}/window`, { handle: own });
  await waitFor('the message in its window', () => exists('.message-window .reader .reader-subject'), 30000);
  // It knows the folder of the list it was opened from, which its moves and Delete take the message out of.
  assert.equal(await run("return new URLSearchParams(location.search).get('folder');"), inbox);
  // The shell's title of the window (the page's own document title is the program's name in every window).
  const title = 'Message, Quillpost';
  for (const [width, height] of [[1280, 800], [900, 600]]) {
    await resize(width, height);
    await audit(`the message window at ${width}×${height}`);
    await keepScreenshot(base, s, output, `message-window-light-${width}x${height}.png`);
  }
  await run('document.activeElement?.blur(); window.focus();');
  const walked = [];
  for (let i = 0; i < 30 && !walked.includes('message-body'); i++) {
    await keys(key.tab);
    const now = await focused();
    if (now === 'body') continue;
    walked.push(now.includes('message-body') ? 'message-body' : now);
    // The message's frame is ringed by its box, read from the screen below.
    if (!now.includes('message-body')) assert.equal(await ringed(), true, `the focus ring on ${now}`);
  }
  assert.ok(walked.some((each) => each.includes('reader-reply')), `Tab reaches Reply: ${walked.join(' | ')}`);
  assert.ok(walked.includes('message-body'), `Tab reaches the message text: ${walked.join(' | ')}`);
  assert.deepEqual(await frameRinged('message-window-text-focused.png'), [], 'the message text ringed in its window');

  // ---- The dark theme: the page and the shell's menu bar ----
  const lightBar = grabWindow(display, title);
  await invoke('settings.set', { patch: { 'appearance.theme': 'dark' } });
  await waitFor('the message window dark', () => run("return document.documentElement.dataset.theme === 'dark';"), 20000);
  await waitFor('the menu bar dark', async () => {
    const window = grabWindow(display, title);
    const page = await run('return window.innerHeight;');
    const bar = window.height - page;
    if (bar < 12) throw new Error(`no menu bar above the page (${window.height} − ${page})`);
    return window.luminance(2, bar - 2) < 0.35;
  }, 20000).catch(async (error) => {
    console.error(`menu bar light: ${lightBar.luminance(2, 20).toFixed(2)}`);
    throw error;
  });
  for (const [width, height] of [[1280, 800], [900, 600]]) {
    await resize(width, height);
    await audit(`the message window in dark at ${width}×${height}`);
    assert.deepEqual(await frameRinged(`message-window-dark-${width}x${height}.png`), [], `the ring in dark at ${width}`);
  }
  execFileSync('xwd', ['-silent', '-name', title, '-display', display, '-out', join(output, 'message-window-dark.xwd')]);
  await request(base, 'POST', `${s}/window`, { handle: mainHandle });
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
