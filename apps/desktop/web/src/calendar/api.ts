// The calendar's records as the bridge carries them, and the commands that read and change them.
import type {Bridge} from '../bridge';
import {invokeCommand} from '../commands';
import type {Account, AttachmentMeta, EventDraft, FreeBusy, JobDetail} from '../generated/bindings';
import type {Job} from '../mailTypes';

// The catalogue's record of an appointment as the page saves it.
export type {EventDraft};

import type {Fingerprint, RemoteRef} from '../records';
export type {Fingerprint, RemoteRef} from '../records';
export {creationToken} from '../records';

export interface Calendar {
    id: string;
    account_id: string;
    name: string;
    colour: string;
    remote: RemoteRef;
    sync_token: string | null;
    is_default: boolean;
    can_write: boolean;
    is_shared: boolean;
    owner: string | null;
}

export interface CalendarView {
    calendar: Calendar;
    is_visible: boolean;
    display_colour: string;
}

export interface Address {
    name: string | null;
    email: string;
}

export type PartStat = 'NeedsAction' | 'Accepted' | 'Declined' | 'Tentative' | 'Delegated';

export interface Attendee {
    address: Address;
    kind: 'Individual' | 'Room' | 'Resource';
    role: 'Chair' | 'Required' | 'Optional' | 'NonParticipant';
    partstat: PartStat;
    rsvp: boolean;
}

export interface Reminder {
    minutes_before: number;
    description: string | null;
}

export interface Recurrence {
    rrule: string | null;
    rdates: string[];
    exdates: string[];
}

export interface MeetLink {
    provider: 'Ruzuvir' | 'Other';
    url: string;
    room_id: string | null;
}

export interface Event {
    id: string;
    calendar_id: string;
    remote: RemoteRef;
    uid: string;
    ical_blob_ref: Fingerprint;
    title: string;
    description: string;
    location: string;
    start: string;
    end: string;
    all_day: boolean;
    tz: string | null;
    recurrence: Recurrence | null;
    recurrence_id: string | null;
    master_id: string | null;
    organizer: Address | null;
    attendees: Attendee[];
    my_partstat: PartStat | null;
    reminders: Reminder[];
    status: 'Tentative' | 'Confirmed' | 'Cancelled';
    transparency: 'Free' | 'Busy';
    meet: MeetLink | null;
    attachments: AttachmentMeta[];
    etag: string | null;
}

export interface EventInstance {
    event: Event;
    start: string;
    end: string;
    recurrence_id: string | null;
}

export interface EventDetail {
    event: Event;
    revision: Fingerprint;
}

// What the page sends to save an appointment: every member the back end reads, none other.
export interface RecurrenceOptions {
    frequency: 'Daily' | 'Weekly' | 'Monthly' | 'Yearly';
    interval: number;
    weekdays: number[];
    count: number | null;
    until_date: string | null;
    start: string;
    all_day: boolean;
    tz: string | null;
}

export interface ReminderNotice {
    key: string;
    event_id: string;
    calendar_id: string;
    title: string;
    start: string;
    trigger: string;
    minutes_before: number;
    meeting_url: string | null;
}

export interface TaskReminderNotice {
    key: string;
    task_id: string;
    list_id: string;
    title: string;
    due: string;
}

export class CalendarApi {
    constructor(readonly bridge: Bridge) {}

    calendars(): Promise<CalendarView[]> {
        return invokeCommand(this.bridge, 'calendars.list');
    }

    setVisible(id: string, visible: boolean): Promise<null> {
        return invokeCommand(this.bridge, 'calendars.set_visible', {id, visible});
    }

    palette(): Promise<string[]> {
        return invokeCommand(this.bridge, 'calendars.palette');
    }

    setColour(id: string, colour: string): Promise<null> {
        return invokeCommand(this.bridge, 'calendars.set_colour', {id, colour});
    }

    range(from: string, to: string): Promise<EventInstance[]> {
        return invokeCommand(this.bridge, 'events.range', {from, to, calendarIds: null});
    }

    get(id: string): Promise<EventDetail> {
        return invokeCommand(this.bridge, 'events.get', {id});
    }

    upsert(event: EventDraft, sendInvites = false): Promise<EventDetail> {
        return invokeCommand(this.bridge, 'events.upsert', {event, sendInvites});
    }

    // The busy times of the people, as the first connected account that can ask a server reports them.
    freeBusy(attendees: Address[], from: string, to: string): Promise<FreeBusy[]> {
        return invokeCommand(this.bridge, 'events.freebusy', {attendees, from, to});
    }

    // A fresh meeting link for an appointment still being written; nothing is stored.
    newMeetLink(): Promise<MeetLink> {
        return invokeCommand(this.bridge, 'events.new_meet_link');
    }

    // A stored appointment saved with a meeting link (its own, when it has one already).
    addMeet(id: string): Promise<MeetLink> {
        return invokeCommand(this.bridge, 'events.add_meet', {id});
    }

    remove(id: string, expectedRevision: Fingerprint, recurrenceId: string | null): Promise<null> {
        return invokeCommand(this.bridge, 'events.delete', {id, expectedRevision, recurrenceId, notify: false});
    }

    // A whole appointment, series included, queued as a background job; the answer is the queued job.
    transfer(ids: string[], targetCalendarId: string, move: boolean): Promise<Job> {
        return invokeCommand(this.bridge, move ? 'events.move' : 'events.copy', {ids, targetCalendarId});
    }

    respond(id: string, partstat: 'Accepted' | 'Declined' | 'Tentative', comment: string | null): Promise<null> {
        return invokeCommand(this.bridge, 'events.respond', {id, partstat, comment});
    }

    recurrence(options: RecurrenceOptions): Promise<Recurrence> {
        return invokeCommand(this.bridge, 'events.recurrence_from_options', {options});
    }

    remindersDue(): Promise<ReminderNotice[]> {
        return invokeCommand(this.bridge, 'events.reminders_due');
    }

    taskRemindersDue(): Promise<TaskReminderNotice[]> {
        return invokeCommand(this.bridge, 'tasks.reminders_due');
    }

    snooze(kind: 'event' | 'task', key: string, minutes: number): Promise<null> {
        return invokeCommand(this.bridge, kind === 'event' ? 'events.reminder_snooze' : 'tasks.reminder_snooze', {
            key,
            minutes,
        });
    }

    dismiss(kind: 'event' | 'task', key: string): Promise<null> {
        return invokeCommand(this.bridge, kind === 'event' ? 'events.reminder_dismiss' : 'tasks.reminder_dismiss', {
            key,
        });
    }

    // Whether the shell asks the window to list due reminders (its desktop's notifications carry no buttons).
    reminderFallback(): Promise<boolean> {
        return invokeCommand(this.bridge, 'reminder_fallback_enabled');
    }

    // The accounts the calendars are grouped under.
    accounts(): Promise<Account[]> {
        return invokeCommand(this.bridge, 'accounts.list');
    }

    // A transfer's job, read once to catch up with progress sent before the page followed it.
    job(id: string): Promise<JobDetail> {
        return invokeCommand(this.bridge, 'jobs.get', {id});
    }
}

// The draft that saves `event` unchanged under `revision`; callers change what the user edited.
export function draftOf(event: Event, revision: Fingerprint): EventDraft {
    return {
        id: event.id,
        calendar_id: event.calendar_id,
        expected_revision: revision,
        creation_token: null,
        uid: event.uid,
        title: event.title,
        description: event.description,
        location: event.location,
        start: event.start,
        end: event.end,
        all_day: event.all_day,
        tz: event.tz,
        recurrence: event.recurrence,
        recurrence_id: null,
        organizer: event.organizer,
        attendees: event.attendees,
        reminders: event.reminders,
        status: event.status,
        transparency: event.transparency,
        meet: event.meet,
        attachments: event.attachments,
    };
}
