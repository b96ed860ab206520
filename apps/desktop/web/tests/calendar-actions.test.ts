import {afterAll, describe, expect, it} from 'vitest';

import {BridgeError} from '../src/bridge';
import {
    deleteInstance,
    formOf,
    kInvalidTimes,
    kTitleRequired,
    moveInstance,
    newForm,
    saveForm,
} from '../src/calendar/actions';
import {CalendarApi, type Event, type EventInstance} from '../src/calendar/api';
import {commandBridge, coreError} from './commandFake';
import {inZone} from './zone';

const restoreZone = inZone('Europe/Amsterdam');
afterAll(restoreZone);

const kRevision = Array.from({length: 32}, (_, i) => i);
const kDraftKeys = [
    'all_day',
    'attachments',
    'attendees',
    'calendar_id',
    'creation_token',
    'description',
    'end',
    'expected_revision',
    'id',
    'location',
    'meet',
    'organizer',
    'recurrence',
    'recurrence_id',
    'reminders',
    'start',
    'status',
    'title',
    'transparency',
    'tz',
    'uid',
];

// A weekly series on Wednesdays at 09:00 in Amsterdam, first on 6 May 2026.
const kMaster: Event = {
    id: '7',
    calendar_id: '3',
    remote: {account_id: '1', remote_id: '7', remote_rev: null},
    uid: 'series@example.test',
    ical_blob_ref: kRevision,
    title: 'Stand-up',
    description: '',
    location: 'Room 2',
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
    reminders: [{minutes_before: 10, description: null}],
    status: 'Confirmed',
    transparency: 'Busy',
    meet: null,
    attachments: [],
    etag: null,
};

const kSecond: EventInstance = {
    event: {...kMaster, start: '2026-05-13T07:00:00Z', end: '2026-05-13T07:30:00Z', recurrence_id: '20260513T090000'},
    start: '2026-05-13T07:00:00Z',
    end: '2026-05-13T07:30:00Z',
    recurrence_id: '20260513T090000',
};

function calendarBackEnd(
    upsert: (args: Record<string, unknown>) => unknown = (args) => ({
        event: {...kMaster, ...(args.event as object)},
        revision: kRevision,
    }),
) {
    const {bridge, calls} = commandBridge({
        'events.get': () => ({event: kMaster, revision: kRevision}),
        'events.upsert': upsert,
        'events.delete': () => null,
        'events.recurrence_from_options': () => ({rrule: 'FREQ=WEEKLY;INTERVAL=1;BYDAY=WE', rdates: [], exdates: []}),
    });
    return {api: new CalendarApi(bridge), calls};
}

function sentDraft(calls: Array<{cmd: string; args: Record<string, unknown>}>): Record<string, unknown> {
    const upserts = calls.filter((call) => call.cmd === 'events.upsert');
    expect(upserts).toHaveLength(1);
    expect(upserts[0].args.sendInvites).toBe(false);
    const draft = upserts[0].args.event as Record<string, unknown>;
    // The back end refuses a draft with members it does not know.
    expect(Object.keys(draft).sort()).toEqual(kDraftKeys);
    return draft;
}

describe('creating appointments', () => {
    it('creates a weekly appointment on the weekday of its start, in the local zone, under its token', async () => {
        const {api, calls} = calendarBackEnd();
        const form = {...newForm('3', new Date(2026, 4, 6, 9, 0)), title: 'Stand-up', repeat: 'Weekly' as const};
        await saveForm(api, form, null, 'token-0123456789abcdef');
        expect(calls[0]).toEqual({
            cmd: 'events.recurrence_from_options',
            args: {
                options: {
                    frequency: 'Weekly',
                    interval: 1,
                    weekdays: [3],
                    count: null,
                    until_date: null,
                    start: '2026-05-06T07:00:00Z',
                    all_day: false,
                    tz: 'Europe/Amsterdam',
                },
            },
        });
        expect(sentDraft(calls)).toMatchObject({
            id: null,
            expected_revision: null,
            creation_token: 'token-0123456789abcdef',
            calendar_id: '3',
            start: '2026-05-06T07:00:00Z',
            end: '2026-05-06T08:00:00Z',
            tz: 'Europe/Amsterdam',
            recurrence: {rrule: 'FREQ=WEEKLY;INTERVAL=1;BYDAY=WE', rdates: [], exdates: []},
            recurrence_id: null,
            reminders: [{minutes_before: 15, description: null}],
        });
    });

    it('saves an all-day appointment from a UTC midnight to the UTC midnight after its last day', async () => {
        const {api, calls} = calendarBackEnd();
        const form = {...newForm('3', new Date(2026, 4, 1, 9)), title: 'Holiday', allDay: true, endDate: '2026-05-03'};
        await saveForm(api, form, null, 'token-0123456789abcdef');
        expect(sentDraft(calls)).toMatchObject({
            all_day: true,
            tz: null,
            start: '2026-05-01T00:00:00Z',
            end: '2026-05-04T00:00:00Z',
            transparency: 'Free',
        });
    });

    it.each([
        [{title: '  '}, kTitleRequired],
        [{title: 'x', endTime: '09:00'}, kInvalidTimes],
        [{title: 'x', startDate: '2026-02-30'}, kInvalidTimes],
        [{title: 'x', allDay: true, endDate: '2026-05-05'}, kInvalidTimes],
    ])('refuses %o before asking anything', async (change, message) => {
        const {api, calls} = calendarBackEnd();
        const form = {...newForm('3', new Date(2026, 4, 6, 9, 0)), ...change};
        await expect(saveForm(api, form, null, 'token-0123456789abcdef')).rejects.toThrow(message);
        expect(calls).toEqual([]);
    });
});

describe('appointments in the hour the clock runs through twice', () => {
    // Summer time ends in Amsterdam at 03:00 on 25 October 2026, the clock going back to 02:00: 02:30 is shown at
    // 00:30Z and again at 01:30Z.
    const single = (start: string, end: string): EventInstance => ({
        event: {...kMaster, id: '8', start, end, recurrence: null},
        start,
        end,
        recurrence_id: null,
    });
    const backEnd = (instance: EventInstance) => {
        const {bridge, calls} = commandBridge({
            'events.get': () => ({event: instance.event, revision: kRevision}),
            'events.upsert': (args) => ({event: {...instance.event, ...(args.event as object)}, revision: kRevision}),
        });
        return {api: new CalendarApi(bridge), calls};
    };

    it.each([
        [
            'begun on the second pass, its end moved on',
            '2026-10-25T01:10:00Z',
            '2026-10-25T01:25:00Z',
            '02:40',
            '2026-10-25T01:40:00Z',
            null,
        ],
        [
            'begun on the first pass, its end moved into the second',
            '2026-10-25T00:30:00Z',
            '2026-10-25T00:45:00Z',
            '02:50',
            '2026-10-25T00:50:00Z',
            'Europe/Amsterdam',
        ],
        [
            'begun before the night, ending after it',
            '2026-10-24T23:00:00Z',
            '2026-10-25T03:00:00Z',
            '05:00',
            '2026-10-25T04:00:00Z',
            'Europe/Amsterdam',
        ],
    ])(
        'keeps the instants of one %s, in UTC form where its zone cannot name them',
        async (_, start, end, endTime, sentEnd, tz) => {
            const instance = single(start, end);
            const {api, calls} = backEnd(instance);
            await saveForm(api, {...formOf(instance), endTime}, {instance, scope: 'series'}, 'token-0123456789abcdef');
            expect(sentDraft(calls)).toMatchObject({start, end: sentEnd, tz});
        },
    );

    it('moves one onto the second pass in UTC form', async () => {
        const instance = single('2026-10-25T00:10:00Z', '2026-10-25T00:25:00Z');
        const {api, calls} = backEnd(instance);
        await moveInstance(api, instance, new Date('2026-10-25T01:10:00Z'), 'series');
        expect(sentDraft(calls)).toMatchObject({start: '2026-10-25T01:10:00Z', end: '2026-10-25T01:25:00Z', tz: null});
    });
});

describe('changing a series or one occurrence', () => {
    it('moves one occurrence under the series revision, keeping its length and the series rule', async () => {
        const {api, calls} = calendarBackEnd();
        await moveInstance(api, kSecond, new Date(2026, 4, 14, 11, 0), 'occurrence');
        expect(calls[0]).toEqual({cmd: 'events.get', args: {id: '7'}});
        expect(sentDraft(calls)).toMatchObject({
            id: '7',
            expected_revision: kRevision,
            creation_token: null,
            recurrence_id: '20260513T090000',
            start: '2026-05-14T09:00:00Z',
            end: '2026-05-14T09:30:00Z',
            recurrence: kMaster.recurrence,
            reminders: kMaster.reminders,
        });
    });

    it("moves or edits a changed occurrence from its own content, not the series'", async () => {
        const changed: EventInstance = {
            ...kSecond,
            event: {
                ...kSecond.event,
                title: 'Stand-up (late)',
                location: 'Room 9',
                reminders: [{minutes_before: 30, description: null}],
                attendees: [
                    {
                        address: {name: null, email: 'ann@example.org'},
                        role: 'Required',
                        partstat: 'Accepted',
                        rsvp: false,
                        kind: 'Individual',
                    },
                ],
            },
        };
        for (const save of [
            (api: CalendarApi) => moveInstance(api, changed, new Date(2026, 4, 14, 11, 0), 'occurrence'),
            (api: CalendarApi) =>
                saveForm(
                    api,
                    {...formOf(changed), description: 'Notes'},
                    {instance: changed, scope: 'occurrence'},
                    'unused',
                ),
        ]) {
            const {api, calls} = calendarBackEnd();
            await save(api);
            expect(sentDraft(calls)).toMatchObject({
                recurrence_id: '20260513T090000',
                expected_revision: kRevision,
                title: 'Stand-up (late)',
                location: 'Room 9',
                reminders: changed.event.reminders,
                attendees: changed.event.attendees,
            });
        }
    });

    it('moves the whole series by as much as the dragged occurrence moved', async () => {
        const {api, calls} = calendarBackEnd();
        await moveInstance(api, kSecond, new Date(2026, 4, 14, 11, 0), 'series');
        expect(sentDraft(calls)).toMatchObject({
            recurrence_id: null,
            start: '2026-05-07T09:00:00Z',
            end: '2026-05-07T09:30:00Z',
        });
    });

    it('moves an all-day appointment to the UTC midnight of the day it was dropped on', async () => {
        const allDay = {
            ...kMaster,
            all_day: true,
            tz: null,
            recurrence: null,
            start: '2026-05-01T00:00:00Z',
            end: '2026-05-02T00:00:00Z',
        };
        const {bridge, calls} = commandBridge({
            'events.get': () => ({event: allDay, revision: kRevision}),
            'events.upsert': () => ({event: allDay, revision: kRevision}),
        });
        const dropped = {event: allDay, start: allDay.start, end: allDay.end, recurrence_id: null};
        await moveInstance(new CalendarApi(bridge), dropped, new Date(2026, 4, 5, 14, 0), 'occurrence');
        expect(sentDraft(calls)).toMatchObject({
            start: '2026-05-05T00:00:00Z',
            end: '2026-05-06T00:00:00Z',
            recurrence_id: null,
        });
    });

    it('edits one occurrence at its own times when only its text changed', async () => {
        const {api, calls} = calendarBackEnd();
        await saveForm(
            api,
            {...formOf(kSecond), title: 'Stand-up (moved room)'},
            {instance: kSecond, scope: 'occurrence'},
            'unused',
        );
        expect(sentDraft(calls)).toMatchObject({
            title: 'Stand-up (moved room)',
            recurrence_id: '20260513T090000',
            start: '2026-05-13T07:00:00Z',
            end: '2026-05-13T07:30:00Z',
        });
    });

    it('shifts the series when its times are edited from a later occurrence, keeping the rule', async () => {
        const {api, calls} = calendarBackEnd();
        const form = {...formOf(kSecond), startTime: '10:00', endTime: '10:45'};
        await saveForm(api, form, {instance: kSecond, scope: 'series'}, 'unused');
        const draft = sentDraft(calls);
        expect(draft).toMatchObject({start: '2026-05-06T08:00:00Z', end: '2026-05-06T08:45:00Z', recurrence_id: null});
        expect(draft.recurrence).toEqual(kMaster.recurrence);
        expect(calls.some((call) => call.cmd === 'events.recurrence_from_options')).toBe(false);
    });

    it('ends the repetition when the series is set to never repeat', async () => {
        const {api, calls} = calendarBackEnd();
        await saveForm(api, {...formOf(kSecond), repeat: 'none'}, {instance: kSecond, scope: 'series'}, 'unused');
        expect(sentDraft(calls).recurrence).toBeNull();
    });

    it('deletes one occurrence or the whole series under the current revision', async () => {
        const {api, calls} = calendarBackEnd();
        await deleteInstance(api, kSecond, 'occurrence');
        await deleteInstance(api, kSecond, 'series');
        expect(calls.filter((call) => call.cmd === 'events.delete').map((call) => call.args)).toEqual([
            {id: '7', expectedRevision: kRevision, recurrenceId: '20260513T090000', notify: false},
            {id: '7', expectedRevision: kRevision, recurrenceId: null, notify: false},
        ]);
    });

    it("hands on the back end's refusal of a stale revision", async () => {
        const {api} = calendarBackEnd(() => {
            throw coreError('Conflict', 'Event changed in another editor; reload before saving');
        });
        const moving = moveInstance(api, kSecond, new Date(2026, 4, 14, 11, 0), 'occurrence');
        await expect(moving).rejects.toBeInstanceOf(BridgeError);
        await expect(moving).rejects.toThrow('Event changed in another editor; reload before saving');
    });
});
