// Drives the calendar, people and tasks views of the real program end to end on Local Folders: a weekly
// appointment created in the editor, one occurrence dragged to another hour (listed there by the back end and
// stored as an override of the series), another deleted, both changes found in the stored iCalendar text; three
// appointments of one hour sharing a day's column with each title's first word whole at 1280×800 and 900×600, and every
// wrapped title broken between its words, never inside one; a
// contact and a task created, the task completed. A private X server and
// WebKitWebDriver on a free port, the program started by the driver with the automation flag on a fresh data
// folder. Usage: node calendar-views.mjs <program> <output folder>
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('calendar-views.mjs');

// The iCalendar text as stored: the blob file named by the digest of its content.
function storedText(dataDir, digest) {
  const hex = digest.map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return readFileSync(join(dataDir, 'profile-default', 'blobs', hex.slice(0, 2), hex.slice(2, 4), hex), 'utf8');
}

// Content lines of the text with folded lines joined.
const unfolded = (text) => text.replace(/\r?\n[ \t]/g, '').split(/\r?\n/);

const dataDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-calendar-'));
let session;
let base;
let skipped = false;
try {
  const { s, run, runAsync } = await startSession({
    program,
    environment: { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', TZ: 'Europe/Amsterdam' },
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
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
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
    let made = 0;
    const crowdedOnes = [];
    const growTo = async (total) => {
      for (; before.chips + made < total; made++) {
        const answer = await invoke('events.upsert', {
          event: {
            id: null, calendar_id: home.id, expected_revision: null, creation_token: `calendar-views-crowded-${made}-${process.pid}`,
            uid: null, title: `Crowded ${made}`, description: '', location: '', start: at(6 + Math.floor(made / 4), (made % 4) * 15),
            end: at(6 + Math.floor(made / 4), (made % 4) * 15 + 10), all_day: false, tz: zone, recurrence: null, recurrence_id: null,
            organizer: null, attendees: [], reminders: [], status: 'Confirmed', transparency: 'Busy', meet: null, attachments: [],
          },
          sendInvites: false,
        });
        assert.ok(answer.ok, JSON.stringify(answer));
        crowdedOnes.push(answer.ok);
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
      const broken = await run(
        `const out = [];
         for (const title of document.querySelectorAll('.day-column .event-chip .event-title')) {
           const walker = document.createTreeWalker(title, NodeFilter.SHOW_TEXT);
           for (let text = walker.nextNode(); text; text = walker.nextNode()) {
             for (const match of text.textContent.matchAll(/\\S+/g)) {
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
      assert.deepEqual(broken, [], `${width}×${height}: a word broken across lines`);
      for (const theme of ['light', 'dark']) {
        await invoke('settings.set', { patch: { 'appearance.theme': theme } });
        await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
        await screenshot(`calendar-overlaps-${width}-${theme}.png`);
      }
    }

    // A long all-day title and an appointment that starts above the hour the week opens at, on one day: at both
    // sizes the seven days keep one width and the week does not scroll sideways, the all-day title ends inside its
    // day, and the headings and the all-day row stay over the hours scrolled under them.
    await click('button.new-event');
    await type('.event-editor input[name="title"]', 'Company offsite in the mountains');
    await click('.event-editor input[name="all-day"]');
    await setField('.event-editor input[name="start-date"]', tomorrow);
    await setField('.event-editor input[name="end-date"]', tomorrow);
    await click('.event-editor button.save-event');
    await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
    await click('button.new-event');
    await type('.event-editor input[name="title"]', 'Early start');
    await setField('.event-editor input[name="start-date"]', tomorrow);
    await setField('.event-editor input[name="start-time"]', '05:00');
    await setField('.event-editor input[name="end-date"]', tomorrow);
    await setField('.event-editor input[name="end-time"]', '12:00');
    await click('.event-editor button.save-event');
    await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
    for (const [width, height] of [[1280, 800], [900, 600]]) {
      await request(base, 'POST', `${s}/window/rect`, { width, height });
      const week = await waitFor(`the week at ${width}×${height}`, () =>
        run(
          `if (window.innerWidth > arguments[0]) return null;
           const titles = [...document.querySelectorAll('.event-chip .event-title')].map((e) => e.textContent);
           if (!titles.includes('Early start') || !titles.includes('Company offsite in the mountains')) return null;
           const scroller = document.querySelector('.calendar-scroll');
           const opened = scroller.scrollTop;
           // 9:00 right under the all-day row: the 05:00 appointment has scrolled under the headings.
           scroller.scrollTop = 9 * 40;
           const columns = [...document.querySelectorAll('.day-column')].map((c) => c.getBoundingClientRect().width);
           const allDay = [...document.querySelectorAll('.all-day-cell .event-chip')].map((chip) => {
             const day = chip.closest('.all-day-cell').getBoundingClientRect();
             const r = chip.getBoundingClientRect();
             return { inside: r.left >= day.left - 0.5 && r.right <= day.right + 0.5, chip };
           });
           // What is drawn at the middle of each heading and each all-day appointment is that heading or chip.
           const onTop = (element) => {
             const r = element.getBoundingClientRect();
             return element.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
           };
           return {
             scrolled: opened,
             sideways: scroller.scrollWidth - scroller.clientWidth,
             columns: columns.map(Math.round),
             allDayInside: allDay.every((a) => a.inside),
             headingsShown: [...document.querySelectorAll('.day-heading')].every(onTop),
             allDayShown: allDay.every((a) => onTop(a.chip)),
           };`,
          [width],
        ),
      );
      const label = `${width}×${height}: ${JSON.stringify(week)}`;
      assert.ok(week.scrolled > 0, label);
      assert.ok(week.sideways <= 0, label);
      assert.ok(Math.max(...week.columns) - Math.min(...week.columns) <= 1, label);
      assert.ok(week.allDayInside && week.headingsShown && week.allDayShown, label);
      for (const theme of ['light', 'dark']) {
        await invoke('settings.set', { patch: { 'appearance.theme': theme } });
        await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
        await screenshot(`calendar-week-early-${width}-${theme}.png`);
      }
    }
    await invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
    await request(base, 'POST', `${s}/window/rect`, { width: 1280, height: 800 });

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
