import {useRef, useState} from 'react';
import {t} from '../i18n';
import {creationToken, type CalendarApi, type CalendarView, type EventInstance} from './api';
import {
    formOf,
    lengthOf,
    newForm,
    saveForm,
    withStart,
    type EditorForm,
    type FormLength,
    type Repeat,
    type Scope,
} from './actions';
import {dateFieldFormat, timeFieldFormat, type Regional} from '../formatting';
import {failureText} from '../failure';
import {Attendees, MeetingLink} from './EventPeople';
import {calendarChoiceLabel, readOnlyReason} from './newAppointments';
import type {Account} from '../generated/bindings';
import {Lock} from 'lucide-react';
import {Button, DateField, Dialog, FormField, TimeField} from '../ui';
import type {Served} from '../served';

export type EditorRequest =
    | {kind: 'new'; calendarId: string; start: Date; allDay: boolean}
    | {
          kind: 'existing';
          instance: EventInstance;
          scope: Scope | null;
      };

const kReminderChoices = [0, 5, 15, 30, 60, 120, 1440];

function reminderLabel(minutes: number): string {
    if (minutes === 0) return t('At the start');
    if (minutes % 1440 === 0) return t('{0} days before', minutes / 1440);
    if (minutes % 60 === 0) return t('{0} hours before', minutes / 60);
    return t('{0} minutes before', minutes);
}

export function EventEditor({
    api,
    request,
    calendars,
    served,
    regional,
    onClose,
    onSaved,
    onDelete,
    onTransfer,
    schedules = new Set<string>(),
    directories = new Set<string>(),
    availability = new Set<string>(),
    accounts = [],
    eventCalendar = null,
}: {
    api: CalendarApi;
    request: EditorRequest;
    // The calendars that take appointments made or changed here.
    calendars: CalendarView[];
    // The accounts, to name each calendar's and to say why another calendar is read only.
    accounts?: readonly Account[];
    // The calendar of the appointment opened, whether or not it takes changes.
    eventCalendar?: CalendarView | null;
    // The accounts whose servers send invitations to attendees.
    schedules?: ReadonlySet<string>;
    // The accounts whose server directory completes attendees' addresses.
    directories?: ReadonlySet<string>;
    // The accounts whose servers answer when attendees are free.
    availability?: ReadonlySet<string>;
    served: Served;
    regional: Regional;
    onClose: () => void;
    onSaved: () => void;
    onDelete: (instance: EventInstance, scope: Scope) => void;
    // Copies or moves the whole appointment to another calendar; absent where it cannot go anywhere.
    onTransfer?: () => void;
}) {
    const [form, setForm] = useState<EditorForm>(() => {
        if (request.kind === 'existing') return formOf(request.instance);
        const initial = newForm(request.calendarId, request.start);
        return request.allDay ? {...initial, allDay: true} : initial;
    });
    // One token per new appointment, so that a retried save finds the appointment the first one made.
    const [token] = useState(() => creationToken());
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const instance = request.kind === 'existing' ? request.instance : null;
    const scope: Scope = request.kind === 'existing' ? (request.scope ?? 'series') : 'series';
    const writable = instance === null || calendars.some((row) => row.calendar.id === instance.event.calendar_id);
    const canSave = served.has('events.upsert') && (instance === null || served.has('events.get')) && writable;
    const calendarAccount = calendars.find((row) => row.calendar.id === form.calendarId)?.calendar.account_id;
    const directoryAccount =
        served.has('contacts.directory_search') && calendarAccount !== undefined && directories.has(calendarAccount)
            ? calendarAccount
            : null;
    const canDelete = instance !== null && served.has('events.delete') && served.has('events.get') && writable;
    const occurrence = scope === 'occurrence' && instance?.recurrence_id != null;
    const canRepeat = served.has('events.recurrence_from_options') && !occurrence;
    const invitation = instance !== null && instance.event.my_partstat !== null && served.has('events.respond');
    const dateFormat = dateFieldFormat(regional);
    const timeFormat = timeFieldFormat(regional);
    // The appointment's length as last set: a new start moves the end along by it, also past a start typed
    // halfway that read as no time.
    const length = useRef<FormLength | null>(null);
    length.current ??= lengthOf(form, instance);
    const set = <K extends keyof EditorForm>(key: K, value: EditorForm[K]) => {
        const next = {...form, [key]: value};
        length.current = lengthOf(next, instance) ?? length.current;
        setForm(next);
    };
    const setStart = (start: {startDate?: string; startTime?: string}) =>
        setForm(withStart(form, start, length.current));

    const save = () => {
        setBusy(true);
        setFailure(null);
        saveForm(
            api,
            form,
            instance === null ? null : {instance, scope},
            token,
            calendarAccount !== undefined && schedules.has(calendarAccount),
        )
            .then(onSaved, (error) => setFailure(failureText(error)))
            .finally(() => setBusy(false));
    };
    const respond = (partstat: 'Accepted' | 'Declined' | 'Tentative') => {
        if (instance === null) return;
        setFailure(null);
        api.respond(instance.event.id, partstat, null).then(onClose, (error) => setFailure(failureText(error)));
    };
    const reminders =
        form.reminder === null || kReminderChoices.includes(form.reminder)
            ? kReminderChoices
            : [...kReminderChoices, form.reminder];

    return (
        <Dialog
            className="event-editor"
            wide
            form
            title={instance === null ? t('New appointment') : occurrence ? t('One occurrence') : t('Appointment')}
            cancelLabel={canSave ? t('Cancel') : t('Close')}
            cancelClassName="cancel"
            onCancel={onClose}
            actions={[
                ...(canDelete && instance !== null
                    ? [
                          {
                              label: occurrence ? t('Delete this occurrence') : t('Delete'),
                              kind: 'destructive' as const,
                              className: 'delete-event',
                              onClick: () => onDelete(instance, scope),
                          },
                      ]
                    : []),
                ...(onTransfer !== undefined
                    ? [{label: t('Copy or move appointment'), className: 'transfer-event', onClick: onTransfer}]
                    : []),
                ...(canSave
                    ? [
                          {
                              label: t('Save'),
                              kind: 'suggested' as const,
                              className: 'save-event',
                              disabled: busy,
                              onClick: () => {
                                  if (!busy) save();
                              },
                          },
                      ]
                    : []),
            ]}
        >
            {instance !== null && !writable && (
                <p className="event-read-only" role="note">
                    <Lock aria-hidden="true" size={16} />
                    {(eventCalendar !== null && readOnlyReason(eventCalendar, accounts)) || t('Read only')}
                </p>
            )}
            <FormField label={t('Title')}>
                <input
                    name="title"
                    value={form.title}
                    readOnly={!canSave}
                    autoFocus
                    onChange={(e) => set('title', e.target.value)}
                />
            </FormField>
            {instance === null && (
                <FormField label={t('Calendar')}>
                    <select name="calendar" value={form.calendarId} onChange={(e) => set('calendarId', e.target.value)}>
                        {calendars.map((row) => (
                            <option key={row.calendar.id} value={row.calendar.id}>
                                {calendarChoiceLabel(row, accounts)}
                            </option>
                        ))}
                    </select>
                </FormField>
            )}
            <FormField label={t('Location')}>
                <input
                    name="location"
                    value={form.location}
                    readOnly={!canSave}
                    onChange={(e) => set('location', e.target.value)}
                />
            </FormField>
            <label className="inline">
                <input
                    type="checkbox"
                    name="all-day"
                    checked={form.allDay}
                    disabled={!canSave}
                    onChange={(e) => set('allDay', e.target.checked)}
                />
                {t('All day')}
            </label>
            <div className="times">
                <FormField label={t('Starts')}>
                    <DateField
                        name="start-date"
                        pickerLabel={t('Choose a date')}
                        {...dateFormat}
                        value={form.startDate}
                        readOnly={!canSave}
                        onChange={(value) => setStart({startDate: value})}
                    />
                </FormField>
                {!form.allDay && (
                    <TimeField
                        name="start-time"
                        {...timeFormat}
                        aria-label={t('Start time')}
                        value={form.startTime}
                        readOnly={!canSave}
                        onChange={(value) => setStart({startTime: value})}
                    />
                )}
                <FormField label={t('Ends')}>
                    <DateField
                        name="end-date"
                        pickerLabel={t('Choose a date')}
                        {...dateFormat}
                        value={form.endDate}
                        readOnly={!canSave}
                        onChange={(value) => set('endDate', value)}
                    />
                </FormField>
                {!form.allDay && (
                    <TimeField
                        name="end-time"
                        {...timeFormat}
                        aria-label={t('End time')}
                        value={form.endTime}
                        readOnly={!canSave}
                        onChange={(value) => set('endTime', value)}
                    />
                )}
            </div>
            {canRepeat && canSave && (
                <FormField label={t('Repeats')}>
                    <select name="repeat" value={form.repeat} onChange={(e) => set('repeat', e.target.value as Repeat)}>
                        <option value="none">{t('Never')}</option>
                        <option value="Daily">{t('Every day')}</option>
                        <option value="Weekly">{t('Every week')}</option>
                        <option value="Monthly">{t('Every month')}</option>
                        <option value="Yearly">{t('Every year')}</option>
                    </select>
                </FormField>
            )}
            <FormField label={t('Reminder')}>
                <select
                    name="reminder"
                    value={form.reminder === null ? '' : String(form.reminder)}
                    disabled={!canSave}
                    onChange={(e) => set('reminder', e.target.value === '' ? null : Number(e.target.value))}
                >
                    <option value="">{t('None')}</option>
                    {reminders.map((minutes) => (
                        <option key={minutes} value={minutes}>
                            {reminderLabel(minutes)}
                        </option>
                    ))}
                </select>
            </FormField>
            {!occurrence && (
                <Attendees
                    api={api}
                    form={form}
                    kept={instance}
                    directoryAccount={directoryAccount}
                    availability={
                        served.has('events.freebusy') &&
                        calendarAccount !== undefined &&
                        availability.has(calendarAccount)
                    }
                    editable={canSave}
                    served={served}
                    regional={regional}
                    onChange={(attendees) => set('attendees', attendees)}
                />
            )}
            {canSave && !occurrence && (
                <MeetingLink
                    api={api}
                    form={form}
                    instance={instance}
                    served={served}
                    onLink={(meet, stored) =>
                        setForm((before) => ({
                            ...before,
                            meet,
                            location: stored?.location ?? (before.location.trim() === '' ? meet.url : before.location),
                            description: stored?.description ?? before.description,
                        }))
                    }
                />
            )}
            <FormField label={t('Notes')}>
                <textarea
                    name="description"
                    value={form.description}
                    readOnly={!canSave}
                    onChange={(e) => set('description', e.target.value)}
                />
            </FormField>
            {instance !== null && instance.event.organizer !== null && (
                <p className="organizer">
                    {t('Organizer')}: {instance.event.organizer.name ?? instance.event.organizer.email}
                </p>
            )}
            {invitation && (
                <div className="invitation" role="group" aria-label={t('Your answer')}>
                    <Button
                        className="respond-accept"
                        aria-pressed={instance?.event.my_partstat === 'Accepted'}
                        onClick={() => respond('Accepted')}
                    >
                        {t('Accept')}
                    </Button>
                    <Button
                        className="respond-tentative"
                        aria-pressed={instance?.event.my_partstat === 'Tentative'}
                        onClick={() => respond('Tentative')}
                    >
                        {t('Tentative')}
                    </Button>
                    <Button
                        className="respond-decline"
                        aria-pressed={instance?.event.my_partstat === 'Declined'}
                        onClick={() => respond('Declined')}
                    >
                        {t('Decline')}
                    </Button>
                </div>
            )}
            {failure !== null && (
                <p role="alert" className="editor-failure">
                    {failure}
                </p>
            )}
        </Dialog>
    );
}
