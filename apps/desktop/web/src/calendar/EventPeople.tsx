// The event editor's people and meeting: the attendees (completed from the address books as they are typed), when
// they are busy on the appointment's day as their server reports it, and a meeting link for the appointment.
import {useState} from 'react';
import {AddressField} from '../AddressField';
import {parseAddressList} from '../draft';
import type {FreeBusy, MeetLink} from '../generated/bindings';
import {t} from '../i18n';
import {Button, FormField} from '../ui';
import {CalendarIcon} from '../ui/icons';
import type {CalendarApi, EventInstance} from './api';
import {timedSpan, type EditorForm} from './actions';
import {fromInputs, startOfDay, utcText} from '../dates';
import {failureText} from '../failure';
import {clock, type Regional} from '../formatting';
import './eventPeople.css';
import type {Served} from '../served';

export interface BusyAnswer {
    attendee: string;
    // Busy during the appointment's own time.
    clash: boolean;
    // The busy stretches of the day, in local time.
    stretches: Array<{from: Date; to: Date}>;
}

// Each attendee's busy times of the day, and whether one of them overlaps [start, end).
export function busyAnswers(rows: readonly FreeBusy[], start: Date, end: Date): BusyAnswer[] {
    return rows.map((row) => {
        const stretches = row.busy
            .map((range) => ({from: new Date(range.from), to: new Date(range.to)}))
            .filter((range) => !Number.isNaN(range.from.getTime()) && !Number.isNaN(range.to.getTime()))
            .sort((a, b) => a.from.getTime() - b.from.getTime());
        return {
            attendee: row.attendee,
            clash: stretches.some((range) => range.from < end && range.to > start),
            stretches,
        };
    });
}

export function Attendees({
    api,
    form,
    kept = null,
    editable,
    served,
    regional,
    directoryAccount,
    availability,
    onChange,
}: {
    api: CalendarApi;
    form: EditorForm;
    // The appointment the form shows, whose times it keeps while their fields are as it had them.
    kept?: EventInstance | null;
    // The calendar's account when its server directory completes addresses too.
    directoryAccount: string | null;
    // Whether the calendar's server tells when the attendees are free.
    availability: boolean;
    editable: boolean;
    served: Served;
    regional: Regional;
    onChange: (attendees: string) => void;
}) {
    const [answers, setAnswers] = useState<BusyAnswer[] | null>(null);
    const [busy, setBusy] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const parsed = parseAddressList(form.attendees);
    const people = parsed.ok ? parsed.addresses : [];
    const timed = timedSpan(form, kept);
    const start = form.allDay ? fromInputs(form.startDate, '00:00') : timed.start;
    const end = form.allDay ? fromInputs(form.endDate, '23:59') : timed.end;
    const check = () => {
        if (start === null || end === null) return;
        // The whole days the appointment touches.
        const from = startOfDay(start);
        const last = startOfDay(end);
        const to = new Date(last.getFullYear(), last.getMonth(), last.getDate() + 1);
        setBusy(true);
        setFailure(null);
        api.freeBusy(people, utcText(from), utcText(to))
            .then(
                (rows) => setAnswers(busyAnswers(rows, start, end)),
                (error: unknown) => {
                    setAnswers(null);
                    setFailure(failureText(error));
                },
            )
            .finally(() => setBusy(false));
    };
    return (
        <div className="event-attendees">
            <FormField label={t('Attendees')}>
                {editable ? (
                    <AddressField
                        className="event-attendees-field"
                        value={form.attendees}
                        enabled={served.has('contacts.list')}
                        directoryAccount={directoryAccount}
                        onChange={(value) => {
                            setAnswers(null);
                            onChange(value);
                        }}
                    />
                ) : (
                    <input className="event-attendees-field" value={form.attendees} readOnly />
                )}
            </FormField>
            {availability && people.length > 0 && (
                <Button
                    className="check-availability"
                    icon={CalendarIcon}
                    disabled={busy || start === null}
                    onClick={check}
                >
                    {t('Check availability')}
                </Button>
            )}
            {failure !== null && (
                <p role="alert" className="availability-failure">
                    {failure}
                </p>
            )}
            {answers !== null && (
                <ul className="availability" aria-label={t('Availability')}>
                    {answers.map((answer) => (
                        <li key={answer.attendee} data-attendee={answer.attendee} data-clash={answer.clash}>
                            <span className="availability-who">{answer.attendee}</span>{' '}
                            <span className="availability-verdict">
                                {answer.clash ? t('Busy at this time') : t('Free at this time')}
                            </span>
                            {answer.stretches.length > 0 && (
                                <span className="availability-stretches">
                                    {answer.stretches
                                        .map((range) => `${clock(range.from, regional)}–${clock(range.to, regional)}`)
                                        .join(', ')}
                                </span>
                            )}
                        </li>
                    ))}
                </ul>
            )}
        </div>
    );
}

// A meeting link for the appointment: a new appointment takes a fresh link into its form, a stored one is saved
// with it at once. The link and its location show in the form.
export function MeetingLink({
    api,
    form,
    instance,
    served,
    onLink,
}: {
    api: CalendarApi;
    form: EditorForm;
    instance: EventInstance | null;
    served: Served;
    // The link, and for a stored appointment the location and notes it was saved with.
    onLink: (link: MeetLink, stored: {location: string; description: string} | null) => void;
}) {
    const [busy, setBusy] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const command = instance === null ? 'events.new_meet_link' : 'events.add_meet';
    const add = () => {
        setBusy(true);
        setFailure(null);
        const adding =
            instance === null
                ? api.newMeetLink().then((link) => onLink(link, null))
                : api.addMeet(instance.event.id).then(async (link) => {
                      const {event} = await api.get(instance.event.id);
                      onLink(link, {location: event.location, description: event.description});
                  });
        adding.catch((error: unknown) => setFailure(failureText(error))).finally(() => setBusy(false));
    };
    return (
        <div className="event-meeting">
            {form.meet !== null ? (
                <p className="meeting-link">
                    {t('Meeting link')}: <span className="meeting-url">{form.meet.url}</span>
                </p>
            ) : (
                served.has(command) && (
                    <Button className="add-meeting-link" disabled={busy} onClick={add}>
                        {t('Add meeting link')}
                    </Button>
                )
            )}
            {failure !== null && (
                <p role="alert" className="meeting-failure">
                    {failure}
                </p>
            )}
        </div>
    );
}
