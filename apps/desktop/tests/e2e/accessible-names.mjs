// What a screen reader names, through the real window on a fresh data folder: the reminder line's button that
// shows how many reminders are due is named with that number (axe-core's label-content-name-mismatch finds
// nothing), and the New profile dialog's icon and colour choices and the calendar palette's colours are named by
// words in the window's language, as radios and as tooltips, never by their catalogue names ("building-2") or hex
// codes ("#E1190E"), in English and in German. Light and dark screenshots
// of the reminder line and of the dialog.
// Usage: node accessible-names.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endSession, keepScreenshot, profileEnvironment, request, scriptArguments, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('accessible-names.mjs');
const axeSource = readFileSync(new URL('../../web/node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
const german = JSON.parse(readFileSync(new URL('../../web/src/locales/de.json', import.meta.url), 'utf8'));

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-names-'));
let base;
let session;
try {
  const started = await startSession({
    program,
    environment: profileEnvironment(work, null),
    firstDisplay: 4800,
    screen: '1280x1024x24',
    onStart: (address, id) => {
      base = address;
      session = id;
    },
  });
  const { s, run } = started;
  const p = windowSteps(started);
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const themed = async (name) => {
    for (const theme of ['light', 'dark']) {
      await p.invoke('settings.set', { patch: { 'appearance.theme': theme } });
      await waitFor(`the ${theme} theme`, async () => (await run('return document.documentElement.dataset.theme;')) === theme);
      await screenshot(`${name}-${theme}.png`);
    }
    await p.invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
  };
  await p.find('button.surface-calendar');
  if (!(await p.invoke('reminder_fallback_enabled', {}))) throw new Error('this desktop shows reminders itself: the window lists none');

  // ---- Two reminders due: the line's button shows "2" and says it ----
  const [calendar] = await p.invoke('calendars.list', {});
  let n = 0;
  for (const title of ['Design review', 'Dentist']) {
    const start = new Date(Math.floor(Date.now() / 60000) * 60000 + (5 + n) * 60000);
    await p.invoke('events.upsert', {
      sendInvites: false,
      event: {
        id: null, calendar_id: calendar.calendar.id, expected_revision: null, creation_token: `accessible-names-token-${n++}`, uid: null,
        title, description: '', location: '', start: start.toISOString().replace('.000', ''), end: new Date(start.getTime() + 1800000).toISOString().replace('.000', ''),
        all_day: false, tz: 'UTC', recurrence: null, recurrence_id: null, organizer: null, attendees: [],
        reminders: [{ minutes_before: 15, description: null }], status: 'Confirmed', transparency: 'Busy', meet: null,
        attachments: [],
      },
    });
  }
  const more = '.reminders-line button.reminders-more';
  await waitFor('the reminder line with its count', () => p.exists(more), 90000);
  const shown = await run('const b = document.querySelector(arguments[0]); return [b.innerText.trim(), b.getAttribute("aria-label")];', [more]);
  assert.equal(shown[0], '2');
  assert.ok(shown[1].includes('2') && shown[1].includes('Reminders'), JSON.stringify(shown));
  await run(`${axeSource}; return true;`);
  const mismatches = await request(base, 'POST', `${s}/execute/async`, {
    script: `const done = arguments[0];
             axe.run(document.querySelector('.reminders-line'), {runOnly: ['label-content-name-mismatch', 'button-name'],
                                                                 rules: {'label-content-name-mismatch': {enabled: true}}})
               .then((r) => done(r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
                     (e) => done(['axe failed: ' + e]));`,
    args: [],
  });
  assert.deepEqual(mismatches, [], 'axe-core on the reminder line');
  await themed('reminder-line');

  // ---- The calendar palette's colours are named in words, not by their hex codes ----
  await p.click('button.surface-calendar');
  await p.click('.calendar-list .choose-colour');
  await waitFor('the calendar palette', () => p.exists('.palette .palette-colour'));
  const palette = await run(`return [...document.querySelectorAll('.palette .palette-colour')].map((b) =>
           [b.dataset.colour, b.getAttribute('aria-label'), b.getAttribute('title')]);`);
  assert.equal(palette.length, 64);
  assert.deepEqual(palette.filter(([, name, title]) => name.includes('#') || title !== name), [], 'palette colours named by hex codes');
  assert.equal(new Set(palette.map(([, name]) => name)).size, 64, 'two palette colours of one name');
  assert.equal(palette.find(([colour]) => colour === '#E1190E')[1], 'Red 4');
  await p.click('.calendar-list .choose-colour');

  // ---- The New profile dialog's icons and colours, in English and in German ----
  const iconNames = () =>
    run(`return [...document.querySelectorAll('.profile-dialog .profile-icon')].map((label) =>
           [label.querySelector('input').value, label.querySelector('input').getAttribute('aria-label'), label.getAttribute('title')]);`);
  await p.click('button.open-settings');
  const settings = await waitFor('the settings window', async () => {
    const handles = await request(base, 'GET', `${s}/window/handles`);
    return handles.length > 1 ? handles : null;
  });
  const main = await request(base, 'GET', `${s}/window`);
  await request(base, 'POST', `${s}/window`, { handle: settings.find((handle) => handle !== main) });
  for (const language of ['en', 'de']) {
    await p.invoke('settings.set', { patch: { 'appearance.language': language } });
    await waitFor(`the window in ${language}`, async () => (await run('return document.documentElement.lang;')) === language);
    await p.click('button.settings-nav-profiles');
    await p.click('button.profile-new');
    await waitFor('the profile dialog', () => p.exists('.profile-dialog .profile-icon svg'));
    const names = await iconNames();
    assert.equal(names.length, 64);
    const raw = names.filter(([id, name, title]) => name === id || title !== name || /^[a-z0-9-]+$/.test(name));
    assert.deepEqual(raw, [], `${language}: icons named by their catalogue names`);
    assert.equal(new Set(names.map(([, name]) => name)).size, 64, `${language}: two icons of one name`);
    const office = names.find(([id]) => id === 'building-2')[1];
    assert.equal(office, language === 'de' ? german['Office building'] : 'Office building');
    const colours = await run(`return [...document.querySelectorAll('.profile-dialog .profile-colour')].map((label) =>
           [label.querySelector('input').value, label.querySelector('input').getAttribute('aria-label'), label.getAttribute('title')]);`);
    assert.equal(colours.length, 64);
    assert.deepEqual(colours.filter(([, name, title]) => name.includes('#') || title !== name), [], `${language}: colours named by hex codes`);
    assert.equal(new Set(colours.map(([, name]) => name)).size, 64, `${language}: two colours of one name`);
    assert.equal(colours.find(([colour]) => colour === '#E1190E')[1], language === 'de' ? 'Rot 4' : 'Red 4');
    if (language === 'en') await themed('profile-icons');
    await p.click('.profile-dialog .ui-dialog-cancel');
    await waitFor('the profile dialog closed', async () => !(await p.exists('.profile-dialog')));
  }
  await p.invoke('settings.set', { patch: { 'appearance.language': 'en' } });
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
