import {act} from 'react';
import {afterAll, afterEach, beforeAll, describe, expect, it, vi} from 'vitest';

import type {Event, EventInstance} from '../src/calendar/api';
import {CalendarView} from '../src/calendar/CalendarView';
import {overlapLayout} from '../src/calendar/dayLayout';
import {commandBridge, type Handler} from './commandFake';
import {click, enter, fire, mount, settle, type Mounted} from './mount';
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

const kRevision = Array.from({length: 32}, () => 7);
const kSeries: Event = {
    id: '7',
    calendar_id: '3',
    remote: {account_id: '1', remote_id: '7', remote_rev: null},
    uid: 'series@example.test',
    ical_blob_ref: kRevision,
    title: 'Stand-up',
    description: '',
    location: '',
    start: '2026-05-06T07:00:00Z',
    end: '2026-05-06T07:30:00Z',
    all_day: false,
    tz: 'Europe/Amsterdam',
    recurrence: {rrule: 'FREQ=WEEKLY;INTERVAL=1;BYDAY=WE', rdates: [], exdates: []},
    recurrence_id: null,
    master_id: null,
    organizer: null,
    attendees: [],
    my_partstat: null,
    reminders: [],
    status: 'Confirmed',
    transparency: 'Busy',
    meet: null,
    attachments: [],
    etag: null,
};
const kOccurrence: EventInstance = {
    event: {...kSeries, start: '2026-05-13T07:00:00Z', end: '2026-05-13T07:30:00Z', recurrence_id: '20260513T090000'},
    start: '2026-05-13T07:00:00Z',
    end: '2026-05-13T07:30:00Z',
    recurrence_id: '20260513T090000',
};
const kCalendar = {
    calendar: {
        id: '3',
        account_id: '1',
        name: 'Calendar',
        colour: '#0E78E1',
        remote: {account_id: '1', remote_id: 'c', remote_rev: null},
        sync_token: null,
        is_default: true,
        can_write: true,
        is_shared: false,
        owner: null,
    },
    is_visible: true,
    display_colour: '#0E78E1',
};

function readOnlyBackEnd(): Record<string, Handler> {
    return {
        'settings.get': () => ({'appearance.language': 'system'}),
        'calendars.list': () => [kCalendar],
        'accounts.list': () => [{id: '1', kind: 'Local', capabilities: {calendar: true}}],
        'events.range': () => [kOccurrence],
    };
}

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const text = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent);

describe('the calendar view', () => {
    it('lays out the week and its times by the regional settings and follows their changes', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd.MM.yyyy'});
        const {bridge, calls} = commandBridge(readOnlyBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        const headings = text('.day-heading');
        expect(headings[0]).toBe('Mon 11.05.2026');
        expect(headings[6]).toBe('Sun 17.05.2026');
        expect(text('.event-chip .event-time')).toEqual(['9:00']);
        expect(calls.find((call) => call.cmd === 'events.range')?.args).toEqual({
            from: '2026-05-10T22:00:00Z',
            to: '2026-05-17T22:00:00Z',
            calendarIds: null,
        });

        await act(async () => setRegional({locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'}));
        await fire(window.document.body, 'noop');
        expect(text('.day-heading')[0]).toBe('Sun 5/10/2026');
        expect(text('.event-chip .event-time')[0]).toMatch(/^9:00\sAM$/);
    });

    it('falls back to a usable locale when the system names none', async () => {
        setRegional({locale: null, hourCycle: null, datePattern: null});
        const language = vi.spyOn(navigator, 'language', 'get').mockReturnValue('C');
        try {
            const {bridge} = commandBridge(readOnlyBackEnd());
            mounted = await mount(<CalendarView bridge={bridge} />);
            expect(text('.day-heading')[0]).toBe('Mon 11/05/2026');
        } finally {
            language.mockRestore();
        }
    });

    it('shows no editing controls while the commands that change appointments are not served', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const {bridge} = commandBridge(readOnlyBackEnd());
        mounted = await mount(<CalendarView bridge={bridge} />);
        expect(document.querySelector('.new-event')).toBeNull();
        expect(document.querySelector('.calendar-list input')).toBeNull();
        expect(document.querySelector('.event-chip')?.getAttribute('draggable')).toBe('false');
    });

    it('moves one occurrence dropped on another hour after asking whether the series moves too', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const {bridge, calls} = commandBridge({
            ...readOnlyBackEnd(),
            'events.get': () => ({event: kSeries, revision: kRevision}),
            'events.upsert': (args) => ({event: args.event, revision: kRevision}),
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        const chip = document.querySelector('.event-chip');
        expect(chip?.getAttribute('draggable')).toBe('true');
        const slot = document.querySelector(`.hour-slot[data-slot="${new Date(2026, 4, 14, 11).getTime()}"]`);
        await fire(chip, 'dragstart');
        await fire(slot, 'dragover');
        await fire(slot, 'drop');
        expect(calls.some((call) => call.cmd === 'events.upsert')).toBe(false);
        // The question is the design system's dialog: it takes the focus, and Escape closes it with nothing moved.
        const dialog = document.querySelector('.scope-choice');
        expect(dialog?.getAttribute('role')).toBe('dialog');
        expect(dialog?.contains(document.activeElement)).toBe(true);
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        });
        expect(document.querySelector('.scope-choice')).toBeNull();
        expect(calls.some((call) => call.cmd === 'events.upsert')).toBe(false);
        await fire(chip, 'dragstart');
        await fire(slot, 'dragover');
        await fire(slot, 'drop');
        await click(document.querySelector('.scope-occurrence'));
        const upsert = calls.find((call) => call.cmd === 'events.upsert');
        expect(upsert?.args.event).toMatchObject({
            id: '7',
            expected_revision: kRevision,
            recurrence_id: '20260513T090000',
            start: '2026-05-14T09:00:00Z',
            end: '2026-05-14T09:30:00Z',
        });
        expect(document.querySelector('.scope-choice')).toBeNull();
    });

    it('keeps the time of day of an appointment dropped on a day of the month', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const single = {
            ...kOccurrence,
            recurrence_id: null,
            event: {...kOccurrence.event, recurrence: null, recurrence_id: null},
        };
        const {bridge, calls} = commandBridge({
            ...readOnlyBackEnd(),
            'events.range': () => [single],
            'events.get': () => ({event: single.event, revision: kRevision}),
            'events.upsert': (args) => ({event: args.event, revision: kRevision}),
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        await click(document.querySelector('.view-month'));
        expect(calls.filter((call) => call.cmd === 'events.range').at(-1)?.args).toEqual({
            from: '2026-04-26T22:00:00Z',
            to: '2026-05-31T22:00:00Z',
            calendarIds: null,
        });
        await fire(document.querySelector('.month-cell .event-chip'), 'dragstart');
        await fire(document.querySelector(`.month-cell[data-day="${new Date(2026, 4, 20).getTime()}"]`), 'drop');
        expect(calls.find((call) => call.cmd === 'events.upsert')?.args.event).toMatchObject({
            recurrence_id: null,
            start: '2026-05-20T07:00:00Z',
            end: '2026-05-20T07:30:00Z',
        });
    });

    it("shows the back end's refusal of a move and changes nothing", async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const single = {
            ...kOccurrence,
            recurrence_id: null,
            event: {...kOccurrence.event, recurrence: null, recurrence_id: null},
        };
        const {bridge} = commandBridge({
            ...readOnlyBackEnd(),
            'events.range': () => [single],
            'events.get': () => ({event: single.event, revision: kRevision}),
            'events.upsert': () => {
                throw {
                    code: 'Conflict',
                    message: 'Event changed in another editor; reload before saving',
                    retryable: false,
                };
            },
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        await fire(document.querySelector('.event-chip'), 'dragstart');
        await fire(document.querySelector('.hour-slot'), 'drop');
        expect(document.querySelector('.scope-choice')).toBeNull();
        expect(text('.calendar-failure')).toEqual(['Event changed in another editor; reload before saving']);
    });

    it("answers an invitation from the appointment and shows no answer buttons for the organizer's own", async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const invited = {
            ...kOccurrence,
            recurrence_id: null,
            event: {
                ...kOccurrence.event,
                recurrence: null,
                recurrence_id: null,
                my_partstat: 'NeedsAction' as const,
                organizer: {name: 'Bo', email: 'bo@example.test'},
            },
        };
        const {bridge, calls} = commandBridge({
            ...readOnlyBackEnd(),
            'events.range': () => [invited],
            'events.respond': () => null,
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        // The appointment opens in the design system's dialog, which has the focus and closes on Escape.
        await click(document.querySelector('.event-chip'));
        expect(document.querySelector('.event-editor')?.getAttribute('role')).toBe('dialog');
        expect(document.querySelector('.event-editor')?.contains(document.activeElement)).toBe(true);
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        });
        expect(document.querySelector('.event-editor')).toBeNull();
        await click(document.querySelector('.event-chip'));
        expect(document.querySelector('.organizer')?.textContent).toBe('Organizer: Bo');
        await click(document.querySelector('.respond-tentative'));
        expect(calls.filter((call) => call.cmd === 'events.respond').map((call) => call.args)).toEqual([
            {id: '7', partstat: 'Tentative', comment: null},
        ]);
        expect(document.querySelector('.event-editor')).toBeNull();
    });

    it('lists due reminders of appointments and tasks by time, and snoozes or dismisses them', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd.MM.yyyy'});
        const key = (c: string) => c.repeat(64);
        let due = [
            {
                key: key('a'),
                event_id: '7',
                calendar_id: '3',
                title: 'Stand-up',
                start: '2026-05-14T10:15:00Z',
                trigger: '2026-05-14T10:05:00Z',
                minutes_before: 10,
                meeting_url: null,
            },
        ];
        const {bridge, calls} = commandBridge({
            ...readOnlyBackEnd(),
            'events.reminders_due': () => due,
            'events.reminder_snooze': () => null,
            'events.reminder_dismiss': () => {
                due = [];
                return null;
            },
            'tasks.reminders_due': () => [
                {key: key('b'), task_id: '21', list_id: '2', title: 'Report', due: '2026-05-14T09:00:00Z'},
            ],
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        expect(text('.reminders .reminder-title')).toEqual(['Report', 'Stand-up']);
        expect(text('.reminders .reminder-at')).toEqual(['14.05.2026 11:00', '14.05.2026 12:15']);
        // The task reminders' snooze and dismiss are not served here: no buttons for them.
        expect(mounted.container.querySelectorAll('.reminders li')[0].querySelector('button')).toBeNull();
        const standUp = mounted.container.querySelectorAll('.reminders li')[1];
        await click(standUp.querySelector('.snooze'));
        await click(standUp.querySelector('.dismiss'));
        expect(
            calls.filter((call) => call.cmd.startsWith('events.reminder_')).map((call) => [call.cmd, call.args]),
        ).toEqual([
            ['events.reminder_snooze', {key: key('a'), minutes: 5}],
            ['events.reminder_dismiss', {key: key('a')}],
        ]);
        expect(text('.reminders .reminder-title')).toEqual(['Report']);
    });

    it('lists calendars by account, says why one is read only, and names each choice of a new appointment by its account', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const row = (id: string, account: string, name: string, canWrite = true) => ({
            ...kCalendar,
            calendar: {...kCalendar.calendar, id, account_id: account, name, is_default: false, can_write: canWrite},
        });
        const {bridge} = commandBridge({
            ...readOnlyBackEnd(),
            'calendars.list': () => [
                row('3', '1', 'Home'),
                row('4', '1', 'Read only', false),
                row('5', '2', 'Radicale'),
                row('6', '3', 'Exchange'),
                row('7', '4', 'Gmail'),
                row('8', '5', 'Graph'),
                row('9', '6', 'IMAP'),
            ],
            'accounts.list': () =>
                [
                    ['1', 'Local', 'Local Folders'],
                    ['2', 'CalDav', 'Radicale'],
                    ['3', 'ExchangeEws', 'Work'],
                    ['4', 'Gmail', 'Ann'],
                    ['5', 'MicrosoftGraph', 'Contoso'],
                    ['6', 'Imap', 'Home mail'],
                ].map(([id, kind, name]) => ({id, kind, display_name: name, capabilities: {calendar: true}})),
            'events.range': () => [{...kOccurrence, event: {...kOccurrence.event, calendar_id: '5'}}],
            'events.get': () => null,
            'events.upsert': (args) => ({event: args.event, revision: kRevision}),
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        expect(text('.calendar-list-account')).toEqual([
            'Local Folders',
            'Radicale',
            'Work',
            'Ann',
            'Contoso',
            'Home mail',
        ]);
        const items = [...document.querySelectorAll('.calendar-list li[data-calendar-id]')];
        const readOnly = items
            .filter((item) => item.querySelector('.calendar-read-only') !== null)
            .map((item) => [item.getAttribute('data-calendar-id'), item.getAttribute('title')]);
        const serverHas =
            'Appointments of this account are shown as its server has them; they cannot be made or changed here.';
        // The CalDAV calendar its server lets the user change takes copies and moves, as the transfer dialog offers
        // it: not read only, though its appointments are not edited here.
        expect(readOnly).toEqual([
            ['4', 'The server lets you see this calendar but not change it.'],
            ['8', serverHas],
            ['9', serverHas],
        ]);
        const takesTransfers =
            'Appointments of this account are shown as its server has them; they can be copied or moved into it here, but not made or edited.';
        expect(items.find((item) => item.getAttribute('data-calendar-id') === '5')?.getAttribute('title')).toBe(
            takesTransfers,
        );

        // The choice of calendar is shown even where one calendar takes new appointments; the start is in its fields
        // only, not said again under them.
        await click(document.querySelector('button.new-event'));
        expect(document.querySelector<HTMLInputElement>('.event-editor input[type="date"]')?.value).toBe('2026-05-14');
        expect(document.querySelector('.event-editor')?.textContent).not.toContain('14/05/2026');
        expect(text('select[name="calendar"] option')).toEqual([
            'Home · Local Folders',
            'Exchange · Work',
            'Gmail · Ann',
        ]);
        await click(document.querySelector('.event-editor .cancel'));

        // An appointment of a calendar the program does not write opens without asking which occurrences to change,
        // and says why its fields do not change.
        await click(document.querySelector('.event-chip'));
        expect(text('.event-editor .event-read-only')).toEqual([takesTransfers]);
        expect(document.querySelector<HTMLInputElement>('.event-editor input[name="title"]')?.readOnly).toBe(true);
    });

    it('adds an attendee typed with Enter, and offers availability only for a calendar whose server answers it', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const row = (id: string, account: string, name: string) => ({
            ...kCalendar,
            calendar: {...kCalendar.calendar, id, account_id: account, name, is_default: id === '3'},
        });
        const {bridge, calls} = commandBridge({
            ...readOnlyBackEnd(),
            'calendars.list': () => [row('3', '1', 'Calendar'), row('6', '3', 'Exchange')],
            'accounts.list': () => [
                {id: '1', kind: 'Local', display_name: 'Local Folders', capabilities: {calendar: true}},
                {id: '3', kind: 'ExchangeEws', display_name: 'Work', capabilities: {calendar: true, freebusy: true}},
            ],
            'events.range': () => [],
            'events.get': () => null,
            'events.upsert': (args) => ({event: args.event, revision: kRevision}),
            'events.freebusy': () => [],
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        await click(document.querySelector('button.new-event'));
        const attendees = document.querySelector<HTMLInputElement>('.event-editor .event-attendees-field')!;
        const press = async (target: Element) => {
            await act(async () => {
                target.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
            });
            await settle();
        };
        await enter(document.querySelector('.event-editor input[name="title"]'), 'Review');
        await enter(attendees, 'Ann Lee <ann@example.org>, bob@example.org');
        await press(attendees);
        expect(attendees.value).toBe('Ann Lee <ann@example.org>, bob@example.org, ');
        expect(document.querySelector('.event-editor')).not.toBeNull();
        // Local Folders cannot tell when people are free; the Exchange server can.
        expect(document.querySelector('.check-availability')).toBeNull();
        await enter(document.querySelector('select[name="calendar"]'), '6');
        expect(document.querySelector('.check-availability')).not.toBeNull();
        expect(calls.some((call) => call.cmd === 'events.upsert')).toBe(false);

        // With no entry left to add, Enter there presses Save, as it does in the title.
        await press(attendees);
        expect(calls.find((call) => call.cmd === 'events.upsert')?.args.event).toMatchObject({
            calendar_id: '6',
            attendees: [
                {address: {name: 'Ann Lee', email: 'ann@example.org'}},
                {address: {name: null, email: 'bob@example.org'}},
            ],
        });
        expect(document.querySelector('.event-editor')).toBeNull();
    });

    it('opens the month at its top, folds a busy day into "+N more", and names a chip whole in its tooltip', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const meeting = (id: string, hour: number, title: string) => {
            const start = new Date(Date.UTC(2026, 4, 12, hour)).toISOString().replace('.000', '');
            const end = new Date(Date.UTC(2026, 4, 12, hour, 30)).toISOString().replace('.000', '');
            return {
                event: {...kSeries, id, title, start, end, recurrence: null, location: 'Room 4'},
                start,
                end,
                recurrence_id: null,
            };
        };
        const busy = ['A', 'B', 'C', 'D', 'E', 'F'].map((title, at) => meeting(String(20 + at), 7 + at, title));
        const {bridge} = commandBridge({...readOnlyBackEnd(), 'events.range': () => busy});
        mounted = await mount(<CalendarView bridge={bridge} />);
        const pane = document.querySelector<HTMLElement>('.calendar-scroll')!;
        // The week opens on the morning; its headings put the weekday over the whole date.
        expect(pane.scrollTop).toBeGreaterThan(0);
        expect(
            [...document.querySelectorAll('.day-heading')].map((heading) =>
                [...heading.children].map((part) => part.textContent),
            )[1],
        ).toEqual(['Tue', '12/05/2026']);
        expect(document.querySelector('.day-column .event-chip')?.getAttribute('title')).toBe('9:00 – 9:30\nA\nRoom 4');

        await click(document.querySelector('.view-month'));
        expect(pane.scrollTop).toBe(0);
        const tuesday = [...document.querySelectorAll('.month-cell')].find(
            (cell) => cell.querySelector('.day-number')?.textContent === '12',
        )!;
        expect([...tuesday.querySelectorAll('.event-title')].map((title) => title.textContent)).toEqual([
            'A',
            'B',
            'C',
        ]);
        await click(tuesday.querySelector('.month-more'));
        expect(document.querySelector('.view-day')?.getAttribute('aria-pressed')).toBe('true');
        expect(text('.day-heading .day-heading-date')).toEqual(['12/05/2026']);
        expect(text('.day-column .event-title')).toEqual(['A', 'B', 'C', 'D', 'E', 'F']);
    });

    it('gives a short appointment one line for its title with the time in the tooltip, a longer one more lines', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const meeting = (id: string, title: string, from: number, minutes: number) => {
            const start = new Date(Date.UTC(2026, 4, 12, from)).toISOString().replace('.000', '');
            const end = new Date(Date.UTC(2026, 4, 12, from, minutes)).toISOString().replace('.000', '');
            return {event: {...kSeries, id, title, start, end, recurrence: null}, start, end, recurrence_id: null};
        };
        const {bridge} = commandBridge({
            ...readOnlyBackEnd(),
            'events.range': () => [meeting('30', 'Team stand-up', 7, 15), meeting('31', 'Quarterly planning', 9, 120)],
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        const chips = [...document.querySelectorAll<HTMLElement>('.day-column .event-chip')].map((chip) => [
            chip.classList.contains('one-line'),
            chip.style.getPropertyValue('--chip-lines'),
            chip.querySelector('.event-title')?.textContent,
            chip.getAttribute('title'),
        ]);
        expect(chips).toEqual([
            [true, '1', 'Team stand-up', '9:00 – 9:15\nTeam stand-up'],
            [false, '4', 'Quarterly planning', '11:00 – 13:00\nQuarterly planning'],
        ]);
    });

    it("sets a calendar's colour from the palette", async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const {bridge, calls} = commandBridge({
            ...readOnlyBackEnd(),
            'calendars.palette': () => ['#E1190E', '#E1710E'],
            'calendars.set_colour': () => null,
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        expect(document.querySelector('.palette')).toBeNull();
        await click(document.querySelector('.choose-colour'));
        await click(document.querySelector('.palette-colour[data-colour="#E1710E"]'));
        expect(calls.filter((call) => call.cmd === 'calendars.set_colour').map((call) => call.args)).toEqual([
            {id: '3', colour: '#E1710E'},
        ]);
        expect(document.querySelector('.palette')).toBeNull();
    });
});

describe('the day and week grid from the keyboard', () => {
    const tabbable = () =>
        [...document.querySelectorAll<HTMLElement>('.time-grid [data-grid-key]')].filter((e) => e.tabIndex === 0);
    const press = async (key: string) => {
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
        });
        await settle();
    };
    const focused = () =>
        (document.activeElement as HTMLElement).getAttribute('aria-label') ?? document.activeElement?.textContent;

    it('is one Tab stop whose arrow keys walk the hours and appointments, and Enter makes one at an hour', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'});
        const {bridge} = commandBridge({
            ...readOnlyBackEnd(),
            'events.get': () => null,
            'events.upsert': (args) => ({event: args.event, revision: kRevision}),
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        // The one Tab stop is this morning's eight o'clock; the appointment is no Tab stop of its own.
        expect(tabbable().map((e) => e.getAttribute('aria-label'))).toEqual([expect.stringMatching(/14.*8:00$/)]);
        await act(async () => tabbable()[0].focus());
        await press('ArrowUp');
        expect(focused()).toMatch(/14.*7:00$/);
        await press('ArrowLeft');
        expect(focused()).toMatch(/13.*7:00$/);
        await press('ArrowDown');
        await press('ArrowDown');
        expect(focused()).toMatch(/13.*9:00$/);
        // The appointment of 9:00 comes after its hour.
        await press('ArrowDown');
        expect(document.activeElement?.classList.contains('event-chip')).toBe(true);
        expect(tabbable()).toEqual([document.activeElement]);
        await press('ArrowDown');
        expect(focused()).toMatch(/13.*10:00$/);
        await press('End');
        expect(focused()).toMatch(/13.*23:00$/);
        await press('Home');
        expect(focused()).toMatch(/13.*0:00$/);
        await press('ArrowRight');
        expect(focused()).toMatch(/14.*0:00$/);
        expect(tabbable()).toEqual([document.activeElement]);
        await press('Enter');
        expect(document.querySelector<HTMLInputElement>('.event-editor input[name="start-date"]')?.value).toBe(
            '14/05/2026',
        );
        expect(document.querySelector<HTMLInputElement>('.event-editor input[name="start-time"]')?.value).toMatch(
            /^0?0:00$/,
        );
    });
});

describe('calendars told apart', () => {
    it("draws each calendar's appointments and swatch in the calendar's own colour", async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const row = (id: string, name: string, colour: string) => ({
            ...kCalendar,
            calendar: {...kCalendar.calendar, id, name, colour: '', is_default: id === '3'},
            display_colour: colour,
        });
        const at = (calendar: string, title: string, start: string, end: string): EventInstance => ({
            event: {...kSeries, id: `e${calendar}`, calendar_id: calendar, title, start, end, recurrence: null},
            start,
            end,
            recurrence_id: null,
        });
        const {bridge} = commandBridge({
            ...readOnlyBackEnd(),
            // Two calendars of one server account that gave neither a colour: each has a default of its own.
            'calendars.list': () => [row('3', 'Home', '#E1710E'), row('4', 'Sport', '#E1B70E')],
            'accounts.list': () => [{id: '1', kind: 'CalDav', capabilities: {calendar: true}}],
            'events.range': () => [
                at('3', 'Planning', '2026-05-13T07:00:00Z', '2026-05-13T08:00:00Z'),
                at('4', 'Budget', '2026-05-13T09:00:00Z', '2026-05-13T10:00:00Z'),
            ],
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        const chips = [...document.querySelectorAll<HTMLElement>('.day-column .event-chip')];
        // The chip's edge and its tint (calendar.css) both take the calendar's colour.
        const colourOf = (title: string) => {
            const chip = chips.find((each) => each.querySelector('.event-title')?.textContent === title);
            return [chip?.style.borderLeftColor, chip?.style.getPropertyValue('--calendar-colour')];
        };
        expect([colourOf('Planning'), colourOf('Budget')]).toEqual([
            ['rgb(225, 113, 14)', '#E1710E'],
            ['rgb(225, 183, 14)', '#E1B70E'],
        ]);
        const swatches = [...document.querySelectorAll<HTMLElement>('.calendar-list .swatch')].map(
            (swatch) => swatch.style.background,
        );
        expect(swatches).toEqual(['rgb(225, 113, 14)', 'rgb(225, 183, 14)']);
    });
});

describe('a chip of one line', () => {
    it('keeps its title on its line with the first word whole and the whole title in its tooltip', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const start = '2026-05-13T07:00:00Z';
        const end = '2026-05-13T07:15:00Z';
        const {bridge} = commandBridge({
            ...readOnlyBackEnd(),
            'events.range': () => [
                {
                    event: {...kSeries, title: 'Team stand-up', start, end, recurrence: null},
                    start,
                    end,
                    recurrence_id: null,
                },
            ],
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        const chip = document.querySelector<HTMLElement>('.day-column .event-chip.one-line')!;
        expect(chip.querySelector('.event-title')?.textContent).toBe('Team stand-up');
        expect(chip.querySelector('.event-title-first')?.textContent).toBe('Team');
        expect(chip.querySelector('.event-title-rest')?.textContent).toBe(' stand-up');
        expect(chip.title).toContain('Team stand-up');
    });
});

describe('overlapping appointments of a day', () => {
    const placed = (column: number, columns: number, top = 540) => ({
        instance: column,
        top,
        height: 60,
        column,
        columns,
    });

    it('sit side by side while each is wide enough, and overlap like cards with each first line shown when not', () => {
        const wide = overlapLayout([placed(0, 3), placed(1, 3), placed(2, 3)], 900);
        expect(wide.map((item) => [item.left, item.width, item.top])).toEqual([
            [0, 300, 360],
            [300, 300, 360],
            [600, 300, 360],
        ]);
        const narrow = overlapLayout([placed(0, 3), placed(1, 3), placed(2, 3)], 138);
        for (const item of narrow) {
            expect(item.width).toBeGreaterThanOrEqual(104);
            expect(Number(item.left) + Number(item.width)).toBeLessThanOrEqual(138);
        }
        // Each later one lies on top, a line lower than the one it covers, so that no title is hidden.
        expect(narrow.map((item) => item.layer)).toEqual([1, 2, 3]);
        expect(narrow.map((item) => item.top)).toEqual([360, 377, 394]);
        // A title runs on the lines that the chip on top of it leaves uncovered.
        expect(narrow.map((item) => item.shown)).toEqual([17, 17, 20]);
        // One that starts well after the appointment it covers keeps its time.
        expect(overlapLayout([placed(0, 2), placed(1, 2, 570)], 138).map((item) => item.top)).toEqual([360, 380]);
        // So does one that starts before it: 05:30–11:00 laid over 10:00–11:00 stays at 05:30, where it was moved
        // down to the later one's second line.
        const earlier = {instance: 1, top: 330, height: 330, column: 1, columns: 2};
        const [later, before] = overlapLayout([placed(0, 2, 600), earlier], 138);
        expect([later, before].map((item) => [item.top, item.height])).toEqual([
            [400, 40],
            [220, 220],
        ]);
        // The later one lies on top, its title whole, and the earlier one's title runs above it.
        expect(later.layer).toBeGreaterThan(before.layer);
        expect([later.shown, before.shown]).toEqual([40, 180]);
    });
});

describe('copying and moving appointments to another calendar', () => {
    const calendarRow = (id: string, account: string, name: string, canWrite = true) => ({
        ...kCalendar,
        calendar: {
            ...kCalendar.calendar,
            id,
            account_id: account,
            name,
            is_default: false,
            can_write: canWrite,
            remote: {account_id: account, remote_id: name, remote_rev: null},
        },
    });
    const account = (id: string, kind: string, calendar = true) => ({id, kind, capabilities: {calendar}});
    // Local Folders holds the appointment; a CalDAV account takes transfers, Gmail and Microsoft Graph do not.
    const single = {
        ...kOccurrence,
        recurrence_id: null,
        event: {...kOccurrence.event, recurrence: null, recurrence_id: null},
    };
    const queued = (kind: string) => ({
        id: '41',
        kind,
        state: 'queued',
        progress: {total: 1, done: 0, failed: 0, skipped: 0},
        error: null,
    });
    const progress = (state: string, done: number) => ({
        job_id: '41',
        state,
        progress: {total: 1, done, failed: 0, skipped: 0},
    });
    function transferBackEnd(extra: Record<string, Handler> = {}): Record<string, Handler> {
        return {
            ...readOnlyBackEnd(),
            'calendars.list': () => [
                kCalendar,
                calendarRow('5', '2', 'Work'),
                calendarRow('6', '2', 'Holidays', false),
                calendarRow('7', '3', 'Gmail calendar'),
                calendarRow('8', '4', 'Outlook calendar'),
                calendarRow('9', '5', 'Old server', true),
            ],
            'accounts.list': () => [
                account('1', 'Local'),
                account('2', 'CalDav'),
                account('3', 'Gmail'),
                account('4', 'MicrosoftGraph'),
                account('5', 'CalDav', false),
            ],
            'events.range': () => [single],
            'events.copy': () => queued('CopyEvents'),
            'events.move': () => queued('MoveEvents'),
            ...extra,
        };
    }
    const dialog = () => document.querySelector('.event-transfer');
    const key = async (element: Element | null, init: KeyboardEventInit) => {
        await act(async () => {
            element?.dispatchEvent(new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init}));
        });
    };

    it('offers only writable calendars of accounts that take transfers, from the mouse and the keyboard', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const {bridge, calls} = commandBridge(
            transferBackEnd({
                'events.get': () => ({event: single.event, revision: kRevision}),
                'events.upsert': (args) => ({event: args.event, revision: kRevision}),
                'events.delete': () => null,
            }),
        );
        mounted = await mount(<CalendarView bridge={bridge} />);
        const chip = document.querySelector('.event-chip');
        await fire(chip, 'contextmenu');
        expect(text('.event-transfer .transfer-target option')).toEqual(['Work']);
        await key(dialog(), {key: 'Escape'});
        expect(dialog()).toBeNull();

        // Shift+F10 and the menu key on the focused appointment; then the editor's button.
        await key(chip, {key: 'F10', shiftKey: true});
        expect(dialog()).not.toBeNull();
        expect(document.activeElement?.className).toBe('transfer-target');
        await click(document.querySelector('.transfer-cancel'));
        await key(chip, {key: 'F10'});
        expect(dialog()).toBeNull();
        await key(chip, {key: 'ContextMenu'});
        expect(dialog()).not.toBeNull();
        await click(document.querySelector('.transfer-cancel'));
        await click(chip);
        await click(document.querySelector('.event-editor .transfer-event'));
        expect(document.querySelector('.event-editor')).toBeNull();
        await click(document.querySelector('.transfer-move'));
        expect(calls.filter((call) => call.cmd.startsWith('events.move')).map((call) => call.args)).toEqual([
            {ids: ['7'], targetCalendarId: '5'},
        ]);
    });

    it('gives the focus back to the appointment it was opened for, from its menu, a right click and its editor', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const later = {
            ...single,
            start: '2026-05-13T12:00:00Z',
            end: '2026-05-13T13:00:00Z',
            event: {
                ...single.event,
                id: '8',
                title: 'Later',
                start: '2026-05-13T12:00:00Z',
                end: '2026-05-13T13:00:00Z',
            },
        };
        const {bridge} = commandBridge(
            transferBackEnd({
                'events.range': () => [single, later],
                'events.get': () => ({event: single.event, revision: kRevision}),
                'events.upsert': (args) => ({event: args.event, revision: kRevision}),
            }),
        );
        mounted = await mount(<CalendarView bridge={bridge} />);
        const [first, second] = [...document.querySelectorAll<HTMLElement>('.event-chip')];
        const escape = async () => {
            await key(dialog(), {key: 'Escape'});
            expect(dialog()).toBeNull();
        };
        // A right click on one while the other has the focus.
        await act(async () => second.focus());
        await fire(first, 'contextmenu');
        expect(dialog()).not.toBeNull();
        await escape();
        expect(document.activeElement).toBe(first);
        // Shift+F10 on the focused one.
        await act(async () => second.focus());
        await key(second, {key: 'F10', shiftKey: true});
        await escape();
        expect(document.activeElement).toBe(second);
        // From its editor, which closes as the dialog opens.
        await click(first);
        await click(document.querySelector('.event-editor .transfer-event'));
        await escape();
        expect(document.activeElement).toBe(first);
    });

    it('offers nothing for an appointment of an account that takes no transfers', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const gmail = {...single, event: {...single.event, calendar_id: '7'}};
        const {bridge} = commandBridge(
            transferBackEnd({
                'events.range': () => [gmail],
                'events.get': () => ({event: gmail.event, revision: kRevision}),
                'events.upsert': (args) => ({event: args.event, revision: kRevision}),
            }),
        );
        mounted = await mount(<CalendarView bridge={bridge} />);
        const chip = document.querySelector('.event-chip');
        await fire(chip, 'contextmenu');
        await key(chip, {key: 'ContextMenu'});
        expect(dialog()).toBeNull();
        await click(chip);
        expect(document.querySelector('.event-editor')).not.toBeNull();
        expect(document.querySelector('.event-editor .transfer-event')).toBeNull();
    });

    it('moves an appointment dropped on a calendar of the list, and copies it with Ctrl held', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const {bridge, calls} = commandBridge({
            ...transferBackEnd(),
            'events.get': () => ({event: single.event, revision: kRevision}),
            'events.upsert': (args) => ({event: args.event, revision: kRevision}),
        });
        mounted = await mount(<CalendarView bridge={bridge} />);
        const drop = async (calendar: string, ctrlKey: boolean) => {
            const target = document.querySelector(`.calendar-list li[data-calendar-id="${calendar}"]`);
            await fire(document.querySelector('.event-chip'), 'dragstart');
            await act(async () => {
                for (const type of ['dragover', 'drop'])
                    target?.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, ctrlKey}));
            });
            await fire(window.document.body, 'noop');
        };
        await drop('5', false);
        await drop('5', true);
        await drop('7', false);
        await drop('6', true);
        expect(
            calls.filter((call) => ['events.copy', 'events.move'].includes(call.cmd)).map((call) => call.cmd),
        ).toEqual(['events.move', 'events.copy']);
    });

    // The worker may finish the job before the command's answer reaches the page, and its last report may go by
    // unseen: the line still ends with the job.
    it('shows the end of a job that finished before its answer came', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const cases: Array<{what: string; move: boolean; reports: 'before' | 'none' | 'after'; line: string}> = [
            {what: 'reported before the answer', move: false, reports: 'before', line: 'Copied the appointment.'},
            {what: 'never reported, read once more', move: true, reports: 'none', line: 'Moved the appointment.'},
            {what: 'reported after the answer', move: false, reports: 'after', line: 'Copied the appointment.'},
        ];
        for (const c of cases) {
            let jobDone = false;
            const {bridge} = commandBridge(
                transferBackEnd({
                    [c.move ? 'events.move' : 'events.copy']: () => {
                        jobDone = true;
                        if (c.reports === 'before') {
                            bridge.emit('job:progress', progress('running', 0));
                            bridge.emit('job:progress', progress('done', 1));
                        }
                        return queued(c.move ? 'MoveEvents' : 'CopyEvents');
                    },
                    'jobs.get': () => ({
                        job: {
                            ...queued(c.move ? 'MoveEvents' : 'CopyEvents'),
                            ...(c.reports === 'none' && jobDone
                                ? {state: 'done', progress: {total: 1, done: 1, failed: 0, skipped: 0}}
                                : {}),
                        },
                        items_failed: [],
                        items_skipped: [],
                    }),
                }),
            );
            mounted = await mount(<CalendarView bridge={bridge} />);
            await fire(document.querySelector('.event-chip'), 'contextmenu');
            await click(document.querySelector(c.move ? '.transfer-move' : '.transfer-copy'));
            if (c.reports === 'after') {
                expect(text('.transfer-progress'), c.what).toEqual(['Copying appointments: 0 of 1…']);
                await act(async () => bridge.emit('job:progress', progress('done', 1)));
                // A report of the job's start that arrives late does not take the line back.
                await act(async () => bridge.emit('job:progress', progress('running', 0)));
            }
            expect(text('.transfer-progress'), c.what).toEqual([c.line]);
            expect(document.querySelector('.show-job-details'), c.what).toBeNull();
            mounted.unmount();
            mounted = null;
        }
    });

    it('points a transfer with failed items to its job in the Jobs window', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        const {bridge, calls} = commandBridge(
            transferBackEnd({
                'events.copy': () => queued('CopyEvents'),
                'shell.open_window': () => null,
            }),
        );
        mounted = await mount(<CalendarView bridge={bridge} />);
        await fire(document.querySelector('.event-chip'), 'contextmenu');
        await click(document.querySelector('.transfer-copy'));
        await act(async () =>
            bridge.emit('job:progress', {
                job_id: '41',
                state: 'done',
                progress: {total: 1, done: 0, failed: 1, skipped: 0},
            }),
        );
        expect(text('.transfer-progress')[0]).toContain(
            '0 of 1 appointment was transferred; 1 failed. The original was kept',
        );
        await click(document.querySelector('.show-job-details'));
        expect(calls.filter((c) => c.cmd === 'shell.open_window').map((c) => c.args)).toEqual([{kind: 'jobs'}]);
    });
});
