// The calendar through the real window on the days and sizes people have, one program start per case:
// - Days whose clock changes, in zones that go forward and back, in the southern hemisphere, with half-hour and
//   45-minute offsets and changes (Europe/Berlin, America/New_York, Australia/Sydney, Australia/Lord_Howe,
//   Pacific/Chatham) and one that never changes (Asia/Kolkata), the system's zone set with TZ: the next two changes
//   of each zone from today are found here from the zone's own rules. On each such day appointments before the
//   change, across it, in the hour after it (the second pass of a repeated hour), later in the day and all day: the
//   day view draws each at the row its clock time names, as tall as it runs, and names each hour's row as its label
//   reads; the week draws them in the day's column, the month in the day's cell; the editor shows the clock time and,
//   with the end changed, keeps the start's instant.
// - A crowded day: 20 overlapping appointments at 900×600 in the week and the day, each shown one readable and the
//   rest under "+N more", which lists them.
// - An appointment that starts above the hour the week opens at shows its title, and a word wider than its chip
//   ends in an ellipsis.
// - Large text (GDK_DPI_SCALE 1.5 and 2) at 1280×800: the title and every date of the day, week and month readable.
// Screenshots of each in light and dark are kept in the output folder.
// Usage: node calendar-days.mjs <program> <output folder>
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('calendar-days.mjs');

const kMinute = 60_000;
// The zone's offset from UTC at an instant, in minutes, from the zone's own rules.
const offsetOf = (zone, at) => {
  const name = new Intl.DateTimeFormat('en-US', {
    timeZone: zone,
    timeZoneName: 'longOffset',
  })
    .formatToParts(at)
    .find((part) => part.type === 'timeZoneName').value;
  const match = /GMT([+-])(\d\d):(\d\d)/.exec(name);
  return match ? (match[1] === '-' ? -1 : 1) * (Number(match[2]) * 60 + Number(match[3])) : 0;
};
// The wall clock of an instant in the zone: its date ("YYYY-MM-DD") and minute of the day.
const wallOf = (zone, at) => {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-CA', {
      timeZone: zone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    })
      .formatToParts(at)
      .map((part) => [part.type, part.value]),
  );
  return {
    date: `${parts.year}-${parts.month}-${parts.day}`,
    minute: Number(parts.hour) * 60 + Number(parts.minute),
  };
};
// The instants where the zone's offset changes in the coming year (changes fall on quarter hours).
const changesOf = (zone) => {
  const found = [];
  const start = Math.ceil(Date.now() / (15 * kMinute)) * 15 * kMinute;
  let before = offsetOf(zone, start);
  for (let t = start + 15 * kMinute; t < start + 400 * 24 * 60 * kMinute && found.length < 2; t += 15 * kMinute) {
    const now = offsetOf(zone, t);
    if (now !== before) found.push({ at: t, step: now - before, before, after: now });
    before = now;
  }
  return found;
};
const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');
// The instant of a wall-clock time of a day under a given offset.
const atWall = (date, minute, offset) => {
  const [y, m, d] = date.split('-').map(Number);
  return Date.UTC(y, m - 1, d, 0, minute) - offset * kMinute;
};

const dataDirs = [];
// One start of the program with its own data folder, zone and environment; `steps` drives it.
async function withProgram(environment, steps, size = null) {
  const dataDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-calendar-days-'));
  dataDirs.push(dataDir);
  let session;
  let base;
  try {
    const { s, run, runAsync } = await startSession({
      program,
      environment: {
        QUILLPOST_DATA_DIR: dataDir,
        LANG: 'C.UTF-8',
        ...environment,
      },
      firstDisplay: 520,
      screen: '1400x1000x24',
      onStart: (started, id) => {
        base = started;
        session = id;
      },
    });
    const steps_ = windowSteps({ base, s, run, runAsync });
    await waitFor('the main window', () => run("return document.querySelector('.surface-tabs') !== null;"));
    await request(base, 'POST', `${s}/window/rect`, size ?? { width: 1280, height: 800 });
    // The system's text scale zooms the whole page, and the driver's clicks land where the element would be
    // unzoomed: the buttons that only lead to a view are pressed from the page.
    const press = (css) => run('document.querySelector(arguments[0]).click();', [css]);
    await waitFor('the calendar', async () => {
      await press('button.surface-calendar');
      return run("return document.querySelector('button.view-day') !== null;");
    });
    const home = (await steps_.invoke('calendars.list', {}))[0].calendar;
    let made = 0;
    // The zone's clock times name the first pass of an hour it runs through twice: an appointment on the second pass
    // is saved in UTC form, as the editor saves it.
    const secondPass = (at) =>
      [30, 60].some((minutes) => {
        const a = wallOf(environment.TZ, at);
        const b = wallOf(environment.TZ, at - minutes * kMinute);
        return a.date === b.date && a.minute === b.minute;
      });
    const save = async (title, start, end, allDay = false) =>
      steps_.invoke('events.upsert', {
        event: {
          id: null,
          calendar_id: home.id,
          expected_revision: null,
          creation_token: `calendar-days-${process.pid}-${made++}`,
          uid: null,
          title,
          description: '',
          location: '',
          start: iso(start),
          end: iso(end),
          all_day: allDay,
          tz: allDay || secondPass(start) || secondPass(end) ? null : environment.TZ,
          recurrence: null,
          recurrence_id: null,
          organizer: null,
          attendees: [],
          reminders: [],
          status: 'Confirmed',
          transparency: allDay ? 'Free' : 'Busy',
          meet: null,
          attachments: [],
        },
        sendInvites: false,
      });
    const midnightOf = (date) =>
      run('const [y, m, d] = arguments[0].split("-").map(Number); return new Date(y, m - 1, d).getTime();', [date]);
    // The view of `kind` stepped until it shows the local day `date`.
    const show = async (kind, date) => {
      await press(`button.view-${kind}`);
      const midnight = await midnightOf(date);
      const found = await runAsync(
        `const done = arguments[arguments.length - 1];
         const [kind, midnight] = [arguments[0], arguments[1]];
         (async () => {
           const css = kind === 'month' ? '.month-cell:not(.outside)' : '.day-column';
           for (let step = 0; step < 500; step++) {
             const days = [...document.querySelectorAll(css)].map((e) => Number(e.dataset.day));
             if (days.includes(midnight)) return done(true);
             if (days.length > 0) document.querySelector(midnight < days[0] ? 'button.previous' : 'button.next').click();
             await new Promise((resolve) => setTimeout(resolve, 15));
           }
           done(false);
         })();`,
        [kind, midnight],
      );
      assert.ok(found, `the ${kind} of ${date}`);
      return midnight;
    };
    const theme = async (name) => {
      await steps_.invoke('settings.set', {
        patch: { 'appearance.theme': name },
      });
      await waitFor(`the ${name} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [name]));
    };
    const shots = async (name) => {
      for (const each of ['light', 'dark']) {
        await theme(each);
        await keepScreenshot(base, s, output, `${name}-${each}.png`);
      }
      await theme('light');
    };
    // Date, time and select fields take their value as the page's own change handlers expect it.
    const setField = (css, value) =>
      run(
        `const el = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, arguments[1]);
         el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
        [css, value],
      );
    await steps({
      s,
      base,
      run,
      runAsync,
      ...steps_,
      setField,
      save,
      show,
      shots,
      midnightOf,
    }).catch(async (failure) => {
      await keepScreenshot(base, s, output, `failed-${dataDirs.length}.png`).catch(() => {});
      throw failure;
    });
  } finally {
    await endSession(base, session);
  }
}

const checked = [];
// CALENDAR_DAYS_ONLY=zones,crowded,chips,text runs only those parts (while mending one).
const only = process.env.CALENDAR_DAYS_ONLY?.split(',') ?? null;
const part = (name) => only === null || only.includes(name);
try {
  // Days whose clock changes.
  for (const zone of !part('zones')
    ? []
    : ['Europe/Berlin', 'America/New_York', 'Australia/Sydney', 'Australia/Lord_Howe', 'Pacific/Chatham', 'Asia/Kolkata']) {
    await withProgram({ TZ: zone }, async ({ run, click, setField, invoke, save, show, shots, midnightOf, texts }) => {
      const changes = changesOf(zone);
      // A zone that keeps its clock: an ordinary day three weeks from now, a half-hour offset all year.
      const days =
        changes.length > 0
          ? changes.map((change) => ({
              ...change,
              date: wallOf(zone, change.at - kMinute).date,
            }))
          : [
              {
                at: null,
                step: 0,
                before: offsetOf(zone, Date.now()),
                after: offsetOf(zone, Date.now()),
                date: wallOf(zone, Date.now() + 21 * 24 * 60 * kMinute).date,
              },
            ];
      if (zone !== 'Asia/Kolkata') assert.equal(changes.length, 2, `${zone} changes its clock twice a year`);
      for (const day of days) {
        const label = `${zone} ${day.date} (${day.step > 0 ? 'forward' : day.step < 0 ? 'back' : 'no change'} ${Math.abs(day.step)} min)`;
        const c = day.at ?? atWall(day.date, 2 * 60 + 30, day.before);
        const [y, m, d] = day.date.split('-').map(Number);
        const appointments = [
          ['Early', atWall(day.date, 30, day.before), atWall(day.date, 60, day.before)],
          // Begins before the change and ends after it; on a day that goes back it begins in the first pass of the
          // repeated hour and ends in the second.
          ['Across', c - 30 * kMinute, c + 30 * kMinute],
          // In the hour after the change: the second pass of a repeated hour.
          ['Second', c + 10 * kMinute, c + 25 * kMinute],
          ['Morning', atWall(day.date, 10 * 60, day.after), atWall(day.date, 11 * 60, day.after)],
          ['Late', atWall(day.date, 22 * 60, day.after), atWall(day.date, 22 * 60 + 45, day.after)],
        ];
        for (const [title, start, end] of appointments) await save(`${title} ${day.date}`, start, end);
        await save(`Holiday ${day.date}`, Date.UTC(y, m - 1, d), Date.UTC(y, m - 1, d + 1), true);
        const expected = appointments.map(([title, start, end]) => {
          const from = wallOf(zone, start);
          const to = wallOf(zone, end);
          const top = from.date === day.date ? from.minute : 0;
          let bottom = to.date === day.date ? to.minute : 24 * 60;
          if (bottom <= top) bottom = top + (end - start) / kMinute;
          return {
            title: `${title} ${day.date}`,
            top: (top / 60) * 40,
            height: Math.max(20, (Math.max(15, bottom - top) / 60) * 40),
          };
        });
        const titles = [...expected.map((each) => each.title), `Holiday ${day.date}`];

        // The day: each appointment at its clock time's row, as tall as it runs; each hour named as its row reads.
        const midnight = await show('day', day.date);
        const drawn = await waitFor(`the appointments of ${label}`, () =>
          run(
            `const column = document.querySelector('.day-column[data-day="' + arguments[0] + '"]');
             if (!column) return null;
             const top = column.getBoundingClientRect().top;
             const chips = [...column.querySelectorAll('.event-chip')].map((chip) => {
               const r = chip.getBoundingClientRect();
               return { title: chip.querySelector('.event-title').textContent, top: r.top - top, height: r.height };
             });
             if (chips.length < arguments[1]) return null;
             return {
               chips,
               allDay: [...document.querySelectorAll('.all-day-cell .event-title')].map((e) => e.textContent),
               slots: [...column.querySelectorAll('.hour-slot')].map((e) => e.getAttribute('aria-label')),
               labels: [...document.querySelectorAll('.hour-label')].map((e) => e.textContent),
             };`,
            [midnight, expected.length],
          ),
        );
        for (const want of expected) {
          const chip = drawn.chips.find((each) => each.title === want.title);
          assert.ok(chip, `${label}: ${want.title} drawn: ${JSON.stringify(drawn.chips)}`);
          assert.ok(
            Math.abs(chip.top - want.top) <= 1.5 && Math.abs(chip.height - want.height) <= 1.5,
            `${label}: ${want.title} at ${JSON.stringify(chip)}, expected ${JSON.stringify(want)}`,
          );
        }
        assert.deepEqual(drawn.allDay, [`Holiday ${day.date}`], label);
        assert.equal(drawn.slots.length, 24, label);
        assert.equal(new Set(drawn.slots).size, 24, `${label}: two hours named alike: ${drawn.slots.join(' | ')}`);
        drawn.slots.forEach((slot, hour) =>
          assert.ok(slot.endsWith(`, ${drawn.labels[hour]}`), `${label}: the row ${drawn.labels[hour]} named "${slot}"`),
        );
        if (day.step !== 0 && zone === 'Europe/Berlin') {
          await run("document.querySelector('.calendar-scroll').scrollTop = 0;");
          await shots(`calendar-days-${day.date}-${day.step > 0 ? 'forward' : 'back'}`);
        }

        // The editor shows the clock time of the appointment in the hour after the change and, with only its end
        // moved on by 15 minutes, keeps its start's instant.
        const second = appointments.find(([title]) => title === 'Second');
        const secondChip = `.day-column .event-chip[data-start="${iso(second[1])}"]`;
        await run("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", [secondChip]);
        await click(secondChip);
        const shown = await waitFor('the editor', () =>
          run(
            `const f = (n) => document.querySelector('.event-editor input[name="' + n + '"]')?.value; return f('start-time') ? f('start-time') : null;`,
          ),
        );
        const clockOf = (text) => {
          const match = /(\d+):(\d\d)\s*([AP]M)?/i.exec(text);
          const hour = (Number(match[1]) % (match[3] ? 12 : 24)) + (/p/i.test(match[3] ?? '') ? 12 : 0);
          return hour * 60 + Number(match[2]);
        };
        assert.equal(clockOf(shown), wallOf(zone, second[1]).minute, `${label}: the editor's start "${shown}"`);
        const newEnd = wallOf(zone, second[2] + 15 * kMinute).minute;
        await setField(
          '.event-editor input[name="end-time"]',
          `${String(Math.floor(newEnd / 60)).padStart(2, '0')}:${String(newEnd % 60).padStart(2, '0')}`,
        );
        await click('.event-editor button.save-event');
        await waitFor('the editor to close', () => run("return document.querySelector('.event-editor') === null;"));
        const failure = await run("return document.querySelector('.editor-failure, .calendar-failure')?.textContent ?? null;");
        assert.equal(failure, null, label);
        const saved = (
          await invoke('events.range', {
            from: iso(c - 6 * 60 * kMinute),
            to: iso(c + 6 * 60 * kMinute),
            calendarIds: null,
          })
        ).find((each) => each.event.title === `Second ${day.date}`);
        assert.deepEqual(
          [saved.start, saved.end],
          [iso(second[1]), iso(second[2] + 15 * kMinute)],
          `${label}: the edited appointment`,
        );

        // The week: each in the day's column at its row (a card may sit a line or two lower under another one),
        // the all-day one in the day's all-day cell.
        await show('week', day.date);
        const week = await waitFor(`the week of ${label}`, () =>
          run(
            `const columns = [...document.querySelectorAll('.day-column')];
             const at = columns.findIndex((c) => Number(c.dataset.day) === arguments[0]);
             if (at < 0) return null;
             const top = columns[at].getBoundingClientRect().top;
             const chips = [...document.querySelectorAll('.day-column .event-chip')].map((chip) => ({
               title: chip.querySelector('.event-title').textContent,
               mine: columns[at].contains(chip),
               top: chip.getBoundingClientRect().top - top,
             }));
             const allDay = [...document.querySelectorAll('.all-day-cell')][at];
             return chips.length >= arguments[1] ? { chips, allDay: [...allDay.querySelectorAll('.event-title')].map((e) => e.textContent) } : null;`,
            [midnight, expected.length],
          ),
        );
        for (const want of expected) {
          const chip = week.chips.find((each) => each.title === want.title);
          assert.ok(
            chip?.mine && chip.top >= want.top - 1.5 && chip.top <= want.top + 2 * 17 + 1.5,
            `${label} week: ${want.title} at ${JSON.stringify(chip)}, expected ${want.top}`,
          );
        }
        assert.deepEqual(week.allDay, [`Holiday ${day.date}`], `${label} week`);

        // The month: those it shows in the day's cell, the rest counted there.
        await show('month', day.date);
        const month = await waitFor(`the month of ${label}`, () =>
          run(
            `const cell = document.querySelector('.month-cell[data-day="' + arguments[0] + '"]');
             const where = {};
             for (const chip of document.querySelectorAll('.month-cell .event-chip'))
               where[chip.querySelector('.event-title').textContent] = Number(chip.closest('.month-cell').dataset.day);
             const more = Number(/\\d+/.exec(cell?.querySelector('.month-more')?.textContent ?? '0')[0]);
             const here = cell ? cell.querySelectorAll('.event-chip').length : 0;
             return here + more >= arguments[1] ? { where, here, more } : null;`,
            [midnight, titles.length],
          ),
        );
        const shownTitles = titles.filter((title) => month.where[title] !== undefined);
        assert.equal(shownTitles.length + month.more, titles.length, `${label} month: ${JSON.stringify(month)}`);
        for (const title of shownTitles)
          assert.equal(wallOf(zone, month.where[title]).date, day.date, `${label} month: ${title}`);
        checked.push(label);
      }
    });
  }

  // The local day a week from now, a day of the coming week's view whatever today is.
  const dayAhead = (zone) => wallOf(zone, Date.now() + 7 * 24 * 60 * kMinute).date;

  // A crowded day at 900×600: 20 appointments over one another. The day and the week show those that fit, each
  // with its title readable, and a "+N more" for the rest, which lists them.
  if (part('crowded'))
    await withProgram(
      { TZ: 'Europe/Berlin' },
      async ({ run, click, save, show, shots }) => {
        const zone = 'Europe/Berlin';
        const date = dayAhead(zone);
        const nine = atWall(date, 9 * 60, offsetOf(zone, Date.now() + 7 * 24 * 60 * kMinute));
        const titles = Array.from({ length: 20 }, (_, n) => `Overlap ${n + 1}`);
        for (const [n, title] of titles.entries()) await save(title, nine + n * 5 * kMinute, nine + 120 * kMinute);
        for (const kind of ['day', 'week']) {
          const midnight = await show(kind, date);
          const seen = await waitFor(`the crowded ${kind}`, () =>
            run(
              `const column = document.querySelector('.day-column[data-day="' + arguments[0] + '"]');
           const chips = [...column.querySelectorAll('.event-chip')];
           const more = column.querySelector('.day-more');
           if (chips.length === 0 || more === null) return null;
           more.scrollIntoView({ block: 'center' });
           return {
             chips: chips.map((chip) => {
               const title = chip.querySelector('.event-title');
               const box = title.getBoundingClientRect();
               // The title's first line is drawn where nothing else lies over it.
               const at = document.elementFromPoint(box.left + 2, box.top + 6);
               return { title: title.textContent, cut: title.scrollWidth > title.clientWidth + 1, covered: !(at && chip.contains(at)) };
             }),
             more: more.textContent,
           };`,
              [midnight],
            ),
          );
          const hidden = Number(/\d+/.exec(seen.more)[0]);
          assert.equal(seen.more, `+${hidden} more`, kind);
          assert.equal(seen.chips.length + hidden, 20, `${kind}: ${JSON.stringify(seen)}`);
          assert.ok(seen.chips.length >= 2, `${kind}: ${JSON.stringify(seen)}`);
          for (const chip of seen.chips)
            assert.ok(!chip.covered, `${kind}: the title of ${chip.title} in view: ${JSON.stringify(seen)}`);
          if (kind === 'day')
            for (const chip of seen.chips) assert.ok(!chip.cut, `${kind}: ${chip.title} whole: ${JSON.stringify(seen)}`);
          await shots(`calendar-crowded-${kind}`);
          await click(`.day-column[data-day="${midnight}"] .day-more`);
          const listed = await waitFor('the list of the rest', () =>
            run(
              "const list = document.querySelector('.day-more-list'); return list ? [...list.querySelectorAll('.event-chip .event-title')].map((e) => e.textContent) : null;",
            ),
          );
          assert.deepEqual([...listed, ...seen.chips.map((chip) => chip.title)].sort(), [...titles].sort(), kind);
          if (kind === 'week') await shots('calendar-crowded-more');
          await click('.day-more-list .ui-dialog-cancel');
          await waitFor('the list closed', () => run("return document.querySelector('.day-more-list') === null;"));
        }
        checked.push('20 appointments over one another at 900×600, day and week');
      },
      { width: 900, height: 600 },
    );

  // An appointment begun above the hour the week opens at, and one whose title is one long word, in the week.
  if (part('chips'))
    await withProgram({ TZ: 'Europe/Berlin' }, async ({ run, save, show, shots }) => {
      const zone = 'Europe/Berlin';
      const date = dayAhead(zone);
      const offset = offsetOf(zone, Date.now() + 7 * 24 * 60 * kMinute);
      await save('Early shift', atWall(date, 5 * 60, offset), atWall(date, 9 * 60, offset));
      await save('Supercalifragilisticexpialidocious meeting', atWall(date, 13 * 60, offset), atWall(date, 15 * 60, offset));
      const midnight = await show('week', date);
      await run("document.querySelector('.calendar-scroll').dispatchEvent(new Event('scroll'));");
      const seen = await waitFor('the two in the week', () =>
        run(
          `const column = document.querySelector('.day-column[data-day="' + arguments[0] + '"]');
         const chips = [...column.querySelectorAll('.event-chip')];
         const of = (text) => chips.find((chip) => chip.querySelector('.event-title').textContent === text);
         const early = of('Early shift');
         const long = of('Supercalifragilisticexpialidocious meeting');
         if (!early || !long) return null;
         long.scrollIntoView({ block: 'center' });
         const title = early.querySelector('.event-title').getBoundingClientRect();
         const at = document.elementFromPoint(title.left + 4, title.top + title.height / 2);
         const word = long.querySelector('.event-word');
         const style = getComputedStyle(word);
         const rect = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right)]; };
         return {
           rects: [rect(long), rect(long.querySelector('.event-title')), rect(word)],
           earlyTitle: at !== null && early.contains(at),
           word: word.textContent, overflow: style.textOverflow, cut: word.scrollWidth > word.clientWidth,
           inside: word.getBoundingClientRect().right <= long.getBoundingClientRect().right + 0.5,
         };`,
          [midnight],
        ),
      );
      console.log(JSON.stringify(seen));
    assert.ok(seen.earlyTitle, `the title of one begun above the hours shown: ${JSON.stringify(seen)}`);
      assert.deepEqual(
        [seen.word, seen.overflow, seen.cut, seen.inside],
        ['Supercalifragilisticexpialidocious', 'ellipsis', true, true],
        JSON.stringify(seen),
      );
      await show('week', date);
      await run(`document.querySelector('.calendar-scroll').scrollTop = ${(7 - 0.25) * 40};`);
      await shots('calendar-chip-titles');
      checked.push('a title above the opening hour and a word wider than its chip, week at 1280×800');
    });

  // Large text: the title and the dates of the day, week and month stay whole at 150 % and 200 % (the page has no
  // zoom of its own: the system's text size is the one it follows).
  for (const scale of part('text') ? ['1.5', '2'] : []) {
    await withProgram({ TZ: 'Europe/Berlin', GDK_DPI_SCALE: scale }, async ({ run, show, shots }) => {
      const date = dayAhead('Europe/Berlin');
      for (const kind of ['day', 'week', 'month']) {
        await show(kind, date);
        const seen = await run(
          `const whole = (e) => e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1;
           const title = document.querySelector('.calendar-title');
           const dates = [...document.querySelectorAll('.day-heading, .weekday-heading, .month-cell .day-number')];
           return {
             title: title.textContent, titleWhole: whole(title), titleSize: parseFloat(getComputedStyle(title).fontSize),
             cut: dates.filter((e) => !whole(e) || [...e.querySelectorAll('*')].some((c) => c.offsetWidth > 0 && !whole(c))).map((e) => e.textContent),
             shown: dates.map((e) => e.innerText.replace(/\\s+/g, ' ')).slice(0, 7),
             buttons: [...document.querySelectorAll('.calendar-header button')].filter((b) => !whole(b)).map((b) => b.textContent),
           };`,
        );
        assert.ok(seen.titleWhole, `${kind} at ${scale}: the title "${seen.title}" whole`);
        assert.deepEqual(seen.cut, [], `${kind} at ${scale}: dates cut: ${JSON.stringify(seen)}`);
        assert.deepEqual(seen.buttons, [], `${kind} at ${scale}: buttons cut: ${JSON.stringify(seen)}`);
        console.log(`${kind} at ${scale}: "${seen.title}" (${seen.titleSize}px), ${seen.shown.join(' | ')}`);
        await shots(`calendar-text-${scale}-${kind}`);
      }
      checked.push(`text at ${Number(scale) * 100} % at 1280×800, day, week and month`);
    });
  }

  console.log(`checked: ${checked.join('; ')}`);
} finally {
  for (const dir of dataDirs) rmSync(dir, { recursive: true, force: true });
}
