// Measures the real window by hand (not a CTest test): how long the program takes from its launch to the main window
// drawn (the window's pixels read back until its folder sidebar shows the Inbox), over several starts on a fresh
// profile and on a profile of 100,000 messages; and, on the large profile, scrolling the whole Inbox through the
// window: frames per second from requestAnimationFrame timestamps (the 95th percentile of the frame times), rows
// left blank after a frame, and the time from choosing the folder to its first rows drawn.
//
// Usage: node bench/window/window-measure.mjs <program> <work folder> [--starts N] [--messages N] [--scroll-only]
//        [--start-only] [--ceiling] [--select-all [--rounds N]] [--flag-all] [--step PIXELS] [--frames N]
//        [--env NAME=VALUE]
//        [--style CSS]
// --select-all measures, on the large profile and in place of the scrolling, Ctrl+A in the Inbox: from the key's
// event to the first frame that draws every row in view as chosen, over several rounds (a click on one row between
// them), as the median and the slowest.
// --flag-all measures, on the large profile, Ctrl+A in the Inbox and then the flag key ("s"), as a user flags a whole
// folder: from the key to every message flagged in the store (read with the sqlite3 shell beside the program), and
// back again, with the web process's peak resident memory (VmHWM) at the end; then scrolling with every row chosen.
// --ceiling scrolls a plain list of text rows in the same window instead of the folder: the engine's own limit.
// The work folder keeps the large profile between runs (it is built once, with the sqlite3 shell, from one
// message imported through the window). Prints one JSON object with the figures.
//
// Each start is measured twice, in alternation. "webdriver": the program started by WebKitWebDriver (as the
// window tests do), timed from the program's own process start, with the page's marks read through the session.
// "direct": the program started as a user starts it (no automation, no WebDriver) under the same kind of X server,
// timed from its launch to the first read of the screen (bench/window/screen_reader.c, built here with cc) that
// shows the window drawn; the program's start trace (QUILLPOST_START_TRACE) gives its steps on the same clock.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import assert from 'node:assert/strict';
import { endSession, request, sleep, startSession, startXvfbServer, waitFor, webProcesses } from '../../apps/desktop/tests/e2e/driver.mjs';

const [programArgument, workArgument, ...options] = process.argv.slice(2);
if (!programArgument || !workArgument) {
  console.error('usage: window-measure.mjs <program> <work folder> [--starts N] [--messages N] [--scroll-only] [--start-only]');
  process.exit(2);
}
const program = resolve(programArgument);
const programPath = program;
const work = resolve(workArgument);
const option = (name, fallback) => {
  const at = options.indexOf(name);
  return at >= 0 ? Number(options[at + 1]) : fallback;
};
const starts = option('--starts', 5);
// --env NAME=VALUE (repeatable) sets a variable for the program, to compare the engine's choices.
const extraEnvironment = Object.fromEntries(
  options.flatMap((each, at) => (each === '--env' ? [options[at + 1].split(/=(.*)/s).slice(0, 2)] : [])),
);
const count = option('--messages', 100000);
mkdirSync(work, { recursive: true });

// ---- Reading a screenshot: PNG (8-bit RGB or RGBA, not interlaced) to pixels ----
function decodePng(base64) {
  const data = Buffer.from(base64, 'base64');
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 4;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('ascii', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'an 8-bit screenshot');
      channels = body[9] === 6 ? 4 : body[9] === 2 ? 3 : assert.fail(`colour type ${body[9]}`);
    } else if (type === 'IDAT') idat.push(body);
    else if (type === 'IEND') break;
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return { width, height, at: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

// The main window is drawn once the sidebar's folder rows carry text: a box over the first folder rows holds
// pixels of two clearly different colours (background and glyphs), and the rail at the left edge is painted.
function drawn(image) {
  if (image.width < 600 || image.height < 400) return false;
  const colours = new Set();
  for (let y = 60; y < 140; y += 2) {
    for (let x = 90; x < 260; x += 2) {
      const [r, g, b] = image.at(x, y);
      colours.add(`${r >> 5},${g >> 5},${b >> 5}`);
    }
  }
  const rail = image.at(8, image.height - 120);
  const page = image.at(image.width - 40, image.height - 40);
  return colours.size >= 3 && rail.join() !== page.join();
}

// ---- A start without the WebDriver: the program launched directly, the screen read through Xlib ----
const here = dirname(fileURLToPath(import.meta.url));
let screenReader = null;
function buildScreenReader() {
  if (screenReader) return screenReader;
  screenReader = join(work, 'screen-reader');
  execFileSync('cc', ['-O2', '-o', screenReader, join(here, 'screen_reader.c'), '-lX11']);
  return screenReader;
}

// Frames from the reader: "<epoch ms> <x> <y> <width> <height>\n" and width * height * 3 bytes.
function frameReader(child) {
  let buffered = Buffer.alloc(0);
  let waiting = null;
  const take = () => {
    if (!waiting) return;
    const newline = buffered.indexOf(10);
    if (newline < 0) return;
    const [at, x, y, width, height] = buffered.toString('ascii', 0, newline).split(' ').map(Number);
    const size = width * height * 3;
    if (buffered.length < newline + 1 + size) return;
    const pixels = buffered.subarray(newline + 1, newline + 1 + size);
    buffered = buffered.subarray(newline + 1 + size);
    const done = waiting;
    waiting = null;
    done({ at, x, y, width, height, pixels });
  };
  child.stdout.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    take();
  });
  return () =>
    new Promise((resolve) => {
      waiting = resolve;
      child.stdin.write('grab\n');
      take();
    });
}

// The page's part of a frame, where the program's trace says its view is.
function pageOf(frame, view) {
  const [vx, vy, width, height] = view;
  return {
    width,
    height,
    at: (x, y) => {
      const offset = ((vy + y) * frame.width + vx + x) * 3;
      return [frame.pixels[offset], frame.pixels[offset + 1], frame.pixels[offset + 2]];
    },
  };
}

async function measureDirectStart(dataDir) {
  const { display, xvfb } = await startXvfbServer(4600, '1600x1200x24');
  const reader = spawn(buildScreenReader(), [], { env: { ...process.env, DISPLAY: `:${display}` }, stdio: ['pipe', 'pipe', 'inherit'] });
  const grab = frameReader(reader);
  const steps = [];
  let view = null;
  let program = null;
  try {
    await grab();
    const env = { ...process.env, DISPLAY: `:${display}`, QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', TZ: 'UTC', QUILLPOST_START_TRACE: '1' };
    delete env.WAYLAND_DISPLAY;
    const launched = Date.now();
    program = spawn(programPath, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let text = '';
    program.stderr.on('data', (chunk) => {
      text += chunk.toString();
      let newline;
      while ((newline = text.indexOf('\n')) >= 0) {
        const line = text.slice(0, newline);
        text = text.slice(newline + 1);
        const match = /^quillpost-start (\d+(?:\.\d+)?) (.*)$/.exec(line);
        if (!match) continue;
        const step = match[2];
        steps.push([Math.round(Number(match[1]) - launched), step]);
        const at = /^main window drawn, page at (\d+) (\d+) (\d+) (\d+)$/.exec(step);
        if (at) view = at.slice(1).map(Number);
      }
    });
    let drawnAt = null;
    const end = Date.now() + 30000;
    while (Date.now() < end && drawnAt === null) {
      const frame = await grab();
      // A program that does not trace its start (an older build) is taken to fill its window with the page.
      const place = view ?? [0, 0, frame.width, frame.height];
      if (frame.width >= place[0] + place[2] && frame.height >= place[1] + place[3] && drawn(pageOf(frame, place)))
        drawnAt = frame.at - launched;
      else await sleep(5);
    }
    assert.ok(drawnAt !== null, 'the directly launched window was never drawn');
    // The steps up to the drawn screen, and the first commands' answers just after it.
    return { pixels: drawnAt, steps: steps.filter(([at]) => at <= drawnAt + 200) };
  } finally {
    if (program && program.exitCode === null) {
      program.kill('SIGTERM');
      await new Promise((resolve) => {
        const timer = setTimeout(() => {
          program.kill('SIGKILL');
          resolve();
        }, 5000);
        program.on('exit', () => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    reader.stdin.end();
    reader.kill();
    xvfb.kill();
  }
}

// The program draws without compositing where no GPU render node exists, except under automation (the engine then
// never answers the driver's screenshots): the scrolling is measured as a user's program draws it.
const asAUserDraws = existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => name.startsWith('renderD'))
  ? {}
  : { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };

// ---- A session of the program on a data folder ----
async function session(dataDir, environment = {}) {
  let base;
  let id;
  const launched = Date.now();
  const started = await startSession({
    program,
    environment: { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', TZ: 'UTC', ...environment, ...extraEnvironment },
    firstDisplay: 4300,
    screen: '1600x1200x24',
    onStart: (at, sessionId) => {
      base = at;
      id = sessionId;
    },
  });
  return { ...started, base, id, launched, end: () => endSession(base, id) };
}

// When the program's process began, on the epoch clock: the youngest process running the program, its start read
// from /proc (in clock ticks since boot) against the uptime read at the same moment.
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
function programStart(after) {
  let found = null;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== program) continue;
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
      const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
      const started = Date.now() - (uptime - ticks / clockTicks) * 1000;
      if (started >= after - 50 && (found === null || started > found)) found = started;
    } catch {
      // A process that ended meanwhile, or one of another user.
    }
  }
  assert.ok(found !== null, 'the program\'s process was not found');
  return found;
}

// Launch to the first screenshot that shows the window drawn.
async function measureStart(dataDir) {
  const opened = await session(dataDir);
  try {
    opened.launched = programStart(opened.launched);
    const sessionAt = Date.now() - opened.launched;
    let drawnAt = null;
    const end = Date.now() + 30000;
    while (Date.now() < end) {
      const shot = await request(opened.base, 'GET', `${opened.s}/screenshot`);
      // The driver may hold a screenshot until the page has loaded: the time its answer came is the bound kept.
      const answered = Date.now();
      if (drawn(decodePng(shot))) {
        drawnAt = answered - opened.launched;
        break;
      }
    }
    assert.ok(drawnAt !== null, 'the window was never drawn');
    // What the page itself saw: its navigation start and its first paint, on the same clock.
    const page = await waitFor('the page\'s own mark', () =>
      opened.run(
        `const paint = performance.getEntriesByName('first-contentful-paint')[0];
         const drawn = performance.getEntriesByName('quillpost:main-window-drawn')[0];
         return drawn ? {origin: performance.timeOrigin, paint: paint ? paint.startTime : null, drawn: drawn.startTime} : null;`,
      ),
    );
    return {
      // The frame after the one that drew the folders began (the page's mark), from the process's start.
      drawn: Math.round(page.origin + page.drawn - opened.launched),
      // The first screenshot whose pixels show the folders came this long after the start.
      pixels: drawnAt,
      session: sessionAt,
      pageStart: Math.round(page.origin - opened.launched),
      firstPaint: page.paint === null ? null : Math.round(page.origin + page.paint - opened.launched),
    };
  } finally {
    await opened.end();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
};
const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
};

// ---- The large profile: one message imported through the window, copied in the stopped program's store ----
function sql(dataDir, query) {
  const profile = readdirSync(dataDir).find((name) => existsSync(join(dataDir, name, 'quillpost.db')));
  assert.ok(profile, `no store under ${dataDir}`);
  return execFileSync('sqlite3', [join(dataDir, profile, 'quillpost.db'), query], { encoding: 'utf8' }).trim();
}

async function largeProfile() {
  const dataDir = join(work, `profile-${count}`);
  if (existsSync(join(work, `profile-${count}.ready`))) return dataDir;
  rmSync(dataDir, { recursive: true, force: true });
  const message = join(work, 'm1.eml');
  writeFileSync(
    message,
    [
      'From: Ann Lee <ann@example.org>',
      'To: me@example.org',
      'Subject: Message 000001',
      'Date: Wed, 01 Jan 2025 08:01:00 +0000',
      'Message-ID: <m1@example.org>',
      'Content-Type: text/plain; charset=utf-8',
      '',
      'The figures for the quarter are in; the costs line is lower than planned, the travel line a little higher.',
      '',
    ].join('\r\n'),
  );
  const opened = await session(dataDir, { QUILLPOST_AUTOMATION_FILES: message });
  try {
    const { run, base, s } = opened;
    await waitFor('the main window', () => run("return document.querySelector('button.mail-import') !== null;"));
    const inbox = await waitFor('the Inbox', () =>
      run(`return [...document.querySelectorAll('.folder[role=treeitem]')]
             .find((b) => b.querySelector('.folder-name')?.textContent === 'Inbox')?.dataset.folderId ?? null;`),
    );
    const element = async (css) =>
      Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
    await request(base, 'POST', `${s}/element/${await element(`.folder[data-folder-id="${inbox}"]`)}/click`, {});
    await request(base, 'POST', `${s}/element/${await element('button.mail-import')}/click`, {});
    await waitFor('the imported message', () => run("return document.querySelectorAll('.message-row:not(.pending)').length === 1;"), 60000);
  } finally {
    await opened.end();
  }
  const source = sql(dataDir, "SELECT id FROM messages WHERE subject='Message 000001'");
  const inbox = sql(dataDir, `SELECT folder_id FROM messages WHERE id = ${source}`);
  const threads = Number(sql(dataDir, 'SELECT coalesce(max(id), 0) FROM threads'));
  sql(dataDir, `WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
       INSERT INTO threads(id, account_id, remote_thread_id, subject_norm, newest_at)
       SELECT ${threads} + i, t.account_id, NULL, 'message ' || printf('%06d', i), t.newest_at
       FROM threads t, n WHERE t.id = (SELECT thread_id FROM messages WHERE id = ${source});`);
  sql(dataDir, `WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
       INSERT INTO messages(account_id, folder_id, remote_id, remote_rev, fingerprint, message_id, thread_id, blob_hash,
                            size, received_at, sent_at, from_json, to_json, cc_json, bcc_json, reply_to_json, subject,
                            snippet, seen, flagged, answered, forwarded, draft, deleted, junk, importance,
                            keywords_json, sidecar_json, followup_due, followup_done, has_attachments,
                            attachments_json, body_cached, in_flight_job_id)
       SELECT account_id, folder_id, CASE WHEN remote_id IS NULL THEN NULL ELSE remote_id || '-' || i END, remote_rev,
              fingerprint, '<m' || i || '@example.org>', ${threads} + i, blob_hash, size,
              received_at + (i - 1) * CASE WHEN received_at > 100000000000000000 THEN 60000000000
                                           WHEN received_at > 100000000000000 THEN 60000000
                                           WHEN received_at > 100000000000 THEN 60000 ELSE 60 END,
              sent_at, from_json, to_json, cc_json, bcc_json, reply_to_json, 'Message ' || printf('%06d', i), snippet,
              i % 3 = 0, i % 17 = 0, answered, forwarded, draft, deleted, junk, importance, keywords_json, sidecar_json,
              followup_due, followup_done, i % 11 = 0, attachments_json, body_cached, in_flight_job_id
       FROM messages, n WHERE id = ${source};
       UPDATE blobs SET refcount = refcount + ${count - 1}
         WHERE hash = (SELECT blob_hash FROM messages WHERE id = ${source});
       UPDATE folders SET total_count = ${count},
              unread_count = (SELECT count(*) FROM messages WHERE folder_id = ${inbox} AND seen = 0)
         WHERE id = ${inbox};
       -- The kept totals that the list's count reads, which the program's own writes of a message keep.
       DELETE FROM folder_message_totals;
       INSERT INTO folder_message_totals(folder_id, account_id, seen, flagged, has_attachments, set_aside, messages,
                                         cached)
         SELECT folder_id, account_id, seen, flagged, has_attachments, (deleted<>0 OR junk<>0 OR draft<>0), count(*),
                coalesce(sum(body_cached<>0), 0)
         FROM messages WHERE pending_purge IS NULL AND discarded=0 GROUP BY 1, 2, 3, 4, 5, 6;`);
  assert.equal(sql(dataDir, `SELECT count(*) FROM messages WHERE folder_id = ${inbox}`), String(count));
  writeFileSync(join(work, `profile-${count}.ready`), '');
  return dataDir;
}

// One stretch of continuous scrolling of the box `selector`, a fixed step every frame as a held scroll wheel gives,
// from `from` (a share of its height); each frame's time is kept with the rows in view still waiting for their text
// after it.
async function scrollStretch(run, runAsync, selector, from, step, frames) {
  await run('const box = document.querySelector(arguments[0]); box.scrollTop = arguments[1] * box.scrollHeight;', [selector, from]);
  await sleep(600);
  return runAsync(
    `const [selector, step, frames, done] = arguments;
     const box = document.querySelector(selector);
     const times = [];
     const blanks = [];
     let last = 0;
     const frame = (now) => {
       if (last !== 0) times.push(now - last);
       last = now;
       const view = box.getBoundingClientRect();
       let blank = 0;
       for (const row of box.querySelectorAll('.message-row.pending')) {
         const r = row.getBoundingClientRect();
         if (r.bottom > view.top && r.top < view.bottom) blank++;
       }
       blanks.push(blank);
       if (times.length >= frames || box.scrollTop + box.clientHeight >= box.scrollHeight - 1) {
         done({times, blanks, rows: Number(box.querySelector('.message-row')?.getAttribute('aria-setsize') ?? 0)});
         return;
       }
       box.scrollTop += step;
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);`,
    [selector, step, frames],
  );
}

function frameFigures(stretches) {
  const times = stretches.flatMap((each) => each.times);
  const blanks = stretches.flatMap((each) => each.blanks.slice(1));
  const p95 = percentile(times, 0.95);
  // The engine hands requestAnimationFrame whole milliseconds, so a frame on the 60 Hz tick (16.7 ms) reads as 16 or
  // 17 ms: a p95 within one clock step of the tick is a p95 on the tick.
  const clockMs = times.every((time) => Number.isInteger(time)) ? 1 : 0;
  return {
    frames: times.length,
    frameMsP95: Number(p95.toFixed(2)),
    fpsAtP95: Number((1000 / p95).toFixed(1)),
    frameClockMs: clockMs,
    p95OnTheSixtyHertzTick: p95 <= 1000 / 60 + clockMs,
    medianFrameMs: Number(median(times).toFixed(2)),
    framesWithBlankRows: blanks.filter((blank) => blank > 0).length,
    mostBlankRowsInAFrame: Math.max(...blanks),
  };
}

// The engine's own ceiling in this window: the same scrolling of a plain list of text rows laid over the message
// list's own box (same place and size, the rest of the window as it is), where no script runs while it scrolls and no
// row is added or removed.
async function measureCeiling(dataDir) {
  const opened = await session(dataDir, asAUserDraws);
  try {
    const { run, runAsync } = opened;
    await waitFor('the main window', () => run("return document.querySelector('.folder[role=treeitem]') !== null;"));
    await run(
      `[...document.querySelectorAll('.folder[role=treeitem]')].find((b) => b.querySelector('.folder-name')?.textContent === 'Inbox').click();`,
    );
    await waitFor('the rows', () => run("return document.querySelector('.message-row:not(.pending)') !== null;"));
    await run(
      `const list = document.querySelector('.list-rows').getBoundingClientRect();
       const box = document.createElement('div');
       box.className = 'ceiling';
       box.style.cssText = 'position:fixed;overflow:auto;z-index:1000;background:#fff;font:14px sans-serif;' +
         'left:' + list.left + 'px;top:' + list.top + 'px;width:' + list.width + 'px;height:' + list.height + 'px';
       const rows = [];
       for (let i = 0; i < 3000; i++) {
         rows.push('<div style="height:56px;padding:6px 12px;box-sizing:border-box;border-bottom:1px solid #ddd">' +
           '<div>Sender ' + i + '</div><div>Message ' + i + ' subject line</div></div>');
       }
       box.innerHTML = rows.join('');
       document.body.append(box);`,
    );
    await sleep(500);
    const step = option('--step', 240);
    const stretches = [];
    for (const from of [0, 0.4, 0.8]) stretches.push(await scrollStretch(run, runAsync, '.ceiling', from, step, option('--frames', 300)));
    // And the frames of the same page standing still: the pace the engine keeps when nothing changes.
    const still = frameFigures([await scrollStretch(run, runAsync, '.ceiling', 0.4, 0, option('--frames', 300))]);
    return {
      ...frameFigures(stretches),
      stillFrameMsP95: still.frameMsP95,
      stillMedianFrameMs: still.medianFrameMs,
    };
  } finally {
    await opened.end();
  }
}

// ---- Scrolling the whole list ----
async function measureScroll(dataDir) {
  const opened = await session(dataDir, asAUserDraws);
  try {
    const { run, runAsync } = opened;
    await waitFor('the main window', () => run("return document.querySelector('.folder[role=treeitem]') !== null;"));
    // First rows: from the click on the folder to the frame that shows its rows.
    const first = await runAsync(
      `const done = arguments[0];
       const folder = [...document.querySelectorAll('.folder[role=treeitem]')]
         .find((b) => b.querySelector('.folder-name')?.textContent === 'Inbox');
       const start = performance.now();
       folder.click();
       const look = () => {
         if (document.querySelector('.message-row:not(.pending)')) done(performance.now() - start);
         else requestAnimationFrame(look);
       };
       requestAnimationFrame(look);`,
    );
    await sleep(500);
    // --style CSS is added to the page before it scrolls, to compare the cost of the rows' styles.
    const style = options.indexOf('--style');
    if (style >= 0) {
      await run('const added = document.createElement("style"); added.textContent = arguments[0]; document.head.append(added);', [options[style + 1]]);
    }
    // Continuous scrolling, a fixed step every frame as a held scroll wheel gives, from the top, from the middle
    // and from near the end of the folder; each frame's time is kept with the rows in view still waiting for
    // their text after it.
    const step = option('--step', 240);
    const framesPerStretch = option('--frames', 300);
    const stretches = [];
    for (const from of [0, 0.5, 0.95]) stretches.push(await scrollStretch(run, runAsync, '.list-rows', from, step, framesPerStretch));
    return {
      firstRowsMs: Math.round(first),
      rows: stretches[0].rows,
      ...frameFigures(stretches),
    };
  } finally {
    await opened.end();
  }
}

// The large profile's Inbox opened in a window of 1280×1000, its first rows drawn.
async function openLargeInbox(opened) {
  const { run } = opened;
    await request(opened.base, 'POST', `${opened.s}/window/rect`, { width: 1280, height: 1000 });
    await waitFor('the main window', () => run("return document.querySelector('.folder[role=treeitem]') !== null;"));
    const inbox = `[...document.querySelectorAll('.folder[role=treeitem]')]
         .find((b) => b.querySelector('.folder-name')?.textContent === 'Inbox')`;
    await waitFor('the Inbox', () => run(`return ${inbox} !== undefined;`), 60000);
    await run(`${inbox}.click();`);
    await waitFor('the Inbox rows', () => run("return document.querySelectorAll('.message-row:not(.pending)').length > 0;"), 120000);
}

// Ctrl+A in the large Inbox, the page's own path from the key to the frame drawn.
async function measureSelectAll(dataDir) {
  const opened = await session(dataDir, asAUserDraws);
  try {
    const { run, runAsync } = opened;
    await openLargeInbox(opened);
    const total = await run("return Number(document.querySelector('.message-row')?.getAttribute('aria-setsize') ?? 0);");
    const drawn = await run("return document.querySelectorAll('.message-row').length;");
    const rounds = option('--rounds', 15);
    const times = [];
    for (let round = 0; round < rounds; round++) {
      // One row chosen alone, then every row.
      await run("document.querySelector('.message-row:not(.pending)').click();");
      await sleep(300);
      times.push(
        await runAsync(
          `const done = arguments[0];
           const list = document.querySelector('.list-rows');
           const start = performance.now();
           list.dispatchEvent(new KeyboardEvent('keydown', {key: 'a', ctrlKey: true, bubbles: true, cancelable: true}));
           const look = () => {
             const rows = [...document.querySelectorAll('.message-row')];
             if (rows.length > 0 && rows.every((row) => row.getAttribute('aria-selected') === 'true'))
               done(performance.now() - start);
             else requestAnimationFrame(look);
           };
           requestAnimationFrame(look);`,
        ),
      );
      // The ids read behind the selection settle before the next round.
      await sleep(3000);
    }
    const sorted = [...times].sort((a, b) => a - b);
    return { messages: total, rowsDrawn: drawn, rounds, medianMs: Math.round(median(times)), slowestMs: Math.round(sorted.at(-1)) };
  } finally {
    await opened.end();
  }
}

// The peak resident memory of the session's web processes, in MiB.
function webPeakMiB(sessionId) {
  return Math.max(
    0,
    ...webProcesses(sessionId).map(({ pid }) => {
      const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
      return Math.round(Number(line.split(/\s+/)[1]) / 1024);
    }),
  );
}

// Ctrl+A then the flag key in the large Inbox, twice (flagged, then not), each timed from the key to the store
// holding every message so; then scrolling with the whole folder chosen.
async function measureFlagAll(dataDir) {
  const opened = await session(dataDir, asAUserDraws);
  try {
    const { run, runAsync } = opened;
    await openLargeInbox(opened);
    const total = Number(sql(dataDir, 'SELECT count(*) FROM messages'));
    await run("document.querySelector('.message-row:not(.pending)').click();");
    await sleep(300);
    await run(`document.querySelector('.list-rows').dispatchEvent(
                 new KeyboardEvent('keydown', {key: 'a', ctrlKey: true, bubbles: true, cancelable: true}));`);
    await sleep(3000);
    const times = [];
    for (const flagged of [1, 0]) {
      const start = Date.now();
      await run(`document.querySelector('.list-rows').dispatchEvent(
                   new KeyboardEvent('keydown', {key: 's', bubbles: true, cancelable: true}));`);
      await waitFor(`every message ${flagged ? 'flagged' : 'not flagged'}`, async () =>
        Number(sql(dataDir, `SELECT count(*) FROM messages WHERE flagged=${flagged}`)) === total, 600000, 200);
      times.push(Date.now() - start);
      await sleep(2000);
    }
    const frames = await scrollStretch(run, runAsync, '.list-rows', 0.5, option('--step', 600), option('--frames', 120));
    return {
      messages: total,
      flagMs: times[0],
      unflagMs: times[1],
      webPeakMiB: webPeakMiB(opened.id),
      scrollingWithAllChosen: frameFigures([frames]),
    };
  } finally {
    await opened.end();
  }
}

const result = {};
if (options.includes('--flag-all')) {
  result.flagAll = await measureFlagAll(await largeProfile());
  console.log(JSON.stringify(result, null, 1));
  process.exit(0);
}
if (options.includes('--select-all')) {
  result.selectAll = await measureSelectAll(await largeProfile());
  console.log(JSON.stringify(result, null, 1));
  process.exit(0);
}
if (!options.includes('--scroll-only')) {
  for (const [name, prepare] of [
    ['fresh', async () => {
      const dir = join(work, 'fresh');
      rmSync(dir, { recursive: true, force: true });
      return dir;
    }],
    [`${count} messages`, largeProfile],
  ]) {
    const runs = [];
    const direct = [];
    for (let i = 0; i < starts; i++) {
      runs.push(await measureStart(await prepare()));
      direct.push(await measureDirectStart(await prepare()));
    }
    result[`start, ${name}`] = {
      webdriver: {
        medianDrawnMs: median(runs.map((run) => run.drawn)),
        medianPixelsMs: median(runs.map((run) => run.pixels)),
        runs,
      },
      direct: {
        medianPixelsMs: median(direct.map((run) => run.pixels)),
        runs: direct.map((run) => run.pixels),
        // The steps of the run at the median, on the launch's clock.
        steps: [...direct].sort((a, b) => a.pixels - b.pixels)[Math.floor((direct.length - 1) / 2)].steps,
      },
    };
  }
}
if (options.includes('--ceiling')) result.ceiling = await measureCeiling(await largeProfile());
else if (!options.includes('--start-only')) result.scroll = await measureScroll(await largeProfile());
console.log(JSON.stringify(result, null, 1));
