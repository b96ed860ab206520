// Drives the calendar, people and tasks views of the real program end to end on Local Folders: a weekly
// appointment created in the editor, one occurrence dragged to another hour (listed there by the back end and
// stored as an override of the series), another deleted, both changes found in the stored iCalendar text; three
// appointments of one hour sharing a day's column with each title's first word whole at 1280×800 and 900×600, and every
// wrapped title broken between its words, never inside one; seven days of one width beside a long all-day title, with
// appointments starting above the opening hour (one over three days, two overlapping) scrolled under the headings
// and the all-day row, never drawn over them, their words whole on each line, and the focused hour's ring shown over
// the appointment covering it; the editor filled ten times as fast as the driver can, each appointment saved as typed; a
// contact and a task created, the task completed. A private X server and
// WebKitWebDriver on a free port, the program started by the driver with the automation flag on a fresh data
// folder. Usage: node calendar-views.mjs <program> <output folder>
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { decodePng, endSession, keepScreenshot, request, scriptArguments, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('calendar-views.mjs');

// The iCalendar text as stored: the blob file named by the digest of its content.
function storedText(dataDir, digest) {
  const hex = digest.map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return readFileSync(join(dataDir, 'profile-default', 'blobs', hex.slice(0, 2), hex.slice(2, 4), hex), 'utf8');
}

// Content lines of the text with folded lines joined.
const unfolded = (text) => text.replace(/\r?\n[ \t]/g, '').split(/\r?\n/);

// The program runs in this zone, and this script's own days and hours are the program's: near midnight two zones'
// "today" differ, and appointments made for the driver's today would land outside the page's.
const zone = 'Europe/Amsterdam';
process.env.TZ = zone;

const dataDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-calendar-'));
let session;
let base;
let skipped = false;
try {
  const { s, run, runAsync } = await startSession({
    program,
    environment: { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', TZ: zone },
    firstDisplay: 500,
    screen: '1400x1000x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const element = async (css) =>
    Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
  const { click } = windowSteps({ base, s, run, runAsync });
  const type = async (css, text) => request(base, 'POST', `${s}/element/${await element(css)}/value`, { text });
  // Date, time and select fields take their value as the page's own change handlers expect it.
  const setField = (css, value) =>
    run(
      `const el = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
      [css, value],
    );
  const invoke = (command, args) =>
    runAsync(
      `const done = arguments[arguments.length - 1];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ error: e.message }));`,
      [command, args],
    );
  const screenshot = (name) => keepScreenshot(base, s, output, name);
  const texts = (css) => run('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [css]);

  await waitFor('the main window', () => run("return document.querySelector('.surface-tabs') !== null;"));
  // A build whose bridge does not serve the appointment commands yet has nothing to drive: CTest reports a skip.
  const probe = await invoke('events.upsert', {});
  if (probe.error === 'Command events.upsert not found') {
    console.log('skipped: this build serves no appointment commands');
    skipped = true;
  }
  if (!skipped) {

    // A weekly appointment, starting today at 10:00.
    await click('button.surface-calendar');
    await click('button.new-event');
    await type('.event-editor input[name="title"]', 'Weekly review');
    const today = await run(
      "const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;",
    );
    await setField('.event-editor input[name="start-date"]', today);
    await setField('.event-editor input[name="start-time"]', '10:00');
    await setField('.event-editor input[name="end-date"]', today);
    await setField('.event-editor input[name="end-time"]', '11:00');
    await setField('.event-editor select[name="repeat"]', 'Weekly');
    await click('.event-editor button.save-event');
    await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
    const failureAfterSave = await run("return document.querySelector('.editor-failure, .calendar-failure')?.textContent ?? null;");
    assert.equal(failureAfterSave, null);
    await waitFor('the first occurrence', async () => (await texts('.event-chip .event-title')).includes('Weekly review'));

    // Next week: drag that occurrence to 15:00 on the same day and move only it.
    await click('button.next');
    const second = await waitFor('the second occurrence', () =>
      run("const c = document.querySelector('.event-chip'); return c && c.dataset.recurrenceId ? { id: c.dataset.eventId, rid: c.dataset.recurrenceId, start: c.dataset.start } : null;"),
    );
    await run(
      `const chip = document.querySelector('.event-chip');
       const start = new Date(chip.dataset.start);
       const slot = document.querySelector('.hour-slot[data-slot="' + new Date(start.getFullYear(), start.getMonth(), start.getDate(), 15).getTime() + '"]');
       chip.dispatchEvent(new Event('dragstart', { bubbles: true }));
       slot.dispatchEvent(new Event('dragover', { bubbles: true, cancelable: true }));
       slot.dispatchEvent(new Event('drop', { bubbles: true, cancelable: true }));`,
    );
    await click('.scope-choice button.scope-occurrence');
    const moved = await waitFor('the moved occurrence', async () => {
      const failure = await run("return document.querySelector('.calendar-failure')?.textContent ?? null;");
      assert.equal(failure, null, 'moving one occurrence');
      return run(
        "const c = document.querySelector('.event-chip'); return c && new Date(c.dataset.start).getHours() === 15 ? { rid: c.dataset.recurrenceId, start: c.dataset.start } : null;",
      );
    });
    // The moved occurrence keeps its identity, and the back end lists it at 15:00 and no longer at its old time.
    assert.equal(moved.rid, second.rid);
    const weekOf = (iso) => {
      const day = new Date(iso);
      return { from: new Date(day.getTime() - 3 * 86400000).toISOString(), to: new Date(day.getTime() + 4 * 86400000).toISOString() };
    };
    const listed = await invoke('events.range', weekOf(second.start));
    assert.ok(listed.ok, JSON.stringify(listed));
    const series = listed.ok.filter((instance) => instance.event.id === second.id);
    assert.deepEqual(
      series.map((instance) => [instance.recurrence_id, new Date(instance.start).getTime()]),
      [[second.rid, new Date(moved.start).getTime()]],
    );
    assert.notEqual(new Date(moved.start).getTime(), new Date(second.start).getTime());

    // The week after: delete that occurrence alone.
    await click('button.next');
    const third = await waitFor('the third occurrence', () =>
      run("const c = document.querySelector('.event-chip'); return c ? { rid: c.dataset.recurrenceId, start: c.dataset.start } : null;"),
    );
    await click('.event-chip');
    await click('.scope-choice button.scope-occurrence');
    await click('.event-editor button.delete-event');
    await waitFor('the deleted occurrence to go', async () => (await texts('.event-chip')).length === 0);
    // The series goes on after it.
    await click('button.next');
    await waitFor('the fourth occurrence', async () => (await texts('.event-chip .event-title')).includes('Weekly review'));

    await click('button.previous');
    await click('button.previous');
    await screenshot('calendar-week.png');

    // The month view: the weekday names sit right above the first week, with no empty band between.
    await click('button.view-month');
    const band = await waitFor('the month grid', () =>
      run(`const heading = document.querySelector('.weekday-heading');
        const cell = document.querySelector('.month-cell');
        if (!heading || !cell) return null;
        const h = heading.getBoundingClientRect();
        return { gap: cell.getBoundingClientRect().top - h.bottom, height: h.height, cell: cell.getBoundingClientRect().height };`));
    assert.ok(band.height < band.cell / 2 && band.gap < 4, JSON.stringify(band));
    await screenshot('calendar-month.png');

    // A crowded day in Czech and Slovak: the month view counts what it leaves out in the words each language gives
    // that count ("a 2 další", "a 12 dalších"), today's cell grown to 5 and then 15 appointments.
    await click('button.today');
    const calendars = await invoke('calendars.list', {});
    const home = calendars.ok?.[0]?.calendar;
    assert.ok(home, JSON.stringify(calendars));
    const now = new Date();
    const at = (hour, minute) =>
      new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, minute).toISOString().replace('.000Z', 'Z');
    const todays = () =>
      run(
        `const cell = document.querySelector('.month-cell.today');
         return cell ? { chips: cell.querySelectorAll('.event-chip').length, more: cell.querySelector('.month-more')?.textContent ?? null } : null;`,
      );
    // Today holds the weekly appointment made above (and its week's others if any): counted, not assumed.
    const before = await waitFor("today's cell", todays);
    assert.equal(before.more, null, JSON.stringify(before));
    // A timed appointment in the home calendar, saved through the bridge as the editor saves one.
    const saveAppointment = async (title, start, end) => {
      const answer = await invoke('events.upsert', {
        event: {
          id: null, calendar_id: home.id, expected_revision: null, creation_token: `calendar-views-${title}-${process.pid}`,
          uid: null, title, description: '', location: '', start, end, all_day: false, tz: zone, recurrence: null,
          recurrence_id: null, organizer: null, attendees: [], reminders: [], status: 'Confirmed', transparency: 'Busy',
          meet: null, attachments: [],
        },
        sendInvites: false,
      });
      assert.ok(answer.ok, JSON.stringify(answer));
      return answer.ok;
    };
    let made = 0;
    const crowdedOnes = [];
    const growTo = async (total) => {
      for (; before.chips + made < total; made++) {
        const start = at(6 + Math.floor(made / 4), (made % 4) * 15);
        crowdedOnes.push(await saveAppointment(`Crowded ${made}`, start, at(6 + Math.floor(made / 4), (made % 4) * 15 + 10)));
      }
    };
    const language = async (code, shown = code) => {
      const set = await invoke('settings.set', { patch: { 'appearance.language': code } });
      assert.ok(set.ok !== undefined, JSON.stringify(set));
      await waitFor(`the page in ${shown}`, () => run('return document.documentElement.lang === arguments[0];', [shown]));
    };
    const moreReads = (words) => waitFor(`"${words}"`, async () => ((await todays())?.more === words ? words : null));
    await language('cs');
    await growTo(5);
    await moreReads('a 2 další');
    await growTo(15);
    await moreReads('a 12 dalších');
    await screenshot('calendar-month-cs.png');
    await invoke('settings.set', { patch: { 'appearance.theme': 'dark' } });
    await waitFor('the dark theme', () => run("return document.documentElement.dataset.theme === 'dark';"));
    await screenshot('calendar-month-cs-dark.png');
    await invoke('settings.set', { patch: { 'appearance.theme': 'system' } });
    await language('sk');
    await moreReads('a 12 ďalších');
    // The program's own language (its LANG is C): English.
    await language('system', 'en');
    // The day as it was for the steps after this one.
    for (const each of crowdedOnes) {
      const gone = await invoke('events.delete', { id: each.event.id, expectedRevision: each.revision, recurrenceId: null, notify: false });
      assert.ok(gone.ok !== undefined, JSON.stringify(gone));
    }
    await waitFor('today as it was', async () => {
      const now = await todays();
      return now !== null && now.chips === before.chips && now.more === null;
    });
    await click('button.view-week');

    // Both changes are in the stored iCalendar text of the one series.
    const detail = await invoke('events.get', { id: second.id });
    assert.ok(detail.ok, JSON.stringify(detail));
    const lines = unfolded(storedText(dataDir, detail.ok.revision));
    assert.ok(lines.some((line) => line.startsWith('RRULE:') && line.includes('FREQ=WEEKLY')), lines.join('\n'));
    const thirdDay = third.start.slice(0, 10).replaceAll('-', '');
    assert.ok(lines.some((line) => line.startsWith('EXDATE') && line.includes(thirdDay)), `EXDATE of ${thirdDay}:\n${lines.join('\n')}`);
    const secondDay = second.start.slice(0, 10).replaceAll('-', '');
    const events = lines.filter((line) => line === 'BEGIN:VEVENT').length;
    assert.equal(events, 2, lines.join('\n'));
    // The moved occurrence is an override of the series: the same UID, a RECURRENCE-ID at its old 10:00 in the
    // series' zone, and its new start at 15:00; the series itself is not excluded there.
    const blocks = lines.join('\n').split('BEGIN:VEVENT').slice(1);
    const override = blocks.find((block) => block.includes('\nRECURRENCE-ID'));
    assert.ok(override, lines.join('\n'));
    const master = blocks.find((block) => block !== override);
    const uidOf = (block) => block.split('\n').find((line) => line.startsWith('UID:'));
    assert.equal(uidOf(override), uidOf(master));
    const overrideLines = override.split('\n');
    assert.ok(
      overrideLines.some((line) => /^RECURRENCE-ID;TZID=Europe\/Amsterdam:/.test(line) && line.endsWith(`${secondDay}T100000`)),
      override,
    );
    assert.ok(
      overrideLines.some((line) => /^DTSTART;TZID=Europe\/Amsterdam:/.test(line) && line.endsWith(`${secondDay}T150000`)),
      `moved to ${moved.start}:\n${override}`,
    );
    assert.ok(!overrideLines.some((line) => line.startsWith('RRULE')), override);
    assert.ok(!lines.some((line) => line.startsWith('EXDATE') && line.includes(secondDay)), lines.join('\n'));

    // Three appointments at the same hour of one day share its column: at 1280×800 and 900×600, in light and dark,
    // each title shows its first word whole, neither cut at the chip's edge nor covered by another chip.
    await click('button.today');
    const tomorrow = await run(
      "const d = new Date(Date.now() + 86400000); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;",
    );
    const overlapping = ['Quarterly planning review', 'Partners design sync', 'Budget'];
    for (const name of overlapping) {
      await click('button.new-event');
      await type('.event-editor input[name="title"]', name);
      await setField('.event-editor input[name="start-date"]', tomorrow);
      await setField('.event-editor input[name="start-time"]', '13:00');
      await setField('.event-editor input[name="end-time"]', '14:30');
      await click('.event-editor button.save-event');
      await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
    }
    // Beside them, two that share 15:00 with titles of short words, which wrap onto the chips' lines.
    for (const name of ['Move me later', 'Call the bank about the new card']) {
      await click('button.new-event');
      await type('.event-editor input[name="title"]', name);
      await setField('.event-editor input[name="start-date"]', tomorrow);
      await setField('.event-editor input[name="start-time"]', '15:00');
      await setField('.event-editor input[name="end-time"]', '16:30');
      await click('.event-editor button.save-event');
      await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
    }
    // A Sunday's tomorrow is in the next week.
    if (!(await texts('.event-chip .event-title')).includes('Budget')) await click('button.next');
    // The words of the week's chips drawn on more than one line: a title may wrap at a space or after a hyphen,
    // never inside a word.
    const brokenWords = () =>
      run(
        `const out = [];
         for (const title of document.querySelectorAll('.day-column .event-chip .event-title')) {
           const walker = document.createTreeWalker(title, NodeFilter.SHOW_TEXT);
           for (let text = walker.nextNode(); text; text = walker.nextNode()) {
             for (const match of text.textContent.matchAll(/[^\\s\\-\u2010]+/g)) {
               const range = document.createRange();
               range.setStart(text, match.index);
               range.setEnd(text, match.index + match[0].length);
               const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
               if (tops.size > 1) out.push(title.textContent + ': ' + match[0]);
             }
           }
         }
         return out;`,
      );
    for (const [width, height] of [[1280, 800], [900, 600]]) {
      await request(base, 'POST', `${s}/window/rect`, { width, height });
      const words = await waitFor(`the overlapping titles at ${width}×${height}`, () =>
        run(
          `const names = arguments[0];
           const chips = [...document.querySelectorAll('.day-column .event-chip')].filter((c) => names.includes(c.querySelector('.event-title').textContent));
           if (chips.length !== names.length || window.innerWidth > arguments[1]) return null;
           // Laid out for the new width: each chip within its day.
           const inside = (chip) => chip.getBoundingClientRect().right <= chip.closest('.day-column').getBoundingClientRect().right + 0.5;
           if (!chips.every(inside)) return null;
           // The width a line of its own would draw a text in: an ellipsis would hide its cut.
           const natural = (text, element) => {
             const probe = document.createElement('span');
             probe.style.font = getComputedStyle(element).font;
             probe.style.whiteSpace = 'pre';
             probe.textContent = text;
             document.body.append(probe);
             const width = probe.getBoundingClientRect().width;
             probe.remove();
             return width;
           };
           return chips.map((chip) => {
             const title = chip.querySelector('.event-title');
             let text = title;
             while (text.nodeType !== Node.TEXT_NODE) text = text.firstChild;
             const holder = text.parentElement;
             const word = text.textContent.split(' ')[0];
             const range = document.createRange();
             range.setStart(text, 0);
             range.setEnd(text, word.length);
             const r = range.getBoundingClientRect();
             const box = holder.getBoundingClientRect();
             const right = r.left + natural(word, holder);
             // Where the text it stands in is cut short on one line, the ellipsis comes after the word.
             const cut = holder.scrollWidth > holder.clientWidth + 0.5 && getComputedStyle(holder).whiteSpace !== 'normal';
             const roomy = !cut || text.textContent === word ||
               natural(text.textContent.slice(0, word.length) + '\u2026', holder) <= holder.clientWidth + 0.5;
             const y = r.top + r.height / 2;
             const shown = [r.left + 1, right - 1].every((x) => chip.contains(document.elementFromPoint(x, y)));
             return { word, whole: right <= box.right + 0.5 && r.bottom <= box.bottom + 0.5 && shown && roomy, width: Math.round(chip.getBoundingClientRect().width) };
           });`,
          [overlapping, width],
        ),
      );
      assert.ok(words.every((word) => word.whole), `${width}×${height}: ${JSON.stringify(words)}`);
      // A title that wraps onto more lines breaks between its words, as the stacked cards do, never inside one.
      const broken = await brokenWords();
      assert.deepEqual(broken, [], `${width}×${height}: a word broken across lines`);
      for (const theme of ['light', 'dark']) {
        await invoke('settings.set', { patch: { 'appearance.theme': theme } });
        await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
        await screenshot(`calendar-overlaps-${width}-${theme}.png`);
      }
    }

    // A long all-day title, and appointments that start above the hour the week opens at: "Early start" (05:00–12:00)
    // on the same day, one over three days from the week's first, and on its fifth two that overlap, the later one over
    // the earlier (the first with a word wider than a narrow chip's line). At both sizes the seven days keep one width
    // and the week does not scroll sideways, the all-day title ends inside its day, no chip's word is broken across
    // lines, and no point of a heading or of the all-day row shows the hours scrolled under them, as the week opens
    // and scrolled further; the focused hour's ring shows over the appointment covering it.
    await click('button.new-event');
    await type('.event-editor input[name="title"]', 'Company offsite in the mountains');
    await click('.event-editor input[name="all-day"]');
    await setField('.event-editor input[name="start-date"]', tomorrow);
    await setField('.event-editor input[name="end-date"]', tomorrow);
    await click('.event-editor button.save-event');
    await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
    // An hour of a day of the week shown, in the program's zone.
    const onShownDay = (index, hour, minute = 0) =>
      run(
        `const day = new Date(Number(document.querySelectorAll('.day-column')[arguments[0]].dataset.day));
         return new Date(day.getFullYear(), day.getMonth(), day.getDate(), arguments[1], arguments[2]).toISOString().replace('.000Z', 'Z');`,
        [index, hour, minute],
      );
    const tomorrowIndex = await run(
      `const tomorrow = new Date(Date.now() + 86400000).getDate();
       return [...document.querySelectorAll('.day-column')].findIndex((c) => new Date(Number(c.dataset.day)).getDate() === tomorrow);`,
    );
    await saveAppointment('Early start', await onShownDay(tomorrowIndex, 5), await onShownDay(tomorrowIndex, 12));
    await saveAppointment('Three-day workshop', await onShownDay(0, 5), await onShownDay(2, 12));
    await saveAppointment('Early teleconference', await onShownDay(4, 4), await onShownDay(4, 10));
    await saveAppointment('Handover', await onShownDay(4, 5, 30), await onShownDay(4, 11));
    // One starting under the earlier ones' lower part, which it lies over.
    await saveAppointment('Stand-up', await onShownDay(4, 10), await onShownDay(4, 10, 30));
    // The appointments meant to lie under the headings or the all-day row, by day of the week shown.
    const underneath = [
      `${tomorrowIndex} Early start`,
      '0 Three-day workshop',
      '1 Three-day workshop',
      '2 Three-day workshop',
      '4 Early teleconference',
      '4 Handover',
    ];
    // What lies under each heading and the all-day row of each day at the scroll given (null: as it stands), and
    // every point of them where something else is drawn, sampled 6 px apart.
    const layers = (scrollTop) =>
      run(
        `const scroller = document.querySelector('.calendar-scroll');
         if (arguments[0] !== null) scroller.scrollTop = arguments[0];
         const columns = [...document.querySelectorAll('.day-column')];
         const under = new Set();
         const over = new Set();
         for (const [what, css] of [['heading', '.day-heading'], ['all-day row', '.all-day-cell']]) {
           document.querySelectorAll(css).forEach((top, day) => {
             const r = top.getBoundingClientRect();
             for (const chip of columns[day].querySelectorAll('.event-chip')) {
               const c = chip.getBoundingClientRect();
               if (c.top < r.bottom && c.bottom > r.top) under.add(day + ' ' + chip.querySelector('.event-title').textContent);
             }
             for (let y = r.top + 2; y <= r.bottom - 2; y += Math.max(1, (r.height - 4) / 3))
               for (let x = r.left + 2; x <= r.right - 2; x += 6) {
                 const hit = document.elementFromPoint(x, y);
                 if (top.contains(hit)) continue;
                 const chip = hit?.closest('.event-chip');
                 over.add(day + ' ' + what + ' under ' + (chip ? chip.querySelector('.event-title').textContent : hit?.className));
               }
           });
         }
         return { scrollTop: scroller.scrollTop, under: [...under].sort(), over: [...over].sort() };`,
        [scrollTop],
      );
    // The chips whose title starts in the hours in view, and those whose first word (as far as the chip draws it) is
    // covered by something else at its first letter or its end.
    const titleStarts = () =>
      run(
        `const rows = document.querySelector('.all-day-cell').getBoundingClientRect().bottom;
         const bottom = document.querySelector('.calendar-scroll').getBoundingClientRect().bottom;
         const seen = [];
         const covered = [];
         for (const chip of document.querySelectorAll('.day-column .event-chip')) {
           const title = chip.querySelector('.event-title');
           let text = title;
           while (text.nodeType !== Node.TEXT_NODE) text = text.firstChild;
           const range = document.createRange();
           range.setStart(text, 0);
           range.setEnd(text, 1);
           const r = range.getBoundingClientRect();
           if (r.top < rows || r.bottom > bottom) continue;
           seen.push(title.textContent);
           range.setEnd(text, text.textContent.search(/\\s|$/));
           const end = Math.min(range.getBoundingClientRect().right, chip.getBoundingClientRect().right) - 2;
           for (const x of [r.left + r.width / 2, end]) {
             const hit = document.elementFromPoint(x, r.top + r.height / 2);
             if (!chip.contains(hit))
               covered.push(title.textContent + ' under ' + (hit?.closest('.event-chip')?.textContent ?? hit?.className));
           }
         }
         return { seen, covered };`,
      );
    for (const [width, height] of [[1280, 800], [900, 600]]) {
      await request(base, 'POST', `${s}/window/rect`, { width, height });
      // The week as it stands once the layout after the resize has settled: two readings in a row alike.
      let previous = null;
      const settled = (now) => {
        const same = now !== null && previous !== null && JSON.stringify(now) === JSON.stringify(previous);
        previous = now;
        return same ? now : null;
      };
      const week = await waitFor(`the week at ${width}×${height}`, async () =>
        settled(await run(
          `if (window.innerWidth > arguments[0]) return null;
           const titles = [...document.querySelectorAll('.event-chip .event-title')].map((e) => e.textContent);
           if (!['Early start', 'Company offsite in the mountains', 'Three-day workshop', 'Handover'].every((t) => titles.includes(t)))
             return null;
           const scroller = document.querySelector('.calendar-scroll');
           const columns = [...document.querySelectorAll('.day-column')].map((c) => c.getBoundingClientRect().width);
           const allDay = [...document.querySelectorAll('.all-day-cell .event-chip')].map((chip) => {
             const day = chip.closest('.all-day-cell').getBoundingClientRect();
             const r = chip.getBoundingClientRect();
             return r.left >= day.left - 0.5 && r.right <= day.right + 0.5;
           });
           return {
             sideways: scroller.scrollWidth - scroller.clientWidth,
             columns: columns.map(Math.round),
             allDayInside: allDay.every((inside) => inside),
           };`,
          [width],
        )),
      );
      const label = `${width}×${height}: ${JSON.stringify(week)}`;
      assert.ok(week.sideways <= 0, label);
      assert.ok(Math.max(...week.columns) - Math.min(...week.columns) <= 1, label);
      assert.ok(week.allDayInside, label);
      assert.deepEqual(await brokenWords(), [], `${width}×${height}: a word broken across lines`);
      // The week as it opens, on the working morning; then scrolled on to 9:00 right under the all-day row (or as
      // far as the hours go).
      await click('button.view-day');
      await click('button.view-week');
      // Its appointments are drawn once the week's are listed again: the last look is reported if they never are.
      let opened = null;
      await waitFor('the week opened again', async () => {
        opened = await layers(null);
        return opened.scrollTop > 0 && underneath.every((each) => opened.under.includes(each));
      }).catch(() => {});
      assert.ok(opened.scrollTop > 0, `${width}×${height}: the week opened at midnight`);
      assert.deepEqual(
        underneath.filter((each) => !opened.under.includes(each)),
        [],
        `${width}×${height} as the week opens: ${JSON.stringify(opened)}`,
      );
      assert.deepEqual(opened.over, [], `${width}×${height} as the week opens: ${JSON.stringify(opened)}`);
      const further = await layers(9 * 40);
      assert.ok(further.scrollTop > opened.scrollTop, JSON.stringify(further));
      assert.deepEqual(
        underneath.filter((each) => !further.under.includes(each)),
        [],
        `${width}×${height} scrolled on: ${JSON.stringify(further)}`,
      );
      assert.deepEqual(further.over, [], `${width}×${height} scrolled on: ${JSON.stringify(further)}`);
      // Each title starting in view shows its start, the one that starts later on top of those it overlaps.
      const starts = await titleStarts();
      assert.ok(starts.seen.includes('Stand-up'), JSON.stringify(starts));
      assert.deepEqual(starts.covered, [], `${width}×${height}: a title's start covered`);
      // 10:00 of "Early start"'s day, reached by the arrow keys: a point of the ring on each of its edges the chip
      // covers is drawn in the ring's blue, where a point further inside shows the chip.
      const slotKey = `s${tomorrowIndex}/10`;
      // Pressed as a user presses it, at whatever holds the focus.
      const press = (key) =>
        request(base, 'POST', `${s}/actions`, {
          actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
        });
      // Tab from the header bar's last button into the grid, then the arrows.
      await run("document.querySelector('.calendar-header button.next').focus();");
      for (let step = 0; step < 80; step++) {
        const stop = await run(
          `const e = document.activeElement;
           return e.closest('.time-grid') ? { key: e.dataset.gridKey, x: Number(e.dataset.gridX), y: Number(e.dataset.gridY) } : null;`,
        );
        if (stop?.key === slotKey) break;
        const [tab, left, right, up, down] = ['\uE004', '\uE012', '\uE014', '\uE013', '\uE015'];
        await press(stop === null ? tab : stop.x < tomorrowIndex ? right : stop.x > tomorrowIndex ? left : stop.y < 600 ? down : up);
      }
      for (const theme of ['light', 'dark']) {
        await invoke('settings.set', { patch: { 'appearance.theme': theme } });
        await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
        const ring = await run(
          `const slot = document.activeElement;
           if (slot?.dataset.gridKey !== arguments[0]) return { focused: slot?.dataset.gridKey ?? slot?.tagName };
           const chip = [...slot.parentElement.querySelectorAll('.event-chip')].find((c) => c.textContent.includes('Early start'));
           const onChip = (x, y) => document.elementFromPoint(x, y)?.closest('.event-chip') ?? null;
           const r = slot.getBoundingClientRect();
           const c = chip.getBoundingClientRect();
           const left = Math.max(r.left, c.left) + 8;
           const right = Math.min(r.right, c.right) - 8;
           const xs = [0, 1, 2, 3, 4].map((i) => Math.round(left + ((right - left) * i) / 4));
           const edges = [[Math.round(r.top) + 1, Math.round(r.top) + 8], [Math.round(r.bottom) - 2, Math.round(r.bottom) - 9]];
           return {
             visible: slot.matches(':focus-visible'),
             covered: xs.every((x) => edges.every(([ring, inner]) => onChip(x, ring) !== null && onChip(x, inner) !== null)),
             ratio: window.devicePixelRatio,
             points: edges.flatMap(([ring, inner]) => xs.map((x) => [x, ring, inner])),
           };`,
          [slotKey],
        );
        assert.ok(ring.visible && ring.covered, `${width}×${height} ${theme}: ${JSON.stringify(ring)}`);
        const pixel = decodePng(readFileSync(await screenshot(`calendar-week-early-${width}-${theme}.png`)));
        const blueness = ([r, , b]) => b - r;
        const unringed = ring.points
          .map(([x, y, inner]) => [x, y, ...[y, inner].map((at) => pixel(Math.round(x * ring.ratio), Math.round(at * ring.ratio)))])
          .filter(([, , edge, inside]) => blueness(edge) - blueness(inside) < 40);
        assert.deepEqual(unringed, [], `${width}×${height} ${theme}: the focused hour's ring hidden by the appointment over it`);
      }
    }
    await invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
    await request(base, 'POST', `${s}/window/rect`, { width: 1280, height: 800 });

    // The editor filled as fast as the driver can, ten times: each appointment is saved as its fields were typed.
    // Its end is typed as the end field showed it when the editor opened, after a new start moved it elsewhere: a
    // field still drawing the end from before that move took the same text as no change and kept the moved end.
    const ymd = (days) =>
      run(
        "const d = new Date(Date.now() + arguments[0] * 86400000); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;",
        [days],
      );
    const [firstDay, lastDay] = [await ymd(1), await ymd(2)];
    const quick = [];
    for (let round = 0; round < 10; round++) {
      const title = `Quick ${round}`;
      await click('button.new-event');
      const endShown = await run(`return document.querySelector('.event-editor input[name="end-time"]').value;`);
      const startTyped = `0${5 + (round % 4)}:${round % 3 === 0 ? '00' : '30'}`;
      await type('.event-editor input[name="title"]', title);
      const fields = [['start-date', firstDay], ['start-time', startTyped], ['end-date', lastDay], ['end-time', endShown]];
      // Every other round all four in one go, before the page has had a turn to draw in between.
      if (round % 2 === 0) {
        await run(
          `for (const [name, value] of arguments[0]) {
             const el = document.querySelector('.event-editor input[name="' + name + '"]');
             Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, value);
             el.dispatchEvent(new Event('input', { bubbles: true }));
           }`,
          [fields],
        );
      } else {
        for (const [name, value] of fields) await setField(`.event-editor input[name="${name}"]`, value);
      }
      await click('.event-editor button.save-event');
      await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
      quick.push({ title, start: `${firstDay} ${startTyped}`, end: `${lastDay} ${endShown.padStart(5, '0')}` });
    }
    const quickSaved = await invoke('events.range', { from: await onShownDay(0, 0), to: new Date(Date.now() + 4 * 86400000).toISOString(), calendarIds: null });
    const wallClock = (utc) =>
      run(
        "const d = new Date(arguments[0]); const p = (n) => String(n).padStart(2, '0'); return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;",
        [utc],
      );
    const quickFound = [];
    for (const { title } of quick) {
      const row = quickSaved.ok?.find((found) => found.event.title === title);
      quickFound.push(row ? { title, start: await wallClock(row.start), end: await wallClock(row.end) } : { title });
    }
    assert.deepEqual(quickFound, quick);

    // A contact in the Local Folders address book.
    await click('button.surface-people');
    await click('button.new-contact');
    await type('.contact-editor input[name="display_name"]', 'Ann Lee');
    await click('.contact-editor button.add-emails');
    await type('.contact-editor .emails .row-value', 'ann@example.org');
    await click('.contact-editor button.save-contact');
    await waitFor('the contact in the list', async () => (await texts('.contact-name')).includes('Ann Lee'));
    const contacts = await invoke('contacts.list', { abIds: null, query: 'ann', offset: 0, limit: 10 });
    assert.deepEqual(contacts.ok.map((c) => [c.display_name, c.emails.map((e) => e.value)]), [['Ann Lee', ['ann@example.org']]]);

    // A task due on a day, then completed.
    await click('button.surface-tasks');
    await click('button.new-task');
    await type('.task-editor input[name="title"]', 'File the report');
    await setField('.task-editor input[name="due-date"]', '2030-06-01');
    await click('.task-editor button.save-task');
    await waitFor('the task in the list', async () => (await texts('.task-title')).includes('File the report'));
    await click('.task-list li .complete');
    const done = await waitFor('the completed task', async () => {
      const tasks = await invoke('tasks.list', { listIds: null, status: 'Completed', query: null, offset: 0, limit: 10 });
      return tasks.ok?.length === 1 ? tasks.ok[0] : null;
    });
    assert.deepEqual([done.task.title, done.task.due, done.task.percent_complete], ['File the report', { Date: '2030-06-01' }, 100]);

    await screenshot('tasks-view.png');
  }
} finally {
  await endSession(base, session);
  rmSync(dataDir, { recursive: true, force: true });
}
if (skipped) process.exit(77);
