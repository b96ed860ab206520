// No label of the main window or the settings window is cut at the sizes the window walk uses (1280×800 and the
// smallest, 900×600), in English and in the languages whose words run longest: the New message button shows its
// whole label or its icon alone, the settings search shows its whole placeholder, and any other text cut short with
// an ellipsis (a long name in a narrow pane) gives its whole words as its tooltip. Shots in light and dark go to the
// output folder. A private X server and WebKitWebDriver on a free port, the program on a fresh data folder.
// Usage: node labels.mjs <program> <output folder>
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, sleep, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('labels.mjs');
const dataDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-labels-'));
let session;
let base;
try {
  const { s, run, runAsync } = await startSession({
    program,
    environment: { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8' },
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
  await waitFor('the main window', () => exists('.surface-tabs'));
  const mainHandle = await request(base, 'GET', `${s}/window`);

  // The texts of the window that are cut short, each hovered first so that it may give its tooltip; and the labels
  // that must never be cut.
  const cutTexts = () =>
    run(`const out = { cut: [], labels: [], placeholders: [] };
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
      for (const el of document.querySelectorAll('body *')) {
        if (!visible(el) || el.closest('.list-window, .reader-body, iframe')) continue;
        const style = getComputedStyle(el);
        if (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) {
          el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
          const words = el.textContent.trim();
          if (el.getAttribute('title') !== words) out.cut.push(words);
        }
        // A button's label and a banner's sentence are never cut, with or without a tooltip.
        if (el.matches('.button-label, .ui-banner-text') && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))
          out.labels.push(el.textContent);
        if (el.matches('input[placeholder]')) {
          const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          if (width(el.placeholder, style.font) > room + 1) out.placeholders.push(el.placeholder);
        }
      }
      return out;`);

  for (const language of ['en', 'de', 'fi', 'el', 'hu', 'pl']) {
    const set = await invoke('settings.set', { patch: { 'appearance.language': language, 'appearance.theme': 'light' } });
    assert.ok(set.ok !== undefined, JSON.stringify(set));
    await waitFor(`the page in ${language}`, () => run('return document.documentElement.lang === arguments[0];', [language]));
    for (const [width, height] of [[1280, 800], [900, 600]]) {
      await request(base, 'POST', `${s}/window/rect`, { width, height });
      await waitFor(`${width}×${height}`, () => run('return window.innerWidth <= arguments[0];', [width]));
      await sleep(300);
      const found = await cutTexts();
      assert.deepEqual(found, { cut: [], labels: [], placeholders: [] }, `main window, ${language} at ${width}×${height}`);
      if (language === 'de') {
        for (const theme of ['light', 'dark']) {
          await invoke('settings.set', { patch: { 'appearance.theme': theme } });
          await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
          await keepScreenshot(base, s, output, `labels-main-${language}-${width}-${theme}.png`);
        }
        await invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
      }
    }
    await request(base, 'POST', `${s}/window/rect`, { width: 1280, height: 800 });
  }

  // The settings window in the same languages, at its own size.
  const before = await request(base, 'GET', `${s}/window/handles`);
  await click('button.open-settings');
  const settings = await waitFor('the settings window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((each) => !before.includes(each)),
  );
  await request(base, 'POST', `${s}/window`, { handle: settings });
  await waitFor('the settings drawn', () => exists('.settings-search'));
  for (const language of ['en', 'de', 'fi', 'el', 'hu', 'pl']) {
    await invoke('settings.set', { patch: { 'appearance.language': language } });
    await waitFor(`the settings in ${language}`, () => run('return document.documentElement.lang === arguments[0];', [language]));
    await sleep(300);
    const found = await cutTexts();
    assert.deepEqual(found, { cut: [], labels: [], placeholders: [] }, `settings window, ${language}`);
    if (language === 'de') await keepScreenshot(base, s, output, 'labels-settings-de.png');
  }
  await request(base, 'POST', `${s}/window`, { handle: mainHandle });
  await invoke('settings.set', { patch: { 'appearance.language': 'system' } });
} finally {
  await endSession(base, session);
  rmSync(dataDir, { recursive: true, force: true });
}
