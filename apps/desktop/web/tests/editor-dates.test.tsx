import {act, useState} from 'react';
import {afterAll, afterEach, beforeAll, describe, expect, it, vi} from 'vitest';

import {CalendarView} from '../src/calendar/CalendarView';
import {TasksView} from '../src/tasks/TasksView';
import {parseDateField, parseTimeField, type Formatting} from '../src/regional';
import {dateFieldFormat, regionalFor, timeFieldFormat} from '../src/formatting';
import {DateTimeField} from '../src/ui';
import {commandBridge} from './commandFake';
import {click, enter, fire, mount, type Mounted} from './mount';
import {inZone} from './zone';
import {setRegional} from './regional';

const restoreZone = inZone('Europe/Amsterdam');
beforeAll(() => {
    vi.useFakeTimers({toFake: ['Date']});
    // Thursday 14 May 2026.
    vi.setSystemTime(new Date(2026, 4, 14, 12, 0));
});
afterAll(() => {
    vi.useRealTimers();
    restoreZone();
});

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const kRevision = Array.from({length: 32}, () => 7);
const kRemote = {account_id: '1', remote_id: 'r', remote_rev: null};
const calendarBackEnd = () => ({
    'settings.get': () => ({'appearance.language': 'system'}),
    'accounts.list': () => [{id: '1', kind: 'Local', display_name: 'Local Folders', capabilities: {calendar: true}}],
    'calendars.list': () => [
        {
            calendar: {
                id: '3',
                account_id: '1',
                name: 'Calendar',
                colour: '#0E78E1',
                remote: kRemote,
                sync_token: null,
                is_default: true,
                can_write: true,
                is_shared: false,
                owner: null,
            },
            is_visible: true,
            display_colour: '#0E78E1',
        },
    ],
    'events.range': () => [],
    'events.get': () => null,
    'events.upsert': (args: Record<string, unknown>) => ({event: args.event, revision: kRevision}),
});

const field = (name: string) => document.querySelector<HTMLInputElement>(`input[name="${name}"]`);

// Each regional record: how the editor shows 14 May 2026 13:00, and how the user types 30 Dec 2026 14:30–15:00.
const kRegions = [
    {
        record: {locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'},
        shown: ['14/05/2026', '13:00'],
        typed: ['30/12/2026', '14:30', '30/12/2026', '15:00'],
        shownAfter: ['30/12/2026', '14:30'],
    },
    {
        record: {locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'},
        shown: ['5/14/2026', /^1:00\sPM$/],
        typed: ['12/30/2026', '2:30 pm', '12/30/26', '3 PM'],
        shownAfter: ['12/30/2026', /^2:30\sPM$/],
    },
    {
        record: {locale: 'de-DE', hourCycle: 'h23', datePattern: 'dd.MM.yy'},
        shown: ['14.05.26', '13:00'],
        typed: ['30.12.26', '14.30', '30.12.2026', '1500'],
        shownAfter: ['30.12.26', '14:30'],
    },
];

describe("the editors' date and time fields", () => {
    it.each(kRegions)(
        'show and take dates and times as $record.locale writes them',
        async ({record, shown, typed, shownAfter}) => {
            setRegional(record);
            const {bridge, calls} = commandBridge(calendarBackEnd());
            mounted = await mount(<CalendarView bridge={bridge} />);
            await click(document.querySelector('.new-event'));
            expect(field('start-date')?.value).toBe(shown[0]);
            expect(field('start-time')?.value).toMatch(shown[1]);
            expect(field('start-date')?.type).toBe('text');

            await enter(field('title'), 'Dentist');
            const names = ['start-date', 'start-time', 'end-date', 'end-time'];
            for (const [index, name] of names.entries()) await enter(field(name), typed[index]);
            for (const name of names) expect(field(name)?.getAttribute('aria-invalid')).toBeNull();
            // Leaving a field writes what was typed in the regional form.
            await fire(field('start-time'), 'focusout');
            expect(field('start-date')?.value).toBe(typed[0]);
            expect(field('start-time')?.value).toMatch(shownAfter[1]);
            await fire(field('end-date'), 'focusout');
            expect(field('end-date')?.value).toBe(shownAfter[0]);

            await click(document.querySelector('.save-event'));
            expect(calls.find((call) => call.cmd === 'events.upsert')?.args.event).toMatchObject({
                title: 'Dentist',
                start: '2026-12-30T13:30:00Z',
                end: '2026-12-30T14:00:00Z',
            });
        },
    );

    it('move the end along with a new start, keeping the length', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'});
        const {bridge, calls} = commandBridge(calendarBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        await click(document.querySelector('.new-event'));
        await enter(field('title'), 'Dentist');
        // Two and a half hours long, then moved by its start date and its start time.
        await enter(field('end-time'), '15:30');
        await enter(field('start-date'), '29/12/2026');
        expect([field('end-date')?.value, field('end-time')?.value]).toEqual(['29/12/2026', '15:30']);
        // A start typed halfway reads as no time and leaves the end; the whole one moves it.
        await enter(field('start-time'), '23:6');
        expect([field('end-date')?.value, field('end-time')?.value]).toEqual(['29/12/2026', '15:30']);
        await enter(field('start-time'), '23:00');
        expect(field('end-date')?.value).toBe('30/12/2026');
        expect(field('end-time')?.value).toMatch(/^0?1:30$/);
        await click(document.querySelector('.save-event'));
        expect(calls.find((call) => call.cmd === 'events.upsert')?.args.event).toMatchObject({
            start: '2026-12-29T22:00:00Z',
            end: '2026-12-30T00:30:00Z',
        });
    });

    // A user quicker than the page's next frame: each field is changed straight after the one before, with no
    // pause for the page to draw in between, as a fast typist or a script does.
    it.each([
        {
            what: 'an end typed as the field showed it before the start moved it',
            typed: [
                ['start-time', '05:00'],
                ['end-time', '14:00'],
            ],
            saved: ['2026-05-14T03:00:00Z', '2026-05-14T12:00:00Z'],
        },
        {
            what: 'an end day typed as the field showed it before the start day moved it',
            typed: [
                ['start-date', '13/05/2026'],
                ['end-date', '14/05/2026'],
            ],
            saved: ['2026-05-13T11:00:00Z', '2026-05-14T12:00:00Z'],
        },
        {
            what: 'every field of both ends, one after the other',
            typed: [
                ['start-date', '15/05/2026'],
                ['start-time', '05:00'],
                ['end-date', '15/05/2026'],
                ['end-time', '14:00'],
            ],
            saved: ['2026-05-15T03:00:00Z', '2026-05-15T12:00:00Z'],
        },
    ])('save what the fields show after $what without a pause', async ({typed, saved}) => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'});
        const {bridge, calls} = commandBridge(calendarBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        // 13:00–14:00 today.
        await click(document.querySelector('.new-event'));
        await enter(field('title'), 'Early start');
        await asThePageRuns(async () => typeInARow(typed.map(([name, value]) => [field(name), value])));
        const shown = ['start-date', 'start-time', 'end-date', 'end-time'].map((name) => field(name)?.value);
        await click(document.querySelector('.save-event'));
        const event = calls.find((call) => call.cmd === 'events.upsert')?.args.event as {start: string; end: string};
        expect([event.start, event.end]).toEqual(saved);
        // What the fields showed is what was saved.
        const [startDate, startTime, endDate, endTime] = shown.map(String);
        const local = (date: string, time: string) => {
            const [day, month, year] = date.split('/').map(Number);
            const [hours, minutes] = time.split(':').map(Number);
            return new Date(year, month - 1, day, hours, minutes).toISOString().replace('.000Z', 'Z');
        };
        expect([local(startDate, startTime), local(endDate, endTime)]).toEqual(saved);
    });

    it('keep the days of an all-day appointment when its first day moves, and refuse an end before it', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'});
        const {bridge, calls} = commandBridge(calendarBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        await click(document.querySelector('.new-event'));
        await enter(field('title'), 'Trip');
        await click(document.querySelector('input[name="all-day"]'));
        await enter(field('end-date'), '16/05/2026');
        await enter(field('start-date'), '30/05/2026');
        expect(field('end-date')?.value).toBe('01/06/2026');
        await enter(field('end-date'), '29/05/2026');
        await click(document.querySelector('.save-event'));
        expect(calls.some((call) => call.cmd === 'events.upsert')).toBe(false);
        expect(document.querySelector('.editor-failure')?.textContent).toBe('Choose an end after the start.');
    });

    it('word each reminder choice by its count', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'});
        const {bridge} = commandBridge(calendarBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        await click(document.querySelector('.new-event'));
        expect([...document.querySelectorAll('select[name="reminder"] option')].map((o) => o.textContent)).toEqual([
            'None',
            'At the start',
            '5 minutes before',
            '15 minutes before',
            '30 minutes before',
            '1 hour before',
            '2 hours before',
            '1 day before',
        ]);
    });

    it('refuses a date in the other order and saves nothing', async () => {
        setRegional({locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'});
        const {bridge, calls} = commandBridge(calendarBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        await click(document.querySelector('.new-event'));
        await enter(field('title'), 'Dentist');
        await enter(field('start-date'), '30/12/2026');
        expect(field('start-date')?.getAttribute('aria-invalid')).toBe('true');
        await fire(field('start-date'), 'focusout');
        expect(field('start-date')?.value).toBe('30/12/2026');
        await click(document.querySelector('.save-event'));
        expect(calls.some((call) => call.cmd === 'events.upsert')).toBe(false);
        expect(document.querySelector('.event-editor [role="alert"]')).not.toBeNull();
    });

    it('follows a change of the regional format while the editor is open', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'});
        const {bridge} = commandBridge(calendarBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        await click(document.querySelector('.new-event'));
        await act(async () => setRegional({locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'}));
        await fire(window.document.body, 'noop');
        expect(field('start-date')?.value).toBe('5/14/2026');
        expect(field('start-time')?.value).toMatch(/^1:00\sPM$/);
    });

    it("take a task's due day and time in the regional order", async () => {
        setRegional({locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'});
        const {bridge, calls} = commandBridge({
            'settings.get': () => ({'appearance.language': 'system'}),
            'tasklists.list': () => [
                {id: '2', account_id: '1', remote: kRemote, name: 'My tasks', colour: '#367ac4', can_write: true},
            ],
            'tasks.list': () => [],
            'tasks.upsert': () => ({}),
        });
        mounted = await mount(<TasksView bridge={bridge} />);
        await click(mounted.container.querySelector('.new-task'));
        await enter(field('title'), 'Pay rent');
        await enter(field('due-date'), '6/1/2026');
        await enter(field('due-time'), '5:05 PM');
        await click(document.querySelector('.save-task'));
        expect(calls.find((call) => call.cmd === 'tasks.upsert')?.args.draft).toMatchObject({
            title: 'Pay rent',
            due: {Instant: '2026-06-01T15:05:00Z'},
        });
    });
});

// Runs input as the page meets it outside tests, rendering when React schedules it rather than at once after
// each event, then lets the page settle.
async function asThePageRuns(input: () => Promise<void>): Promise<void> {
    const environment = globalThis as unknown as {IS_REACT_ACT_ENVIRONMENT: boolean};
    environment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
        await input();
        await new Promise((resolve) => setTimeout(resolve, 20));
    } finally {
        environment.IS_REACT_ACT_ENVIRONMENT = true;
    }
}

// Fields changed in a row with no pause for the page to draw in between.
function typeInARow(fields: [HTMLInputElement | null, string][]): void {
    for (const [input, value] of fields) {
        if (input === null) throw new Error('no field');
        Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value')?.set?.call(input, value);
        input.dispatchEvent(new Event('input', {bubbles: true}));
    }
}

describe('a date and time field given a moment from outside', () => {
    it('takes a time typed straight after as a change of that moment', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'});
        const reported: (string | null)[] = [];
        function Moment() {
            const [value, setValue] = useState('2026-05-14T09:00');
            const regional = regionalFor(undefined);
            return (
                <>
                    <button className="next-week" onClick={() => setValue('2026-05-21T17:00')} />
                    <DateTimeField
                        name="from"
                        value={value}
                        dateFormat={dateFieldFormat(regional)}
                        timeFormat={timeFieldFormat(regional)}
                        timeLabel="Start time"
                        pickerLabel="Choose a date"
                        onChange={(next) => {
                            reported.push(next);
                            if (next !== null) setValue(next);
                        }}
                    />
                </>
            );
        }
        mounted = await mount(<Moment />);
        const timeShown = field('from-time')?.value ?? '';
        await asThePageRuns(async () => {
            // The click's change is drawn at the end of its turn, the field's own follow-up after it.
            document.querySelector<HTMLButtonElement>('.next-week')?.click();
            await Promise.resolve();
            // The time as the field showed it before the moment moved: typed back, it is a change again.
            typeInARow([[field('from-time'), timeShown]]);
        });
        expect(reported).toEqual(['2026-05-21T09:00']);
        expect([field('from-date')?.value, field('from-time')?.value]).toEqual(['21/05/2026', timeShown]);
    });
});

describe('reading typed dates and times', () => {
    const gb: Formatting = {locale: 'en-GB', hourCycle: 'h23', datePattern: undefined};
    const us: Formatting = {locale: 'en-US', hourCycle: 'h12', datePattern: undefined};
    const now = new Date(2026, 4, 14);
    it.each([
        [gb, '1/2/2026', '2026-02-01'],
        [us, '1/2/2026', '2026-01-02'],
        [us, '2026-01-02', '2026-01-02'],
        [gb, '31/2/2026', null],
        [gb, '29/2/2028', '2028-02-29'],
        [gb, '1/2/80', '1980-02-01'],
        [gb, '1/2/30', '2030-02-01'],
        [gb, '1/2', null],
        [gb, 'tomorrow', null],
    ])('%# reads %s', (formatting, text, value) => {
        expect(parseDateField(text, formatting, now)).toBe(value);
    });
    it.each([
        ['14:30', '14:30'],
        ['9', '09:00'],
        ['12 am', '00:00'],
        ['12:15 PM', '12:15'],
        ['13 pm', null],
        ['24:00', null],
        ['9:60', null],
    ])('reads the time %s', (text, value) => {
        expect(parseTimeField(text, us)).toBe(value);
    });
});
