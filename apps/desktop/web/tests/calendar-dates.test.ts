import {afterAll, describe, expect, it} from 'vitest';

import type {EventInstance} from '../src/calendar/api';
import {firstDayOfWeek, fromInputs, onDay, spanOf, stepAnchor, utcText, viewRange} from '../src/dates';
import {placeTimed} from '../src/calendar/dayLayout';
import {inZone} from './zone';

// Summer time begins in this zone on 29 March 2026 and ends on 25 October 2026.
const restoreZone = inZone('Europe/Amsterdam');
afterAll(restoreZone);

function instance(start: string, end: string, allDay = false, id = '1'): EventInstance {
    return {
        event: {id, all_day: allDay} as EventInstance['event'],
        start,
        end,
        recurrence_id: null,
    };
}

describe('first day of the week', () => {
    it.each([
        ['en-US', 0],
        ['en-GB', 1],
        ['de-DE', 1],
        ['nl', 1],
        ['pt-BR', 0],
        ['ar-EG', 6],
        ['not a locale', 1],
    ])('%s starts on day %i', (locale, day) => {
        expect(firstDayOfWeek(locale)).toBe(day);
    });
});

describe('view ranges', () => {
    it('covers a month with whole weeks that begin on the first day of the week', () => {
        // February 2026 begins on a Sunday and ends on a Saturday.
        const sunday = viewRange('month', new Date(2026, 1, 14), 0);
        expect(sunday.days).toHaveLength(28);
        expect(sunday.from).toEqual(new Date(2026, 1, 1));
        const monday = viewRange('month', new Date(2026, 1, 14), 1);
        expect(monday.from).toEqual(new Date(2026, 0, 26));
        expect(monday.to).toEqual(new Date(2026, 2, 2));
        expect(monday.days).toHaveLength(35);
        for (const day of monday.days.filter((_, index) => index % 7 === 0)) expect(day.getDay()).toBe(1);
    });

    it('keeps midnights across the change to summer time', () => {
        const week = viewRange('week', new Date(2026, 2, 29, 15), 1);
        expect(week.days.map((day) => [day.getDate(), day.getHours()])).toEqual([
            [23, 0],
            [24, 0],
            [25, 0],
            [26, 0],
            [27, 0],
            [28, 0],
            [29, 0],
        ]);
        expect(week.to).toEqual(new Date(2026, 2, 30));
        expect(utcText(week.to)).toBe('2026-03-29T22:00:00Z');
        expect(viewRange('day', new Date(2026, 2, 29, 15), 1).to).toEqual(new Date(2026, 2, 30));
    });

    it('steps a month view from the last day of a long month to the next month', () => {
        expect(stepAnchor('month', new Date(2026, 0, 31), 1)).toEqual(new Date(2026, 1, 1));
        expect(stepAnchor('week', new Date(2026, 9, 22), 1)).toEqual(new Date(2026, 9, 29));
    });
});

describe('occurrences on days', () => {
    it('shows an all-day appointment on its own calendar day in any zone', () => {
        const holiday = instance('2026-05-01T00:00:00Z', '2026-05-02T00:00:00Z', true);
        expect(spanOf(holiday).start).toEqual(new Date(2026, 4, 1));
        expect(onDay([holiday], new Date(2026, 4, 1))).toHaveLength(1);
        expect(onDay([holiday], new Date(2026, 4, 2))).toHaveLength(0);
        expect(onDay([holiday], new Date(2026, 3, 30))).toHaveLength(0);
    });

    it('counts an appointment on every day it touches and one of no length on its start day', () => {
        const night = instance('2026-05-01T20:00:00Z', '2026-05-02T06:00:00Z');
        expect(onDay([night], new Date(2026, 4, 1))).toHaveLength(1);
        expect(onDay([night], new Date(2026, 4, 2))).toHaveLength(1);
        const endsAtMidnight = instance('2026-05-01T20:00:00Z', '2026-05-01T22:00:00Z');
        expect(onDay([endsAtMidnight], new Date(2026, 4, 2))).toHaveLength(0);
        const instant = instance('2026-05-01T22:00:00Z', '2026-05-01T22:00:00Z');
        expect(onDay([instant], new Date(2026, 4, 2))).toHaveLength(1);
        expect(onDay([instant], new Date(2026, 4, 1))).toHaveLength(0);
    });

    it('places overlapping appointments side by side and the next free one full width', () => {
        const day = new Date(2026, 4, 4);
        const placed = placeTimed(
            [
                instance('2026-05-04T07:00:00Z', '2026-05-04T09:00:00Z', false, 'a'),
                instance('2026-05-04T07:30:00Z', '2026-05-04T08:00:00Z', false, 'b'),
                instance('2026-05-04T08:00:00Z', '2026-05-04T08:30:00Z', false, 'c'),
                instance('2026-05-04T10:00:00Z', '2026-05-04T11:00:00Z', false, 'd'),
                instance('2026-05-03T20:00:00Z', '2026-05-04T01:00:00Z', false, 'e'),
            ],
            day,
        );
        const by = new Map(placed.map((p) => [p.instance.event.id, p]));
        expect(by.get('e')).toMatchObject({top: 0, height: 180, column: 0, columns: 1});
        expect(by.get('a')).toMatchObject({top: 540, height: 120, column: 0, columns: 2});
        expect(by.get('b')).toMatchObject({column: 1, columns: 2});
        // b has ended when c begins, so c takes b's column.
        expect(by.get('c')).toMatchObject({column: 1, columns: 2});
        expect(by.get('d')).toMatchObject({column: 0, columns: 1});
    });
});

describe('form times', () => {
    it.each([
        ['2026-02-28', '09:30', new Date(2026, 1, 28, 9, 30)],
        ['2028-02-29', '00:00', new Date(2028, 1, 29)],
        ['2026-02-29', '09:30', null],
        ['2026-13-01', '09:30', null],
        ['2026-02-28', '24:00', null],
        ['', '09:30', null],
        ['2026-02-28', '', null],
    ])('%s %s', (date, time, expected) => {
        expect(fromInputs(date, time)).toEqual(expected);
    });
});
