// No label of any window is cut at the sizes the window walk uses (1280×800 and the smallest, 900×600), in every
// language of the window: the main window with each of its views and its rail of views, the appointment, contact and
// task editors, the composer, a message in its own window (with an attachment), and the settings, accounts and jobs
// windows. The rail's labels and the buttons' labels show their whole words, however long the language's (a long
// word breaks onto a second line or is drawn smaller, never cut); the New message button shows its whole label or its
// icon alone; the settings search shows its whole placeholder; any other text cut short with an ellipsis (a long name
// in a narrow pane) gives its whole words as its tooltip; a field's name never runs under its field (the composer's
// "Vastaanottaja"). One start of the program walks all the languages. Shots in light and dark go to the output
// folder: the main window in German and the rail in Finnish, Greek and Hungarian at both sizes, and the editors, the
// composer and the message window in German and Finnish at 900×600. A private X server and WebKitWebDriver on a free
// port, the program on a fresh data folder with one message imported into Local Folders.
// Usage: node labels.mjs <program> <output folder>
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, sleep, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('labels.mjs');
// Every language the window offers: one table each beside the page's sources, English first.
const localeFolder = join(dirname(fileURLToPath(import.meta.url)), '../../web/src/locales');
const languages = [
  'en',
  ...readdirSync(localeFolder)
    .filter((name) => name.endsWith('.json') && name !== 'en.json')
    .map((name) => name.slice(0, -'.json'.length))
    .sort(),
];
assert.equal(languages.length, 24, languages.join(' '));
const sizes = [
  [1280, 800],
  [900, 600],
];
const views = ['mail', 'calendar', 'people', 'tasks'];
// The rail in the languages whose words for the views run longest, kept as shots at both sizes.
const railShots = new Set(['fi', 'el', 'hu']);

// The editors each view opens for a new item: the view, its button and the editor's dialog.
const editors = [
  ['calendar', 'button.new-event', '.event-editor'],
  ['people', 'button.new-contact', '.contact-editor'],
  ['tasks', 'button.new-task', '.task-editor'],
];
// The languages whose editors, composer and message window are kept as shots.
const windowShots = new Set(['de', 'fi']);

const dataDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-labels-'));
// A message with an attachment, for the message window's labels (its attachment's Open and Save… among them).
const messageFile = join(dataDir, 'imported.eml');
writeFileSync(
  messageFile,
  [
    'From: Ann Lee <ann@example.org>',
    'To: Me <me@example.org>',
    'Subject: Quarterly report',
    'Date: Mon, 9 Mar 2026 08:15:00 +0000',
    'Message-ID: <labels-1@example.org>',
    'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="b"',
    '',
    '--b',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'The report is attached.',
    '--b',
    'Content-Type: text/plain; name="report.txt"',
    'Content-Disposition: attachment; filename="report.txt"',
    '',
    'Figures.',
    '--b--',
    '',
  ].join('\r\n'),
);
let session;
let base;
try {
  const { s, run, runAsync } = await startSession({
    program,
    environment: { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', QUILLPOST_AUTOMATION_FILES: messageFile },
    firstDisplay: 560,
    screen: '1400x1000x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const { click } = windowSteps({ base, s, run, runAsync });
  const invoke = (command, args) =>
    runAsync(
      `const done = arguments[arguments.length - 1];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ error: e.message }));`,
      [command, args],
    );
  const exists = (css) => run('return document.querySelector(arguments[0]) !== null;', [css]);
  const setting = async (patch) => {
    const set = await invoke('settings.set', { patch });
    assert.ok(set.ok !== undefined, JSON.stringify(set));
  };
  await waitFor('the main window', () => exists('.surface-tabs'));
  const mainHandle = await request(base, 'GET', `${s}/window`);

  // The texts of the window that are cut short, each hovered first so that it may give its tooltip; and the labels
  // that must never be cut, tooltip or not.
  const cutTexts = () =>
    run(`const out = { cut: [], labels: [], placeholders: [], overlaps: [] };
      const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
      const width = (text, font) => {
        const probe = document.createElement('span');
        probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap';
        probe.style.font = font;
        probe.textContent = text;
        document.body.append(probe);
        const w = probe.getBoundingClientRect().width;
        probe.remove();
        return w;
      };
      const overflows = (el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
      for (const el of document.querySelectorAll('body *')) {
        if (!visible(el) || el.closest('.list-window, .reader-body, iframe')) continue;
        const style = getComputedStyle(el);
        // A button's label, a view's name on the rail and a banner's sentence are never cut.
        if (el.matches('.button-label, .rail-label, .ui-banner-text')) {
          if (overflows(el)) out.labels.push(el.textContent);
          continue;
        }
        if (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) {
          el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
          const words = el.textContent.trim();
          if (el.getAttribute('title') !== words) out.cut.push(words);
        }
        // A field's own words never run under its control: the label's text beside the field it names.
        if (el.matches('label')) {
          const control = el.querySelector('input, select, textarea');
          const range = document.createRange();
          for (const node of el.childNodes) {
            if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === '' || !control) continue;
            range.selectNodeContents(node);
            const [words, field] = [range.getBoundingClientRect(), control.getBoundingClientRect()];
            const beside = words.top < field.bottom && field.top < words.bottom;
            if (beside && words.left < field.right && field.left < words.right - 1)
              out.overlaps.push(node.textContent.trim());
          }
        }
        if (el.matches('input[placeholder]')) {
          const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          if (width(el.placeholder, style.font) > room + 1) out.placeholders.push(el.placeholder);
        }
      }
      return out;`);
  // Every place a text is cut, gathered over the whole walk so that one run names them all.
  const faults = [];
  const noneCut = async (where) => {
    const found = await cutTexts();
    if (found.cut.length + found.labels.length + found.placeholders.length + found.overlaps.length > 0)
      faults.push({ where, ...found });
  };
  const resize = async (width, height) => {
    await request(base, 'POST', `${s}/window/rect`, { width, height });
    await waitFor(`${width}×${height}`, () => run('return window.innerWidth <= arguments[0];', [width]));
    await sleep(300);
  };
  const inLanguage = (language) =>
    waitFor(`the page in ${language}`, () => run('return document.documentElement.lang === arguments[0];', [language]));
  const shots = async (name) => {
    for (const theme of ['light', 'dark']) {
      await setting({ 'appearance.theme': theme });
      await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
      await keepScreenshot(base, s, output, `${name}-${theme}.png`);
    }
    await setting({ 'appearance.theme': 'light' });
  };

  // The message, imported into Local Folders' Inbox and shown in the reading pane, so its window can be opened.
  const inbox = await waitFor('the Inbox', () =>
    run(`return document.querySelector('.folder[data-role="inbox"]')?.dataset.folderId ?? null;`),
  );
  await click(`.folder[data-folder-id="${inbox}"]`);
  await click('button.mail-import');
  await click('.message-row:not(.pending)');
  await waitFor('the message in the reading pane', () => exists('.reader .attachments .attachment-name'), 60000);

  // The other windows, opened once (from the rail's foot, the New message button and the message's Open in window)
  // and walked in every language beside the main one.
  const others = [];
  for (const [button, drawn] of [
    ['button.open-settings', '.settings-search'],
    ['button.open-accounts', '.accounts-window'],
    ['button.open-jobs', '.jobs-window'],
    ['button.mail-new', '.compose-editor'],
    ['button.reader-window', '.reader .attachments .attachment-name'],
  ]) {
    const before = await request(base, 'GET', `${s}/window/handles`);
    await click(button);
    const handle = await waitFor(`the window of ${button}`, async () =>
      (await request(base, 'GET', `${s}/window/handles`)).find((each) => !before.includes(each)),
    );
    await request(base, 'POST', `${s}/window`, { handle });
    await waitFor(`the window of ${button} drawn`, () => exists(drawn));
    others.push([button, handle]);
    await request(base, 'POST', `${s}/window`, { handle: mainHandle });
  }

  await setting({ 'appearance.theme': 'light' });
  for (const language of languages) {
    await setting({ 'appearance.language': language });
    await inLanguage(language);
    for (const [width, height] of sizes) {
      await resize(width, height);
      for (const view of views) {
        await click(`.rail-item.surface-${view}`);
        await waitFor(`the ${view} view`, () =>
          run('return document.querySelector(".main-window")?.dataset.surface === arguments[0];', [view]),
        );
        await sleep(200);
        await noneCut(`main window, ${view}, ${language} at ${width}×${height}`);
        if (view === 'mail' && (language === 'de' || railShots.has(language)))
          await shots(`labels-main-${language}-${width}`);
      }
      await click('.rail-item.surface-mail');
    }
    // Each editor opened once, read at both sizes, and closed with Escape.
    for (const [view, button, editor] of editors) {
      await resize(1280, 800);
      await click(`.rail-item.surface-${view}`);
      await click(button);
      await waitFor(`the editor of ${view}`, () => exists(editor));
      for (const [width, height] of sizes) {
        await resize(width, height);
        await sleep(200);
        await noneCut(`the ${view} editor, ${language} at ${width}×${height}`);
      }
      if (windowShots.has(language)) await shots(`labels-${view}-editor-${language}`);
      await request(base, 'POST', `${s}/actions`, {
        actions: [
          { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] },
        ],
      });
      await waitFor(`the editor of ${view} closed`, async () => !(await exists(editor)));
    }
    await click('.rail-item.surface-mail');
    await resize(1280, 800);
    for (const [button, handle] of others) {
      await request(base, 'POST', `${s}/window`, { handle });
      await inLanguage(language);
      for (const [width, height] of sizes) {
        await resize(width, height);
        await noneCut(`the window of ${button}, ${language} at ${width}×${height}`);
      }
      if (windowShots.has(language) && (button === 'button.mail-new' || button === 'button.reader-window'))
        await shots(`labels-${button.slice('button.'.length)}-${language}`);
      if (language === 'de') await keepScreenshot(base, s, output, `labels-${button.slice('button.open-'.length)}-de.png`);
      await request(base, 'POST', `${s}/window`, { handle: mainHandle });
    }
  }
  await setting({ 'appearance.language': 'system' });
  assert.deepEqual(faults, [], JSON.stringify(faults, null, 1));
} finally {
  await endSession(base, session);
  rmSync(dataDir, { recursive: true, force: true });
}
