import {afterEach, describe, expect, it} from 'vitest';

import type {EventInstance} from '../src/calendar/api';
import {formOf, lengthOf, timesOf} from '../src/calendar/actions';
import {
    crowded,
    hourRows,
    kHourHeight,
    overlapLayout,
    placeTimed,
    rowTime,
    shownColumns,
} from '../src/calendar/dayLayout';
import {onDay, utcText, viewRange} from '../src/dates';
import {inZone} from './zone';

const kMinute = 60_000;

function instance(start: number, end: number, id: string, allDay = false): EventInstance {
    return {
        event: {
            id,
            all_day: allDay,
            title: id,
            calendar_id: 'c',
            location: '',
            description: '',
            recurrence: null,
            reminders: [],
            attendees: [],
            meet: null,
        } as unknown as EventInstance['event'],
        start: utcText(new Date(start)),
        end: utcText(new Date(end)),
        recurrence_id: null,
    };
}

// The wall clock of an instant in a zone, from the zone's rules as Intl has them: its date and minute of the day.
function wallOf(zone: string, at: number): {date: string; minute: number} {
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
            .formatToParts(new Date(at))
            .map((part) => [part.type, part.value]),
    );
    return {date: `${parts.year}-${parts.month}-${parts.day}`, minute: Number(parts.hour) * 60 + Number(parts.minute)};
}

// The instant at which the zone's clock changes on a day (its offset before and after), found in quarter hours.
function changeOn(zone: string, date: string): {at: number; step: number} | null {
    const [y, m, d] = date.split('-').map(Number);
    const offset = (at: number) => {
        const wall = wallOf(zone, at);
        const [wy, wm, wd] = wall.date.split('-').map(Number);
        return (Date.UTC(wy, wm - 1, wd, 0, wall.minute) - at) / kMinute;
    };
    for (let at = Date.UTC(y, m - 1, d) - 15 * 60 * kMinute; at < Date.UTC(y, m - 1, d + 1, 15); at += 15 * kMinute) {
        const step = offset(at + 15 * kMinute) - offset(at);
        if (step !== 0 && wallOf(zone, at).date === date) return {at: at + 15 * kMinute, step};
    }
    return null;
}

// Days whose clock changes: forward and back, in the southern hemisphere, by half an hour (Lord Howe) and at a
// 45-minute offset (Chatham); and a day of a zone with a half-hour offset that never changes.
const kDays: Array<[zone: string, date: string, step: number]> = [
    ['Europe/Berlin', '2027-03-28', 60],
    ['Europe/Berlin', '2027-10-31', -60],
    ['America/New_York', '2027-03-14', 60],
    ['America/New_York', '2027-11-07', -60],
    ['Australia/Sydney', '2027-04-04', -60],
    ['Australia/Sydney', '2027-10-03', 60],
    ['Australia/Lord_Howe', '2027-04-04', -30],
    ['Australia/Lord_Howe', '2027-10-03', 30],
    ['Pacific/Chatham', '2027-04-04', -60],
    ['Pacific/Chatham', '2027-09-26', 60],
    ['Asia/Kolkata', '2027-03-28', 0],
];

let restore: (() => void) | null = null;
afterEach(() => {
    restore?.();
    restore = null;
});

describe.each(kDays)('%s on %s', (zone, date, step) => {
    const [y, m, d] = date.split('-').map(Number);
    const setUp = () => {
        restore = inZone(zone);
        const day = new Date(y, m - 1, d);
        const change = changeOn(zone, date);
        expect(change?.step ?? 0).toBe(step);
        // An instant of a wall-clock time of the day, read from the zone's rules rather than from the code under test.
        const at = (minute: number) => {
            for (let t = Date.UTC(y, m - 1, d) - 15 * 60 * kMinute; t < Date.UTC(y, m - 1, d + 1, 15); t += kMinute) {
                const wall = wallOf(zone, t);
                if (wall.date === date && wall.minute === minute) return t;
            }
            throw new Error(`${date} has no ${minute}`);
        };
        const c = change?.at ?? at(150);
        return {day, c, at};
    };

    it('places each appointment at the row its clock time names, as tall as it runs by the clock', () => {
        const {day, c, at} = setUp();
        const list = [
            instance(at(30), at(60), 'early'),
            // Begins before the change and ends after it (on a day that goes back: in the first pass of the repeated
            // hour and in the second).
            instance(c - 30 * kMinute, c + 30 * kMinute, 'across'),
            // In the hour after the change: the second pass of a repeated hour, or just after a skipped one.
            instance(c + 10 * kMinute, c + 25 * kMinute, 'second'),
            instance(at(600), at(660), 'morning'),
            instance(at(22 * 60), at(22 * 60 + 45), 'late'),
            // From the evening before to just after the change.
            instance(at(0) - 60 * kMinute, c + 5 * kMinute, 'night'),
        ];
        const placed = new Map(placeTimed(list, day).map((p) => [p.instance.event.id, p]));
        for (const each of list) {
            const start = new Date(each.start).getTime();
            const end = new Date(each.end).getTime();
            const from = wallOf(zone, start);
            const to = wallOf(zone, end);
            const top = from.date === date ? from.minute : 0;
            let bottom = to.date === date ? to.minute : 24 * 60;
            if (bottom <= top) bottom = top + (end - start) / kMinute;
            expect(placed.get(each.event.id), each.event.id).toMatchObject({top, height: Math.max(15, bottom - top)});
        }
        // 10:00 stands in the 10:00 row in pixels too, whatever the night did.
        const laid = overlapLayout(placeTimed([list[3]], day), null);
        expect(laid[0].top).toBe(10 * kHourHeight);
    });

    it('names its 24 rows by the hours they show and makes an appointment of a row at its clock time', () => {
        const {day} = setUp();
        const rows = hourRows(day);
        const names = rows.map((row) => rowTime(row.hour).getHours());
        expect(names).toEqual(Array.from({length: 24}, (_, hour) => hour));
        for (const row of rows) {
            const wall = wallOf(zone, row.at.getTime());
            // A row the clock skips starts where the clock goes on; every other row at its own hour.
            if (wall.minute !== row.hour * 60)
                expect(wallOf(zone, row.at.getTime() - 1).minute).toBeLessThan(row.hour * 60);
            else expect(wall.date).toBe(date);
        }
    });

    it('shows an all-day appointment on its day alone, in the day, week and month', () => {
        const {day} = setUp();
        const holiday = instance(Date.UTC(y, m - 1, d), Date.UTC(y, m - 1, d + 1), 'holiday', true);
        for (const kind of ['day', 'week', 'month'] as const) {
            const shown = viewRange(kind, day, 1).days.filter((each) => onDay([holiday], each).length > 0);
            expect(
                shown.map((each) => each.getDate()),
                kind,
            ).toEqual([d]);
        }
        // A timed appointment in the night of the change lies on this day only.
        const {c} = setUp();
        const night = instance(c - 5 * kMinute, c + 5 * kMinute, 'n');
        const days = viewRange('week', day, 1).days.filter((each) => onDay([night], each).length > 0);
        expect(days.map((each) => each.getDate())).toEqual([d]);
    });

    it('shows the clock times in the editor and keeps the instants of the fields left as they were', () => {
        const {c} = setUp();
        const second = instance(c + 10 * kMinute, c + 25 * kMinute, 'second');
        const form = formOf(second);
        const wall = wallOf(zone, c + 10 * kMinute);
        expect(form.startDate).toBe(wall.date);
        expect(form.startTime).toBe(
            `${String(Math.floor(wall.minute / 60)).padStart(2, '0')}:${String(wall.minute % 60).padStart(2, '0')}`,
        );
        expect(timesOf(form, second)).toEqual({start: second.start, end: second.end});
        expect(lengthOf(form, second)?.ms).toBe(15 * kMinute);
        // Only its end moved on by a quarter of an hour: the start stays the instant it was.
        const end = wallOf(zone, c + 40 * kMinute);
        const later = {
            ...form,
            endDate: end.date,
            endTime: `${String(Math.floor(end.minute / 60)).padStart(2, '0')}:${String(end.minute % 60).padStart(2, '0')}`,
        };
        expect(timesOf(later, second)).toEqual({start: second.start, end: utcText(new Date(c + 40 * kMinute))});
    });
});

describe('a crowded stretch of a day', () => {
    it('shows as many columns as fit and one "+N more" standing for the rest', () => {
        restore = inZone('Europe/Berlin');
        const day = new Date(2027, 2, 10);
        const start = new Date(2027, 2, 10, 9).getTime();
        const list = Array.from({length: 20}, (_, n) =>
            instance(start + n * 5 * kMinute, start + 120 * kMinute, `o${n}`),
        );
        const placed = placeTimed(list, day);
        // 20 columns of one cluster in a column 400 pixels wide: three appointments and "+17 more".
        expect(shownColumns(400)).toBe(3);
        const cut = crowded(placed, 400);
        const events = cut.filter((each) => each.instance.kind === 'event');
        const more = cut.filter((each) => each.instance.kind === 'more');
        expect(events).toHaveLength(2);
        expect(more).toHaveLength(1);
        const rest = more[0].instance.kind === 'more' ? more[0].instance.instances : [];
        expect(rest).toHaveLength(18);
        expect(
            new Set([
                ...events.map((e) => (e.instance.kind === 'event' ? e.instance.instance.event.id : '')),
                ...rest.map((e) => e.event.id),
            ]).size,
        ).toBe(20);
        // Standing at the first of those it leaves out, in the last column shown.
        expect(more[0]).toMatchObject({top: 9 * 60 + 10, column: 2, columns: 3});
        // A stretch that fits is left whole, also without a measured width.
        expect(crowded(placeTimed(list.slice(0, 3), day), 400)).toHaveLength(3);
        expect(crowded(placed, null)).toHaveLength(20);
    });
});
