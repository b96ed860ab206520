// Every window of the program, in the light and the dark theme, at 1280×800 and at the main window's smallest size,
// through the real program on Local Folders with a few messages, appointments, people and tasks: each is shot into
// the output folder (<window>-<theme>-<width>x<height>.png), and each is checked as it is drawn — the theme the
// setting names is the one painted, nothing spills out sideways, no button's label runs past its edges, every
// control a user can reach has a name a screen reader says, and axe-core finds nothing serious or critical. In the
// main window, in both themes, every control Tab reaches shows the focus ring, and the folder tree is one Tab stop
// that the arrows move through.
// Usage: node screenshots.mjs <program> <output folder>
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, sleep, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('screenshots.mjs');
const axeSource = readFileSync(new URL('../../web/node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
let tokens = 0;
const token = () => `screenshots-token-${String(++tokens).padStart(4, '0')}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-screenshots-'));
const dataDir = join(work, 'data');

// A morning's mail: plain and HTML messages, one with an attachment, from a few people.
const day = (offset, hour) => {
  const date = new Date(Date.UTC(2026, 2, 9 + offset, hour, 15));
  return date.toUTCString().replace('GMT', '+0000');
};
const messages = [
  ['Ann Lee <ann@example.org>', 'Quarterly report', 'Figures for the quarter are attached; the costs line is lower than planned.', day(0, 8), true],
  ['"Bob Smith" <bob@example.org>', 'Lunch on Friday', 'Shall we meet at the usual place at half past twelve?', day(0, 9), false],
  ['Carla Mendes <carla@example.org>', 'Design review notes', 'Thanks for the session yesterday. Here is what we agreed on for the next iteration.', day(-1, 16), false],
  ['Build Robot <builds@example.org>', 'Nightly build passed', 'All 2,418 tests passed in 14 minutes.', day(-1, 3), false],
  ['Dana Whitfield <dana@example.org>', 'Re: Travel plans for the conference', 'The train leaves at 7:40, I booked two seats in the quiet coach.', day(-2, 11), false],
  ['Eli Novak <eli@example.org>', 'Invoice 2026-031', 'Please find the invoice for March attached. Payment within 30 days.', day(-3, 14), true],
  ['Frida Olsen <frida@example.org>', 'Photos from the trip', 'I put the best ones in a shared album, have a look when you have a minute.', day(-5, 19), false],
  ['Newsletter <news@example.org>', 'This week in open source', 'Releases, security notices and a long read about keyboard accessibility.', day(-6, 7), false],
].map(([from, subject, body, date, attachment], index) => {
  const lines = [
    `From: ${from}`,
    'To: Me <me@example.org>',
    `Subject: ${subject}`,
    `Date: ${date}`,
    `Message-ID: <shot-${index}@example.org>`,
    'MIME-Version: 1.0',
  ];
  if (attachment) {
    lines.push('Content-Type: multipart/mixed; boundary="b"', '', '--b', 'Content-Type: text/plain; charset=utf-8', '', body, '',
      '--b', 'Content-Type: application/pdf; name="document.pdf"', 'Content-Disposition: attachment; filename="document.pdf"',
      'Content-Transfer-Encoding: base64', '', Buffer.from('%PDF-1.4\n%\n').toString('base64'), '--b--', '');
  } else {
    lines.push('Content-Type: text/plain; charset=utf-8', '', body, '');
  }
  const file = join(work, `m${index}.eml`);
  writeFileSync(file, lines.join('\r\n'));
  return file;
});
// As phones send them: a plain-text note with a photo, a voice memo and a film as inline parts that no HTML part
// refers to; the photo names itself only by its Content-ID. Each is listed with the attachments, to be opened or saved.
const mediaSubject = 'Photos and a voice memo';
const mediaParts = [
  ['image/png', 'Content-Disposition: inline', 'Content-ID: <photo-0412@phone.example.org>',
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='],
  ['audio/ogg; name="voice-memo.ogg"', 'Content-Disposition: inline; filename="voice-memo.ogg"', 'Content-ID: <memo@phone.example.org>',
    Buffer.from('OggS\0\x02memo').toString('base64')],
  ['video/mp4; name="harbour.mp4"', 'Content-Disposition: inline', 'Content-ID: <film@phone.example.org>',
    Buffer.from('\0\0\0\x18ftypmp42film').toString('base64')],
];
messages.push((() => {
  const lines = ['From: Frida Olsen <frida@example.org>', 'To: Me <me@example.org>', `Subject: ${mediaSubject}`,
    `Date: ${day(-4, 12)}`, 'Message-ID: <shot-media@example.org>', 'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="phone"', '', '--phone', 'Content-Type: text/plain; charset=utf-8', '',
    'The harbour this morning, and what the guide said about it.', ''];
  for (const [type, disposition, id, data] of mediaParts) {
    lines.push('--phone', `Content-Type: ${type}`, disposition, id, 'Content-Transfer-Encoding: base64', '', data, '');
  }
  lines.push('--phone--', '');
  const file = join(work, 'media.eml');
  writeFileSync(file, lines.join('\r\n'));
  return file;
})());

const environment = {
  QUILLPOST_DATA_DIR: dataDir,
  LANG: 'C.UTF-8',
  TZ: 'UTC',
  QUILLPOST_AUTOMATION_FILES: messages.join('\n'),
};
const sizes = [
  [1280, 800],
  [900, 600],
];

let session;
let base;
try {
  const started = await startSession({
    program,
    environment,
    firstDisplay: 3400,
    screen: '1600x1200x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { s, run } = started;
  const { click, exists, invoke } = windowSteps(started);
  const mainHandle = await request(base, 'GET', `${s}/window`);

  // ---- The store: the messages imported through the window, a week of appointments, people and tasks ----
  await waitFor('the main window', () => exists('button.mail-import'));
  const inbox = await waitFor('the Inbox', () =>
    run(`return [...document.querySelectorAll('.folder[role="treeitem"]')]
           .find((b) => b.querySelector('.folder-name')?.textContent === 'Inbox')?.dataset.folderId ?? null;`),
  );
  await click(`.folder[data-folder-id="${inbox}"]`);
  await click('button.mail-import');
  await waitFor('the imported messages', async () => (await run("return document.querySelectorAll('.message-row:not(.pending)').length;")) === messages.length, 60000);
  const rows = await invoke('messages.list', {
    query: { folder_id: inbox, profile_id: null, virtual: null, filters: null, search: null, sort: 'received_desc', group_by: null, conversation: false, offset: 0, limit: 50 },
  });
  const bySubject = Object.fromEntries(rows.rows.map((row) => [row.subject, row.id]));
  const blank = { seen: null, flagged: null, answered: null, forwarded: null, draft: null, deleted: null, junk: null };
  await invoke('messages.set_flags', { ids: [bySubject['Quarterly report'], bySubject['Invoice 2026-031']], patch: { ...blank, flagged: true } });
  await invoke('messages.set_flags', {
    ids: [bySubject['Nightly build passed'], bySubject['Photos from the trip'], bySubject['Design review notes']],
    patch: { ...blank, seen: true },
  });

  const [calendar] = await invoke('calendars.list', {});
  const now = new Date();
  const at = (days, hour, minutes = 0) =>
    new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + days, hour, minutes)).toISOString();
  const appointments = [
    ['Team stand-up', 0, 9, 9.25],
    ['Design review', 0, 13, 14.5],
    ['Dentist', 1, 8, 9],
    ['Quarterly planning', 2, 10, 12],
    ['Lunch with Bob', 3, 12.5, 13.5],
    ['Train to the conference', 5, 7.5, 10],
    // Two weeks back: the month shows appointments in more than one of its rows.
    ['Budget review', -14, 15, 16],
  ];
  for (const [title, days, from, to] of appointments) {
    await invoke('events.upsert', {
      sendInvites: false,
      event: {
        id: null, calendar_id: calendar.calendar.id, expected_revision: null, creation_token: token(), uid: null,
        title, description: '', location: title === 'Design review' ? 'Room 4' : '',
        start: at(days, Math.floor(from), (from % 1) * 60), end: at(days, Math.floor(to), (to % 1) * 60), all_day: false, tz: 'UTC',
        recurrence: null, recurrence_id: null, organizer: null, attendees: [], reminders: [], status: 'Confirmed',
        transparency: 'Busy', meet: null, attachments: [],
      },
    });
  }
  const [book] = await invoke('addressbooks.list', {});
  for (const [name, email, org] of [
    ['Ann Lee', 'ann@example.org', 'Finance'],
    ['Bob Smith', 'bob@example.org', ''],
    ['Carla Mendes', 'carla@example.org', 'Design'],
    ['Dana Whitfield', 'dana@example.org', 'Events'],
  ]) {
    await invoke('contacts.upsert', {
      contact: {
        id: null, addressbook_id: book.id, expected_revision: null, creation_token: token(), display_name: name,
        given: name.split(' ')[0], family: name.split(' ')[1], org, title: '', notes: '',
        emails: [{ label: 'work', value: email }], phones: [], addresses: [],
      },
    });
  }
  const [list] = await invoke('tasklists.list', {});
  for (const [title, due] of [['File the quarterly report', 2], ['Book the hotel', 5], ['Renew the domain', 20]]) {
    await invoke('tasks.upsert', {
      draft: {
        id: null, list_id: list.id, expected_revision: null, creation_token: token(), title, description: '',
        start: null, due: { Date: at(due, 0).slice(0, 10) }, tz: null, status: 'NeedsAction', percent_complete: 0, priority: 0,
      },
    });
  }

  // ---- What every shot is checked for ----
  const check = async (name, theme) => {
    const drawn = await run(
      `const root = document.documentElement;
       const luminance = (colour) => {
         const [r, g, b] = colour.match(/[0-9.]+/g).slice(0, 3).map(Number);
         return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
       };
       const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 &&
         getComputedStyle(el).visibility !== 'hidden' && el.closest('[aria-hidden="true"]') === null; };
       const named = (el) => {
         if ((el.getAttribute('aria-label') ?? '').trim() || (el.getAttribute('title') ?? '').trim()) return true;
         const labelled = el.getAttribute('aria-labelledby');
         if (labelled && labelled.split(' ').some((id) => document.getElementById(id)?.textContent.trim())) return true;
         if (el.labels && [...el.labels].some((label) => label.textContent.trim())) return true;
         if (el.matches('button, [role="button"], [role="tab"], [role="option"], [role="menuitem"], [role="treeitem"]')) return el.textContent.trim() !== '';
         return (el.getAttribute('placeholder') ?? '').trim() !== '';
       };
       const controls = [...document.querySelectorAll('button, input:not([type="hidden"]), select, textarea, [role="button"], [tabindex="0"]')]
         .filter((el) => visible(el) && !el.disabled);
       const unnamed = controls.filter((el) => !named(el)).map((el) => el.outerHTML.slice(0, 160));
       const wide = [...document.querySelectorAll('body, body *')].filter((el) => {
         if (!visible(el)) return false;
         const r = el.getBoundingClientRect();
         return r.right > window.innerWidth + 1 && getComputedStyle(el).position !== 'fixed' &&
           !el.closest('.list-window, iframe');
       }).map((el) => el.className || el.tagName).slice(0, 5);
       // Text against what is painted under it (the nearest backgrounds, see-through ones laid over those below):
       // at least 4.5:1, or 3:1 for large text; text of a control that is off is left out, as it need not be read.
       const parse = (colour) => {
         const srgb = colour.match(/^color\\(srgb ([0-9.e-]+) ([0-9.e-]+) ([0-9.e-]+)(?: \\/ ([0-9.]+))?\\)$/);
         if (srgb) return [Number(srgb[1]) * 255, Number(srgb[2]) * 255, Number(srgb[3]) * 255, srgb[4] === undefined ? 1 : Number(srgb[4])];
         const rgb = colour.match(/^rgba?\\(([0-9.]+), ([0-9.]+), ([0-9.]+)(?:, ([0-9.]+))?\\)$/);
         return rgb ? [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])] : null;
       };
       const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3]));
       const channel = (v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
       const relative = (c) => 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
       const backdrop = (el) => {
         const layers = [];
         for (let at = el; at; at = at.parentElement) {
           const layer = parse(getComputedStyle(at).backgroundColor);
           if (layer && layer[3] > 0) { layers.push(layer); if (layer[3] >= 1) break; }
         }
         return layers.reduceRight((below, layer) => over(layer, below), [255, 255, 255]);
       };
       // A button whose label runs past its own edges (one that cuts its label with an ellipsis does so on purpose).
       const cramped = [...document.querySelectorAll('button')].filter((el) => visible(el) &&
         el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis')
         .map((el) => (el.className || el.tagName) + ': ' + el.textContent.trim().slice(0, 30)).slice(0, 5);
       const faint = [];
       const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
       for (let node = texts.nextNode(); node; node = texts.nextNode()) {
         const el = node.parentElement;
         if (!el || !node.textContent.trim() || !visible(el) || el.closest('iframe, :disabled, [aria-disabled="true"]')) continue;
         let faded = false;
         for (let at = el; at; at = at.parentElement) if (Number(getComputedStyle(at).opacity) < 1) faded = true;
         if (faded) continue;
         const style = getComputedStyle(el);
         const colour = parse(style.color);
         if (!colour) continue;
         const below = backdrop(el);
         const [a, b] = [relative(over(colour, below)), relative(below)];
         const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
         const size = parseFloat(style.fontSize);
         const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
         if (ratio < (large ? 3 : 4.5)) faint.push(node.textContent.trim().slice(0, 30) + ' (' + el.className + '): ' + ratio.toFixed(2));
       }
       return {dark: luminance(getComputedStyle(document.body).backgroundColor) < 0.5, faint: faint.slice(0, 8),
               spill: document.documentElement.scrollWidth > window.innerWidth + 1, wide, unnamed, cramped,
               failed: document.querySelector('.view-failure, .window-error') !== null};`,
    );
    assert.equal(drawn.dark, theme === 'dark', `${name}: painted ${drawn.dark ? 'dark' : 'light'}`);
    assert.equal(drawn.failed, false, `${name}: the view failed`);
    assert.deepEqual(drawn.unnamed, [], `${name}: controls without a name`);
    assert.deepEqual(drawn.faint, [], `${name}: text below the contrast it needs`);
    assert.deepEqual([drawn.spill, drawn.wide], [false, []], `${name}: drawn past the window's right edge`);
    assert.deepEqual(drawn.cramped, [], `${name}: a button's label past its edges`);
  };
  // axe-core over the window as drawn: no serious or critical violation.
  const audit = async (name) => {
    if (!(await run('return typeof window.axe === "object";'))) await run(`${axeSource}; return true;`);
    const found = await request(base, 'POST', `${s}/execute/async`, {
      script: `const done = arguments[0];
               axe.run(document, {resultTypes: ['violations']}).then(
                 (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                   .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', '))),
                 (e) => done(['axe failed: ' + e]));`,
      args: [],
    });
    assert.deepEqual(found, [], `${name}: axe-core`);
  };
  const shoot = async (name, theme, [width, height]) => {
    await sleep(400);
    await check(`${name} ${theme} ${width}x${height}`, theme);
    await audit(`${name} ${theme} ${width}x${height}`);
    const file = `${name}-${theme}-${width}x${height}.png`;
    console.log(`screenshot: ${await keepScreenshot(base, s, output, file)}`);
  };
  const resize = async (width, height) => {
    await request(base, 'POST', `${s}/window/rect`, { width, height });
    await waitFor(`the window at ${width}×${height}`, async () => {
      const size = await run('return [window.innerWidth, window.innerHeight];');
      return Math.abs(size[0] - width) <= 2 && Math.abs(size[1] - height) <= 80;
    });
  };
  // Each pane bar's title stands in the middle of its bar, as a header bar's does, whatever controls the bar holds
  // at its end.
  const centredTitles = async (name, bars) => {
    const off = await run(
      `return [...document.querySelectorAll(arguments[0])].map((bar) => {
         const title = bar.querySelector('.pane-bar-title');
         if (!title) return bar.className + ': no title';
         const text = document.createRange();
         text.selectNodeContents(title);
         const [b, t] = [bar.getBoundingClientRect(), text.getBoundingClientRect()];
         const shift = Math.round((t.left + t.right) / 2 - (b.left + b.right) / 2);
         return Math.abs(shift) <= 2 ? null : bar.className + ': ' + shift + ' px off the middle';
       }).filter((each) => each !== null);`,
      [bars],
    );
    assert.deepEqual(off, [], `${name}: pane bar titles`);
  };
  // A window opened from the main one: its handle once it exists, with the page drawn.
  const opened = new Map();
  const openWindow = async (name, opening, ready) => {
    const before = await request(base, 'GET', `${s}/window/handles`);
    await opening();
    // Opened again, a window comes to the front as it was.
    if (opened.has(name)) {
      await request(base, 'POST', `${s}/window`, { handle: opened.get(name) });
      await waitFor(`the ${name} window drawn`, () => exists(ready));
      return opened.get(name);
    }
    const handle = await waitFor(`the ${name} window`, async () =>
      (await request(base, 'GET', `${s}/window/handles`)).find((each) => !before.includes(each)),
    ).catch(async (error) => {
      await keepScreenshot(base, s, output, `failed-${name}.png`).catch(() => undefined);
      console.error(await run('return document.body.innerText;').catch(() => ''));
      throw error;
    });
    opened.set(name, handle);
    await request(base, 'POST', `${s}/window`, { handle });
    await waitFor(`the ${name} window drawn`, () => exists(ready));
    return handle;
  };
  const closeWindow = async () => {
    await request(base, 'POST', `${s}/window`, { handle: mainHandle });
  };

  // Tab from the top of the main window until the focus comes round again: each stop shows the design system's
  // ring (the list, the ring on its selected row), and the folder tree is one stop. Then the arrows in the tree.
  const press = (key) =>
    request(base, 'POST', `${s}/actions`, {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
  const keyboardWalk = async (theme) => {
    await run('document.activeElement?.blur(); window.getSelection()?.removeAllRanges(); return true;');
    const stops = [];
    for (let i = 0; i < 80; i++) {
      await press('\uE004');
      await sleep(60);
      const stop = await run(
        `const e = document.activeElement;
         if (!e || e === document.body) return null;
         const ringed = (el, pseudo = null) => { const cs = getComputedStyle(el, pseudo);
           return cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2 && !/rgba\(.*, 0\)$/.test(cs.outlineColor); };
         // The message's frame is ringed by its box, drawn over the frame's own layer.
         if (e.tagName === 'IFRAME' && e.parentElement?.classList.contains('message-body-box'))
           return {name: 'iframe.message-body', ringed: e.parentElement.classList.contains('focused') &&
                   ringed(e.parentElement, '::after'), tree: false};
         const shown = e.classList.contains('list-rows') ? (e.querySelector('.message-row[aria-selected="true"]') ?? e) : e;
         const name = e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ').join('.') : '') +
           (e.dataset.folderId ? '[' + e.dataset.folderId + ']' : '');
         return {name, ringed: (e.matches(':focus-visible') || e.tagName === 'IFRAME') && ringed(shown),
                 tree: e.getAttribute('role') === 'treeitem'};`,
      );
      if (stop === null) continue;
      if (stops.length > 0 && stop.name === stops[0].name) break;
      stops.push(stop);
    }
    console.log(`${theme}: ${stops.length} Tab stops in the main window`);
    assert.ok(stops.length >= 10, `${theme}: only ${stops.length} Tab stops`);
    assert.deepEqual(stops.filter((stop) => !stop.ringed).map((stop) => stop.name), [], `${theme}: stops without a focus ring`);
    assert.equal(stops.filter((stop) => stop.tree).length, 1, `${theme}: the folder tree's Tab stops`);
    // The tree's stop is the selected folder; Down moves the focus and the selection to the next folder, Up back.
    const tree = () =>
      run(`const e = document.activeElement;
           return [e.dataset.folderId ?? null, document.querySelector('.folder[aria-selected="true"]')?.dataset.folderId ?? null];`);
    await run(`document.querySelector('.folder[tabindex="0"]').focus(); return true;`);
    const [from] = await tree();
    assert.equal(from, inbox, `${theme}: the tree's stop is the selected folder`);
    await press('\uE015');
    const [down, selectedDown] = await waitFor('the next folder', async () => {
      const at = await tree();
      return at[0] !== inbox && at[0] === at[1] ? at : null;
    });
    assert.equal(down, selectedDown);
    await press('\uE013');
    await waitFor('the Inbox again', async () => (await tree()).every((id) => id === inbox));
    const row = `.message-row[data-message-id="${bySubject['Quarterly report']}"]`;
    await waitFor('the list again', () => exists(row));
    await click(row);
    await waitFor('the reader again', () => exists('.reader .reader-subject'));
  };

  // A new user's first view: Local Folders alone, with the invitation to add an account; closed for the others.
  await resize(...sizes[0]);
  await invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
  await waitFor('the invitation to add an account', () => exists('.first-run-invitation'));
  await shoot('first-run', 'light', sizes[0]);
  await click('.first-run-invitation .ui-banner-dismiss');

  // The keyboard in the main window in both themes, while it is the window in front (the others open later).
  for (const theme of ['light', 'dark']) {
    await invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    await waitFor('the list', () => exists('.message-row:not(.pending)'));
    await click(`.message-row[data-message-id="${bySubject['Quarterly report']}"]`);
    await waitFor('the reader', () => exists('.reader .reader-subject'));
    await keyboardWalk(theme);
  }

  for (const theme of ['light', 'dark']) {
    await invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    for (const size of sizes) {
      await resize(...size);
      // Mail, with a message open.
      await click('button.surface-mail');
      await waitFor('the list', () => exists('.message-row:not(.pending)'));
      await click(`.message-row[data-message-id="${bySubject['Quarterly report']}"]`);
      await waitFor('the reader', () => exists('.reader .reader-subject'));
      await shoot('main', theme, size);
      // A sender cut short has the whole line beside the date: no room is kept for marks that are not there.
      const kept = await run(
        `return [...document.querySelectorAll('.message-row:not(.pending)')].filter((row) => {
           const from = row.querySelector('.row-from');
           if (from.scrollWidth <= from.clientWidth) return false;
           const gap = row.querySelector('.row-date').getBoundingClientRect().left - from.getBoundingClientRect().right;
           return gap > parseFloat(getComputedStyle(row).columnGap) + 1;
         }).map((row) => row.querySelector('.row-from').textContent);`,
      );
      assert.deepEqual(kept, [], `main ${size.join('x')}: senders cut with room beside them`);
      // A message whose photo, sound and film stand as inline parts of a plain-text body: each one listed.
      await click(`.message-row[data-message-id="${bySubject[mediaSubject]}"]`);
      await waitFor('the media listed', async () =>
        (await run("return document.querySelectorAll('.reader .attachments .attachment-name').length;")) === mediaParts.length);
      await shoot('reader-media', theme, size);
      // The calendar in its three spans, then people and tasks.
      await click('button.surface-calendar');
      for (const span of ['month', 'week', 'day']) {
        await waitFor('the calendar', () => exists(`button.view-${span}`));
        await click(`button.view-${span}`);
        await shoot(`calendar-${span}`, theme, size);
        // The title and the days' headings are whole; a timed appointment with room for two lines or more shows its whole title; each
        // appointment of the month sits in the cell of its day.
        const laidOut = await run(
          `const cut = (el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
           const title = document.querySelector('.calendar-title');
           const chips = [...document.querySelectorAll('.day-column .event-chip')]
             .filter((chip) => chip.getBoundingClientRect().height >= 38)
             .filter((chip) => cut(chip.querySelector('.event-title')))
             .map((chip) => chip.textContent + ' ' + Math.round(chip.getBoundingClientRect().width) + 'px');
           const strays = [...document.querySelectorAll('.month-cell')].flatMap((cell) => {
             const box = cell.getBoundingClientRect();
             const day = new Date(Number(cell.dataset.day)).toDateString();
             return [...cell.querySelectorAll('.event-chip')].filter((chip) => {
               const r = chip.getBoundingClientRect();
               return r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1 ||
                 new Date(chip.dataset.start).toDateString() !== day;
             }).map((chip) => chip.textContent);
           });
           const headings = [...document.querySelectorAll('.day-heading > *')].filter(cut).map((part) => part.textContent);
           // A chip of one line gives that line to its title, which runs on it as far as it fits and is not broken
           // after a word onto a line out of sight.
           const short = [...document.querySelectorAll('.day-column .event-chip.one-line')].filter((chip) => {
             const name = chip.querySelector('.event-title');
             return name.scrollHeight > name.clientHeight + 1;
           }).map((chip) => chip.textContent);
           return {title: cut(title) ? title.textContent : null, headings, chips, strays, short};`,
        );
        assert.deepEqual(laidOut, { title: null, headings: [], chips: [], strays: [], short: [] }, `calendar ${span} ${size.join('x')}: cut or misplaced`);
        // At the wide size the quarter-hour stand-up has room for its whole title on its line, the day's for its
        // time before it too.
        if (span !== 'month' && size[0] === 1280) {
          assert.deepEqual(
            await run(`const chip = [...document.querySelectorAll('.day-column .event-chip.one-line')]
                         .find((each) => each.querySelector('.event-title').textContent === 'Team stand-up');
                       const title = chip?.querySelector('.event-title');
                       return title ? [title.scrollWidth <= title.clientWidth + 1,
                                       chip.querySelector('.event-time').getBoundingClientRect().width > 0] : null;`),
            [true, span === 'day'],
            `calendar ${span}: the stand-up's title whole on its line, its time beside it in the day`,
          );
        }
      }
      // An appointment's editor over the week, closed by Escape.
      await click('button.view-week');
      await waitFor('an appointment', () => exists('.day-column .event-chip'));
      await click('.day-column .event-chip');
      await waitFor('the appointment editor', () => exists('.event-editor input[name="title"]'));
      await shoot('calendar-editor', theme, size);
      await press('\uE00C');
      await waitFor('the appointment editor closed', async () => !(await exists('.event-editor')));
      // People and tasks, each with its editor open over it and closed by Escape.
      await click('button.surface-people');
      await waitFor('the people', () => exists('.contact-name'));
      await shoot('people', theme, size);
      await centredTitles(`people ${size.join('x')}`, '.people-header');
      await click('.contact-list button.item');
      await waitFor('the contact editor', () => exists('.contact-editor input[name="display_name"]'));
      await shoot('people-editor', theme, size);
      await press('\uE00C');
      await waitFor('the contact editor closed', async () => !(await exists('.contact-editor')));
      await click('button.surface-tasks');
      await waitFor('the tasks', () => exists('.task-list button.item'));
      await shoot('tasks', theme, size);
      await centredTitles(`tasks ${size.join('x')}`, '.tasks-header');
      await click('.task-list button.item');
      await waitFor('the task editor', () => exists('.task-editor input[name="title"]'));
      await shoot('tasks-editor', theme, size);
      await press('\uE00C');
      await waitFor('the task editor closed', async () => !(await exists('.task-editor')));
      if (await exists('button.surface-assistant')) {
        await click('button.surface-assistant');
        await waitFor('the assistant', () => exists('.ai-assistant .assistant-ask'));
        await shoot('assistant', theme, size);
        await centredTitles(`assistant ${size.join('x')}`, '.assistant-header');
        // Its bar at the top as the other views have, and the reason its request cannot be sent beside the button.
        assert.deepEqual(
          await run(`const bar = document.querySelector('.ai-assistant > .pane-bar')?.getBoundingClientRect();
                     const ask = document.querySelector('.assistant-ask');
                     const reason = document.getElementById(ask.getAttribute('aria-describedby') ?? '');
                     return [bar ? Math.round(bar.top - document.querySelector('.ai-assistant').getBoundingClientRect().top) : null,
                             ask.disabled, reason !== null && reason.getBoundingClientRect().width > 0 && reason.textContent.trim() !== ''];`),
          [0, true, true],
          `assistant ${size.join('x')}: its bar and the reason its button is off`,
        );
      }
      await click('button.surface-mail');
    }
    await resize(...sizes[0]);

    // The settings and accounts windows, each at its opening size.
    for (const [name, opening, ready] of [
      ['settings', () => click('button.open-settings'), '.settings-form'],
      ['accounts', () => click('button.open-accounts'), '.account-entry'],
    ]) {
      await openWindow(name, opening, ready);
      await waitFor(`the ${name} window in the ${theme} theme`, () =>
        run('return document.documentElement.dataset.theme === arguments[0];', [theme]),
      );
      const size = await run('return [window.innerWidth, window.innerHeight];');
      await shoot(name, theme, size);
      if (name === 'settings') {
        await centredTitles('settings', '.settings-sidebar-bar, .settings-page-bar');
        // Ctrl+F goes to the search; a word of a row's title leaves its page alone in the sidebar with that row.
        await run("document.querySelector('.settings-nav[aria-selected=\"true\"]').focus(); return true;");
        await request(base, 'POST', `${s}/actions`, { actions: [{ type: 'key', id: 'keys', actions: [
          { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'f' }, { type: 'keyUp', value: 'f' }, { type: 'keyUp', value: '\uE009' }] }] });
        await request(base, 'DELETE', `${s}/actions`);
        await waitFor('the search focused by Ctrl+F', () => run("return document.activeElement?.classList.contains('settings-search') === true;"));
        const search = Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: 'input.settings-search' }))[0];
        await request(base, 'POST', `${s}/element/${search}/value`, { text: 'theme' });
        const found = () => run(`return [[...document.querySelectorAll('.settings-nav[class*="settings-nav-"]')].map((b) => b.textContent),
          [...document.querySelectorAll('.settings-page:not([hidden]) .ui-boxed-row')].filter((r) => r.getBoundingClientRect().height > 0)
            .map((r) => r.querySelector('.ui-boxed-row-label')?.textContent)];`);
        await waitFor('the search done', async () => (await found())[0].length === 1);
        assert.deepEqual(await found(), [['Appearance'], ['Theme']], 'the settings found by "theme"');
        await shoot('settings-search', theme, size);
        await request(base, 'POST', `${s}/element/${search}/value`, { text: 'xq' });
        await waitFor('nothing found', () => exists('.settings-no-match'));
        await shoot('settings-search-none', theme, size);
        await press('\uE00C');
        await waitFor('every page again', async () => (await found())[0].length > 1);
      }
      // Each page of the settings window's sidebar.
      const pages = await run("return [...document.querySelectorAll('.settings-nav[class*=\"settings-nav-\"]')].map((b) => b.className.match(/settings-nav-([a-z-]+)/)[1]);");
      for (const page of pages) {
        await click(`button.settings-nav-${page}`);
        await waitFor(`the ${page} page shown`, () =>
          run('return document.querySelector(arguments[0])?.getAttribute("aria-selected") === "true";', [`button.settings-nav-${page}`]),
        );
        await shoot(`${name}-${page}`, theme, size);
        // This build has no addresses for the model files: the local AI page says so, offers no download, and says
        // how large the download would be.
        if (page === 'local-ai') {
          assert.deepEqual(
            await run(`const shown = (css) => { const e = document.querySelector(css); return e !== null && e.getBoundingClientRect().width > 0 ? e.textContent.trim() : null; };
                       return [shown('.ai-settings .ai-unconfigured'), /^[0-9.]+ GB$/.test(shown('.ai-settings .ai-size') ?? ''),
                               document.querySelector('.ai-settings .ai-activate, .ai-settings input[name="ai-accept-terms"]') === null];`),
            ['This build has no download addresses for the AI models, so they cannot be downloaded', true, true],
            'the local AI page of a build without the models\' addresses',
          );
        }
        // No title under the page's bar says the page's name again.
        assert.deepEqual(
          await run(`const name = document.querySelector('.settings-page-bar .pane-bar-title')?.textContent.trim();
                     const shown = document.querySelector('.settings-page:not([hidden])');
                     return [...shown.querySelectorAll('legend, h2, h3, .ui-boxed-title')]
                       .filter((e) => e.getBoundingClientRect().height > 0 && e.textContent.trim() === name).map((e) => e.tagName);`),
          [],
          `the ${page} page repeats its name under its bar`,
        );
        assert.equal(await run("const bar = document.querySelector('.settings-sidebar'); return bar.scrollWidth > bar.clientWidth;"), false,
          'the settings sidebar scrolls sideways');
        // The page chosen is the one page drawn, from the top of the column.
        assert.deepEqual(
          await run(`return [...document.querySelectorAll('.settings-page')]
                       .filter((p) => p.getBoundingClientRect().height > 0).map((p) => p.id);`),
          [`settings-${page}`],
          `the ${page} page is not the one page shown`,
        );
        // The new profile's dialog over its page: its icons drawn, not named.
        if (page === 'profiles' && (await exists('button.profile-new'))) {
          await click('button.profile-new');
          await waitFor('the profile dialog', () => exists('.profile-dialog .profile-icon svg'));
          await shoot('settings-new-profile', theme, size);
          // The icons and the colours stand in regular grids: every row as long as the first, column under column.
          const rows = await run(
            `const rows = {};
             for (const el of document.querySelectorAll('.profile-dialog .profile-icon, .profile-dialog .profile-colour')) {
               const r = el.getBoundingClientRect();
               const row = el.className + ' ' + Math.round(r.top);
               (rows[row] ??= []).push(Math.round(r.left + r.width / 2));
             }
             return Object.entries(rows).map(([row, centres]) => [row.split(' ')[0], centres.join(',')]);`,
          );
          for (const kind of ['profile-icon', 'profile-colour']) {
            const lines = rows.filter(([each]) => each === kind).map(([, centres]) => centres);
            assert.ok(lines.length >= 2, `${kind}: ${lines.length} rows`);
            assert.deepEqual(lines, lines.map(() => lines[0]), `${kind}: the rows do not line up`);
          }
          // Escape closes it, as every dialog.
          await press('\uE00C');
          await waitFor('the profile dialog closed', async () => !(await exists('.profile-dialog')));
        }
      }
      // The sidebar by the keyboard: Home from the page shown goes to the first page, Down to the next, each shown.
      if (pages.length > 1) {
        const current = () => run(`const e = document.activeElement;
          return [e.className.match(/settings-nav-([a-z-]+)/)?.[1] ?? null,
                  document.querySelector('.settings-page:not([hidden])')?.id ?? null];`);
        await run("document.querySelector('.settings-nav[aria-selected=\"true\"]').focus(); return true;");
        await press('\uE011');
        await waitFor('the first page by Home', async () => (await current()).join() === [pages[0], `settings-${pages[0]}`].join());
        await press('\uE015');
        await waitFor('the second page by Down', async () => (await current()).join() === [pages[1], `settings-${pages[1]}`].join());
      }
      // The form for a new account, by the address and typed by hand.
      if (name === 'accounts') {
        await click('.add-account-button');
        await waitFor('the form for a new account', () => exists('.add-account input[name="email"]'));
        await shoot('accounts-add', theme, size);
        // A sign-in this build cannot offer says so on one line while the form has room for it.
        const wrapped = await run(
          `return [...document.querySelectorAll('.add-account .sign-in-unavailable')].filter((p) => {
             const text = document.createRange();
             text.selectNodeContents(p);
             return new Set([...text.getClientRects()].map((line) => Math.round(line.top))).size > 1;
           }).map((p) => p.textContent);`,
        );
        assert.deepEqual(wrapped, [], 'unavailable sign-ins wrapped');
        // A dialog over the window: the address field has the focus, the buttons stand at its end with the suggested
        // one last, and Escape closes it; the window has a header bar across its top.
        const ends = await run(
          `return [...document.querySelectorAll('.add-account[role="dialog"] .ui-dialog-actions')].map((row) => {
             const buttons = [...row.querySelectorAll('button')];
             const last = buttons.at(-1).getBoundingClientRect();
             return [buttons.at(-1).classList.contains('ui-suggested'), Math.round(row.getBoundingClientRect().right - last.right),
                     document.activeElement?.getAttribute('name') ?? null];
           });`,
        );
        assert.deepEqual(ends, [[true, 0, 'email']], 'the dialog for a new account: its suggested button last, the address focused');
        await press('\uE00C');
        await waitFor('the dialog closed by Escape', async () => !(await exists('.add-account')));
        await click('.add-account-button');
        await waitFor('the dialog again', () => exists('.add-account input[name="email"]'));
        const bar = await run(`const r = document.querySelector('.accounts-window .ui-headerbar')?.getBoundingClientRect();
                               return r ? [Math.round(r.top), Math.round(r.width), window.innerWidth] : null;`);
        assert.ok(bar !== null && bar[0] === 0 && bar[1] >= bar[2] - 1, `the accounts window's header bar: ${bar}`);
        await click('button.set-up-manually');
        await waitFor('the typed servers', () => exists('.manual-servers select[name="smtp-security"]'));
        await shoot('accounts-manual', theme, size);
        // The typed servers make the form longer than the window: it scrolls under the title, the buttons stay in view.
        const inView = await run(`const r = document.querySelector('.add-account .ui-dialog-actions').getBoundingClientRect();
                                  return r.top >= 0 && r.bottom <= window.innerHeight;`);
        assert.equal(inView, true, 'the dialog\'s buttons out of view under the typed servers');
        await click('.add-account .close-add');
        await waitFor('the form closed', async () => !(await exists('.add-account')));
      }
      // The window at the main window's two sizes too, with each settings page and the dialog for a new account, then
      // back at its own.
      for (const each of sizes) {
        await resize(...each);
        await shoot(name, theme, each);
        for (const page of pages) {
          await click(`button.settings-nav-${page}`);
          await waitFor(`the ${page} page shown`, () =>
            run('return document.querySelector(arguments[0])?.getAttribute("aria-selected") === "true";', [`button.settings-nav-${page}`]),
          );
          await shoot(`${name}-${page}`, theme, each);
        }
        if (name === 'accounts') {
          await click('.add-account-button');
          await waitFor('the dialog for a new account', () => exists('.add-account input[name="email"]'));
          await shoot('accounts-add', theme, each);
          await press('\uE00C');
          await waitFor('the dialog closed', async () => !(await exists('.add-account')));
        }
      }
      await resize(...size);
      await request(base, 'POST', `${s}/window`, { handle: mainHandle });
    }
    // The composer, the message window and the jobs window are driven in the main window's view (only the main,
    // settings and accounts windows take a driver), near their windows' opening sizes (the main window is no
    // narrower than 900).
    const page = 'quillpost-page://localhost/index.html';
    for (const [name, address, ready, size] of [
      ['composer', `${page}?view=compose&kind=New`, 'button.compose-save:not(:disabled)', [900, 720]],
      ['message', `${page}?view=message&id=${bySubject['Quarterly report']}&theme=system`, '.reader .reader-subject', [900, 720]],
      // The import of the messages above left its jobs there.
      ['jobs', `${page}?view=jobs`, '.jobs-window .job', [900, 640]],
    ]) {
      await resize(...size);
      await request(base, 'POST', `${s}/url`, { url: address });
      await waitFor(`the ${name} window`, () => exists(ready));
      await shoot(name, theme, size);
      // A window of its own has a header bar across its top.
      if (name !== 'message') {
        const bar = await run(`const r = document.querySelector('.ui-headerbar')?.getBoundingClientRect();
                               return r ? [Math.round(r.top), Math.round(r.width), window.innerWidth] : null;`);
        assert.ok(bar !== null && bar[0] === 0 && bar[1] >= bar[2] - 1, `the ${name} window's header bar: ${bar}`);
      }
    }
    await request(base, 'POST', `${s}/url`, { url: `${page}` });
    await waitFor('the main window again', () => exists('button.mail-import'));
    // The page drawn anew offers the first run's invitation again; it was closed before.
    await waitFor('the invitation again', () => exists('.first-run-invitation .ui-banner-dismiss'));
    // Its button brings the open accounts window forward on the form for a new account, not only the window.
    await openWindow('accounts', () => click('button.add-first-account'), '.add-account input[name="email"]');
    await click('.add-account .close-add');
    await waitFor('the form closed', async () => !(await exists('.add-account')));
    await request(base, 'POST', `${s}/window`, { handle: mainHandle });
    await click('.first-run-invitation .ui-banner-dismiss');
    await resize(...sizes[0]);
    await click(`.folder[data-folder-id="${inbox}"]`);
  }
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
