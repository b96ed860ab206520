// What the calendar views do to appointments: the editor's form turned into a draft, moving an occurrence or a
// whole series to another time, deleting one occurrence or a series. Every change reads the event first for the
// revision it must quote.
import {
    CalendarApi,
    draftOf,
    type EventDetail,
    type EventDraft,
    type EventInstance,
    type Recurrence,
    type RecurrenceOptions,
} from './api';
import type {Attendee, MeetLink} from '../generated/bindings';
import {formatAddressList, parseAddressList} from '../draft';
import {
    addDays,
    allDayAsLocal,
    dateInput,
    fromInputs,
    isoWeekday,
    localDayAsUtcMidnight,
    localTimeZone,
    moved,
    onSecondPass,
    startOfDay,
    timeInput,
    utcText,
} from '../dates';

export type Scope = 'occurrence' | 'series';
export type Repeat = 'none' | RecurrenceOptions['frequency'];

export const kInvalidTimes = 'Choose an end after the start.';
export const kTitleRequired = 'Enter a title.';

export interface EditorForm {
    calendarId: string;
    title: string;
    location: string;
    description: string;
    allDay: boolean;
    startDate: string;
    startTime: string;
    endDate: string;
    endTime: string;
    repeat: Repeat;
    // Minutes before the start; null for no reminder.
    reminder: number | null;
    // The people invited, as the user types them ("Ann <ann@example.org>, bob@example.org").
    attendees: string;
    meet: MeetLink | null;
}

export const kInvalidAttendee = 'Enter each attendee as an address: {0}';

export function isRecurring(instance: EventInstance): boolean {
    return instance.recurrence_id !== null || instance.event.recurrence !== null;
}

export function repeatOf(recurrence: Recurrence | null): Repeat {
    const frequency = /(?:^|;)FREQ=([A-Z]+)/.exec(recurrence?.rrule ?? '')?.[1];
    switch (frequency) {
        case 'DAILY':
            return 'Daily';
        case 'WEEKLY':
            return 'Weekly';
        case 'MONTHLY':
            return 'Monthly';
        case 'YEARLY':
            return 'Yearly';
        default:
            return 'none';
    }
}

// A new appointment of one hour at `start`.
export function newForm(calendarId: string, start: Date): EditorForm {
    const end = new Date(start.getTime() + 60 * 60_000);
    return {
        calendarId,
        title: '',
        location: '',
        description: '',
        allDay: false,
        startDate: dateInput(start),
        startTime: timeInput(start),
        endDate: dateInput(end),
        endTime: timeInput(end),
        repeat: 'none',
        reminder: 15,
        attendees: '',
        meet: null,
    };
}

// The form of a stored appointment, or of one occurrence of it, at the times that occurrence has.
export function formOf(instance: EventInstance): EditorForm {
    const event = instance.event;
    const allDay = event.all_day;
    const start = allDay ? allDayAsLocal(instance.start) : new Date(instance.start);
    // An all-day event's end is the midnight after its last day; the form shows the last day.
    const end = allDay ? new Date(allDayAsLocal(instance.end).getTime() - 1) : new Date(instance.end);
    return {
        calendarId: event.calendar_id,
        title: event.title,
        location: event.location,
        description: event.description,
        allDay,
        startDate: dateInput(start),
        startTime: timeInput(start),
        endDate: dateInput(end < start ? start : end),
        endTime: timeInput(end < start ? start : end),
        repeat: repeatOf(event.recurrence),
        reminder: event.reminders.length > 0 ? event.reminders[0].minutes_before : null,
        attendees: formatAddressList(event.attendees.map((attendee) => attendee.address)),
        meet: event.meet,
    };
}

// How long the form's appointment lasts: whole days from its first to its last day, and the time from its start
// to its end; null while the start or the end reads as no time, or the end lies before the start.
export interface FormLength {
    days: number;
    ms: number;
}

export function lengthOf(form: EditorForm, kept: EventInstance | null = null): FormLength | null {
    const first = fromInputs(form.startDate, '00:00');
    const last = fromInputs(form.endDate, '00:00');
    if (first === null || last === null || last < first) return null;
    // Whole days, also across a change of summer time.
    const days = Math.round((last.getTime() - first.getTime()) / 86_400_000);
    const {start, end} = timedSpan(form, kept);
    if (start === null || end === null || end < start) return form.allDay ? {days, ms: days * 86_400_000} : null;
    return {days, ms: end.getTime() - start.getTime()};
}

// The form with another start, its end moved along so that the appointment keeps `length`; the end stays where it
// was while the new start reads as no time or no length is known.
export function withStart(
    form: EditorForm,
    start: {startDate?: string; startTime?: string},
    length: FormLength | null,
): EditorForm {
    const next = {...form, ...start};
    const at = fromInputs(next.startDate, next.startTime);
    if (length === null || at === null) return next;
    if (next.allDay) {
        const first = fromInputs(next.startDate, '00:00');
        return first === null ? next : {...next, endDate: dateInput(addDays(first, length.days))};
    }
    const end = new Date(at.getTime() + length.ms);
    return {...next, endDate: dateInput(end), endTime: timeInput(end)};
}

// The attendees the form names: those already invited keep their answer and role, a new one is asked to answer.
export function attendeesOf(form: EditorForm, before: readonly Attendee[]): Attendee[] {
    const parsed = parseAddressList(form.attendees);
    if (!parsed.ok) throw new Error(kInvalidAttendee.replace('{0}', parsed.invalid));
    return parsed.addresses.map(
        (address) =>
            before.find((attendee) => attendee.address.email.toLowerCase() === address.email.toLowerCase()) ?? {
                address,
                kind: 'Individual',
                role: 'Required',
                partstat: 'NeedsAction',
                rsvp: true,
            },
    );
}

// The instants the form's start and end fields name; null for a field that reads as no time. A time the form still
// shows as the occurrence `kept` had it keeps that occurrence's instant: on the night the clock runs through an hour
// twice, the fields' reading of a time in that hour is its first pass.
export function timedSpan(form: EditorForm, kept: EventInstance | null = null): {start: Date | null; end: Date | null} {
    const before = kept === null || kept.event.all_day ? null : formOf(kept);
    const start =
        before !== null && form.startDate === before.startDate && form.startTime === before.startTime
            ? new Date(kept!.start)
            : fromInputs(form.startDate, form.startTime);
    let end =
        before !== null && form.endDate === before.endDate && form.endTime === before.endTime
            ? new Date(kept!.end)
            : fromInputs(form.endDate, form.endTime);
    // An end typed into the hour the clock runs through twice that reads before the start ends on its second pass,
    // where that is after the start (an appointment begun in the second pass, its end moved on).
    if (start !== null && end !== null && end <= start) end = laterPass(end) ?? end;
    return {start, end};
}

// The same clock time on the clock's second pass through it, where the clock goes back by half an hour or an hour
// after `at`; null for a time the clock shows once.
function laterPass(at: Date): Date | null {
    for (const minutes of [30, 60]) {
        const later = new Date(at.getTime() + minutes * 60_000);
        if (dateInput(later) === dateInput(at) && timeInput(later) === timeInput(at)) return later;
    }
    return null;
}

// The form's times as the bridge takes them; an error text when they do not make an appointment.
export function timesOf(
    form: EditorForm,
    kept: EventInstance | null = null,
): {start: string; end: string} | {error: string} {
    if (form.allDay) {
        const first = fromInputs(form.startDate, '00:00');
        const last = fromInputs(form.endDate, '00:00');
        if (first === null || last === null || last < first) return {error: kInvalidTimes};
        const after = new Date(last.getFullYear(), last.getMonth(), last.getDate() + 1);
        return {start: localDayAsUtcMidnight(first), end: localDayAsUtcMidnight(after)};
    }
    const {start, end} = timedSpan(form, kept);
    if (start === null || end === null || end <= start) return {error: kInvalidTimes};
    return {start: utcText(start), end: utcText(end)};
}

// A zone's clock times name the first pass of an hour the clock runs through twice, so an appointment that starts or
// ends on the second pass is written in UTC form, which holds every instant; a series and its occurrences keep their
// zone, by which they repeat.
function heldWhole(draft: EventDraft): EventDraft {
    if (draft.all_day || draft.tz === null || draft.recurrence !== null || draft.recurrence_id !== null) return draft;
    const tz = draft.tz;
    if (onSecondPass(new Date(draft.start), tz) || onSecondPass(new Date(draft.end), tz)) return {...draft, tz: null};
    return draft;
}

async function recurrenceFor(api: CalendarApi, form: EditorForm, start: string): Promise<Recurrence | null> {
    if (form.repeat === 'none') return null;
    return api.recurrence({
        frequency: form.repeat,
        interval: 1,
        weekdays: form.repeat === 'Weekly' ? [isoWeekday(form.allDay ? allDayAsLocal(start) : new Date(start))] : [],
        count: null,
        until_date: null,
        start,
        all_day: form.allDay,
        tz: form.allDay ? null : localTimeZone(),
    });
}

// What an edit starts from: one occurrence as the view shows it (a changed occurrence keeps its own title,
// reminders and people), the series as stored.
function baseOf(instance: EventInstance, detail: EventDetail, scope: Scope): EventDetail['event'] {
    return scope === 'occurrence' && instance.recurrence_id !== null ? instance.event : detail.event;
}

export interface EditTarget {
    instance: EventInstance;
    scope: Scope;
}

// Saves the editor: a new appointment under `token`, or the edited series or occurrence of `target`. With
// `invites`, the attendees hear of the change from the calendar's server.
export async function saveForm(
    api: CalendarApi,
    form: EditorForm,
    target: EditTarget | null,
    token: string,
    invites = false,
): Promise<EventDetail> {
    if (form.title.trim() === '') throw new Error(kTitleRequired);
    const times = timesOf(form, target?.instance ?? null);
    if ('error' in times) throw new Error(times.error);
    const attendees = attendeesOf(form, target?.instance.event.attendees ?? []);
    const sendInvites = invites && attendees.length > 0;
    const reminders = form.reminder === null ? [] : [{minutes_before: form.reminder, description: null}];
    if (target === null) {
        const draft: EventDraft = {
            id: null,
            calendar_id: form.calendarId,
            expected_revision: null,
            creation_token: token,
            uid: null,
            title: form.title,
            description: form.description,
            location: form.location,
            start: times.start,
            end: times.end,
            all_day: form.allDay,
            tz: form.allDay ? null : localTimeZone(),
            recurrence: await recurrenceFor(api, form, times.start),
            recurrence_id: null,
            organizer: null,
            attendees,
            reminders,
            status: 'Confirmed',
            transparency: form.allDay ? 'Free' : 'Busy',
            meet: form.meet,
            attachments: [],
        };
        return api.upsert(heldWhole(draft), sendInvites);
    }
    const {instance, scope} = target;
    const detail = await api.get(instance.event.id);
    const draft = draftOf(baseOf(instance, detail, scope), detail.revision);
    const before = formOf(instance);
    draft.title = form.title;
    draft.location = form.location;
    draft.description = form.description;
    if (form.reminder !== before.reminder) draft.reminders = reminders;
    const attendeesChanged = form.attendees !== before.attendees;
    if (attendeesChanged) draft.attendees = attendees;
    if (form.meet !== null && draft.meet === null) draft.meet = form.meet;
    // The attendees hear of every change of an appointment they are invited to.
    const notify = sendInvites;
    const timesChanged =
        form.allDay !== before.allDay ||
        form.startDate !== before.startDate ||
        form.endDate !== before.endDate ||
        (!form.allDay && (form.startTime !== before.startTime || form.endTime !== before.endTime));
    if (scope === 'occurrence' && instance.recurrence_id !== null) {
        draft.recurrence_id = instance.recurrence_id;
        draft.start = timesChanged ? times.start : instance.start;
        draft.end = timesChanged ? times.end : instance.end;
        draft.all_day = form.allDay;
        draft.tz = form.allDay ? null : (instance.event.tz ?? localTimeZone());
        return api.upsert(draft, notify);
    }
    if (timesChanged) {
        // The form shows the chosen occurrence; a series moves by as much as that occurrence moved.
        const shift = new Date(times.start).getTime() - new Date(instance.start).getTime();
        const length = new Date(times.end).getTime() - new Date(times.start).getTime();
        const start = new Date(new Date(detail.event.start).getTime() + shift);
        draft.start = utcText(start);
        draft.end = utcText(new Date(start.getTime() + length));
        draft.all_day = form.allDay;
        draft.tz = form.allDay ? null : (detail.event.tz ?? localTimeZone());
    }
    if (form.repeat !== before.repeat) draft.recurrence = await recurrenceFor(api, form, draft.start);
    return api.upsert(heldWhole(draft), notify);
}

// Moves an occurrence, or the series it belongs to, so that the occurrence starts at `start` (a local time; for
// an all-day appointment only its day counts).
export async function moveInstance(
    api: CalendarApi,
    instance: EventInstance,
    start: Date,
    scope: Scope,
): Promise<EventDetail> {
    const detail = await api.get(instance.event.id);
    const draft = draftOf(baseOf(instance, detail, scope), detail.revision);
    const target = instance.event.all_day ? new Date(localDayAsUtcMidnight(startOfDay(start))) : start;
    if (scope === 'occurrence' && instance.recurrence_id !== null) {
        draft.recurrence_id = instance.recurrence_id;
        Object.assign(draft, moved(instance, target));
    } else {
        const shift = target.getTime() - new Date(instance.start).getTime();
        Object.assign(draft, moved(detail.event, new Date(new Date(detail.event.start).getTime() + shift)));
    }
    return api.upsert(heldWhole(draft));
}

export async function deleteInstance(api: CalendarApi, instance: EventInstance, scope: Scope): Promise<void> {
    const detail = await api.get(instance.event.id);
    await api.remove(instance.event.id, detail.revision, scope === 'occurrence' ? instance.recurrence_id : null);
}
