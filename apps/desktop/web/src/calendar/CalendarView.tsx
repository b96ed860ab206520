import {useCallback, useEffect, useMemo, useRef, useState} from 'react';
import {withBridge} from '../bridgeContext';
import {ChevronLeft, ChevronRight, Lock, Plus} from 'lucide-react';
import type {Bridge, StoreChanged} from '../bridge';
import {t} from '../i18n';
import {failureText} from '../failure';
import {useServed} from '../served';
import {CalendarApi, type CalendarView as CalendarRow, type EventInstance} from './api';
import {deleteInstance, isRecurring, moveInstance, type Scope} from './actions';
import {onDay, sameDay, spanOf, startOfDay, stepAnchor, utcText, viewRange, type ViewKind} from '../dates';
import {appointmentCalendars, readOnlyReason, takesNothing} from './newAppointments';
import {accountName, collectionName} from '../accountNames';
import {EventEditor, type EditorRequest} from './EventEditor';
import {dayTitle, monthTitle, useRegional, weekdayName, weekTitle} from '../formatting';
import {ReminderPanel} from './ReminderPanel';
import {EventChip} from './EventChip';
import {kHourHeight, kMorningHour} from './dayLayout';
import {chipKey, WeekGrid, type ChipPlace} from './WeekGrid';
import type {Account} from '../generated/bindings';
import {
    TransferDialog,
    transferAccounts,
    transferTargets,
    useTransferProgress,
    type TransferRequest,
} from './TransferDialog';
import {WindowOpener} from '../windows';
import {Button, Dialog} from '../ui';
import {colourName, colourNames} from '../ui/colourNames';
import '../collections.css';
import './calendar.css';

const kCommands = [
    'calendars.list',
    'calendars.set_visible',
    'calendars.palette',
    'calendars.set_colour',
    'events.range',
    'events.get',
    'events.upsert',
    'events.delete',
    'events.copy',
    'events.move',
    'jobs.get',
    'accounts.list',
    'events.respond',
    'events.recurrence_from_options',
    'events.reminders_due',
    'events.reminder_snooze',
    'events.reminder_dismiss',
    'tasks.reminders_due',
    'tasks.reminder_snooze',
    'tasks.reminder_dismiss',
    'events.freebusy',
    'events.new_meet_link',
    'events.add_meet',
    'contacts.list',
    'contacts.directory_search',
] as const;
// The most lines of appointments a day of the month shows, the "+N more" line among them.
const kMonthChips = 4;

interface Dragged {
    instance: EventInstance;
    // Minutes between the occurrence's start and the point where it was taken.
    grip: number;
}

// A choice between one occurrence and its whole series, asked before a recurring appointment moves or goes.
function ScopeChoice({question, onChoose}: {question: string; onChoose: (scope: Scope | null) => void}) {
    return (
        <Dialog
            className="scope-choice"
            title={question}
            cancelLabel={t('Cancel')}
            onCancel={() => onChoose(null)}
            actions={[
                {
                    label: t('Only this occurrence'),
                    className: 'scope-occurrence',
                    onClick: () => onChoose('occurrence'),
                },
                {label: t('The whole series'), className: 'scope-series', onClick: () => onChoose('series')},
            ]}
        />
    );
}

function CalendarViewView({bridge}: {bridge: Bridge}) {
    const api = useMemo(() => new CalendarApi(bridge), [bridge]);
    const served = useServed(bridge, kCommands);
    const regional = useRegional(bridge);
    const [kind, setKind] = useState<ViewKind>('week');
    const [anchor, setAnchor] = useState(() => startOfDay(new Date()));
    const [calendars, setCalendars] = useState<CalendarRow[]>([]);
    const [instances, setInstances] = useState<EventInstance[]>([]);
    const [failure, setFailure] = useState<string | null>(null);
    const [editor, setEditor] = useState<EditorRequest | null>(null);
    const [pendingMove, setPendingMove] = useState<{instance: EventInstance; start: Date} | null>(null);
    const dragged = useRef<Dragged | null>(null);
    const [transferring, setTransferring] = useState<TransferRequest | null>(null);
    const transferProgress = useTransferProgress(bridge, served.has('jobs.get'));
    const [accounts, setAccounts] = useState<Account[]>([]);
    const [palette, setPalette] = useState<string[]>([]);
    const [colouring, setColouring] = useState<string | null>(null);
    const canColour = served.has('calendars.palette') && served.has('calendars.set_colour');
    const paletteNames = colourNames(palette);
    useEffect(() => {
        if (canColour) api.palette().then(setPalette, () => setPalette([]));
    }, [api, canColour]);
    const range = useMemo(() => viewRange(kind, anchor, regional.firstDay), [kind, anchor, regional.firstDay]);
    const mainPane = useRef<HTMLDivElement>(null);
    const canRead = served.has('events.range');
    // A day or a week opens on the working day's morning, not at midnight.
    useEffect(() => {
        // The month fits the pane from its top: it does not keep the hours' scroll.
        if (mainPane.current) mainPane.current.scrollTop = kind === 'month' ? 0 : (kMorningHour - 0.25) * kHourHeight;
    }, [kind, canRead]);
    const canEdit = served.has('events.get') && served.has('events.upsert');
    const reload = useCallback(() => {
        if (served.has('calendars.list')) api.calendars().then(setCalendars, (error) => setFailure(failureText(error)));
        if (served.has('accounts.list')) api.accounts().then(setAccounts, () => setAccounts([]));
        if (canRead) {
            api.range(utcText(range.from), utcText(range.to)).then(
                (rows) => {
                    setInstances(rows);
                    setFailure(null);
                },
                (error) => setFailure(failureText(error)),
            );
        }
    }, [api, served, canRead, range]);
    useEffect(() => {
        reload();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (['events', 'accounts'].includes(change.scope)) reload();
        });
    }, [bridge, reload]);

    const colours = useMemo(() => new Map(calendars.map((row) => [row.calendar.id, row.display_colour])), [calendars]);
    const editable = useMemo(() => appointmentCalendars(calendars, accounts), [calendars, accounts]);
    const writable = useMemo(() => new Set(editable.map((row) => row.calendar.id)), [editable]);
    const firstWritable = editable.find((row) => row.is_visible) ?? editable[0];

    const run = (work: Promise<unknown>) => {
        setFailure(null);
        work.then(reload, (error) => setFailure(failureText(error)));
    };
    const open = (instance: EventInstance) => {
        // Which occurrences to change is asked only where the appointment can change.
        if (isRecurring(instance) && canEdit && writable.has(instance.event.calendar_id)) {
            setEditor({kind: 'existing', instance, scope: null});
        } else {
            setEditor({kind: 'existing', instance, scope: 'series'});
        }
    };
    const create = (start: Date, allDay = false) => {
        if (!canEdit || firstWritable === undefined) return;
        setEditor({kind: 'new', calendarId: firstWritable.calendar.id, start, allDay});
    };
    // A drop on an hour puts the point where the appointment was taken there; a drop on a day keeps its time of day.
    const drop = (start: Date, dayOnly: boolean) => {
        const taken = dragged.current;
        dragged.current = null;
        if (taken === null || !canEdit) return;
        const from = spanOf(taken.instance).start;
        const at = dayOnly
            ? new Date(start.getFullYear(), start.getMonth(), start.getDate(), from.getHours(), from.getMinutes())
            : new Date(start.getTime() - taken.grip * 60_000);
        if (isRecurring(taken.instance) && taken.instance.recurrence_id !== null) {
            setPendingMove({instance: taken.instance, start: at});
        } else {
            run(moveInstance(api, taken.instance, at, 'series'));
        }
    };
    const canTransfer = served.has('events.copy') && served.has('events.move');
    const eligible = useMemo(() => transferAccounts(accounts), [accounts]);
    const schedules = useMemo(
        () => new Set(accounts.filter((account) => account.capabilities.scheduling).map((account) => account.id)),
        [accounts],
    );
    const directories = useMemo(
        () => new Set(accounts.filter((account) => account.capabilities.directory_search).map((account) => account.id)),
        [accounts],
    );
    const availability = useMemo(
        () => new Set(accounts.filter((account) => account.capabilities.freebusy).map((account) => account.id)),
        [accounts],
    );
    const targetsOf = (instance: EventInstance) => (canTransfer ? transferTargets(calendars, eligible, instance) : []);
    const transfer = (instance: EventInstance, targetCalendarId: string, move: boolean) => {
        setFailure(null);
        transferProgress
            .follow(move, () => api.transfer([instance.event.id], targetCalendarId, move))
            .catch((error: unknown) => setFailure(failureText(error)));
    };
    // A drop on a calendar of the list moves the appointment there; with Ctrl held it copies it.
    const takes = (row: CalendarRow, taken: Dragged | null) =>
        taken !== null && targetsOf(taken.instance).some((each) => each.calendar.id === row.calendar.id);
    const calendarDropTarget = (row: CalendarRow) => ({
        onDragOver: (e: React.DragEvent) => {
            if (takes(row, dragged.current)) e.preventDefault();
        },
        onDrop: (e: React.DragEvent) => {
            e.preventDefault();
            const taken = dragged.current;
            dragged.current = null;
            if (taken !== null && takes(row, taken)) transfer(taken.instance, row.calendar.id, !e.ctrlKey);
        },
    });
    const chip = (instance: EventInstance, place: ChipPlace = {}) => (
        <EventChip
            key={chipKey(instance)}
            grid={place.grid}
            instance={instance}
            colour={colours.get(instance.event.calendar_id) ?? 'var(--color-text-dim)'}
            regional={regional}
            draggable={canEdit && writable.has(instance.event.calendar_id)}
            onOpen={() => open(instance)}
            onTransfer={targetsOf(instance).length > 0 ? () => openTransfer(instance) : undefined}
            onDragStart={(grip) => {
                dragged.current = {instance, grip};
            }}
            style={place.style}
            oneLine={place.oneLine}
            wrapped={place.wrapped}
            shown={place.shown}
        />
    );
    // A month day shows its first appointments and how many more there are; the rest are in its day view.
    const monthDay = (shown: EventInstance[], day: Date) => {
        const fits = shown.length > kMonthChips ? kMonthChips - 1 : shown.length;
        return [
            ...shown.slice(0, fits).map((instance) => chip(instance)),
            shown.length > fits && (
                <Button
                    key="more"
                    type="button"
                    className="month-more"
                    onClick={() => {
                        setAnchor(startOfDay(day));
                        setKind('day');
                    }}
                >
                    {t('+{0} more', shown.length - fits)}
                </Button>
            ),
        ];
    };
    const dropTarget = (start: Date, dayOnly: boolean) => ({
        onDragOver: (e: React.DragEvent) => {
            if (dragged.current !== null) e.preventDefault();
        },
        onDrop: (e: React.DragEvent) => {
            e.preventDefault();
            drop(start, dayOnly);
        },
    });

    // The transfer dialog gives the focus back to the appointment it was opened for when it closes: the chip it was
    // opened from (its menu key, a right click that focused it), else that appointment's chip in the view (from its
    // editor, which has closed), rather than to what had the focus before (the editor's button, gone; another chip).
    const transferFrom = useRef<{instance: EventInstance; chip: HTMLElement | null} | null>(null);
    const openTransfer = (instance: EventInstance) => {
        const focused = document.activeElement;
        const chip =
            focused instanceof HTMLElement &&
            focused.classList.contains('event-chip') &&
            focused.dataset.eventId === instance.event.id &&
            focused.dataset.start === instance.start
                ? focused
                : null;
        transferFrom.current = {instance, chip};
        setTransferring({instance});
    };
    useEffect(() => {
        const from = transferFrom.current;
        if (transferring !== null || from === null) return;
        transferFrom.current = null;
        const chip =
            (from.chip?.isConnected ? from.chip : null) ??
            [...(mainPane.current?.querySelectorAll<HTMLElement>('.event-chip') ?? [])].find(
                (each) => each.dataset.eventId === from.instance.event.id && each.dataset.start === from.instance.start,
            );
        chip?.focus();
    }, [transferring]);
    // An appointment deleted from its editor hands the focus on, once it has left the view, to the next one in time
    // (else the one before), else to the grid's Tab stop or the view itself, where the focus fell to the page's body.
    const focusAfterDelete = useRef<{gone: string; next: string | null} | null>(null);
    const noteDeleted = (instance: EventInstance, scope: Scope) => {
        const pane = mainPane.current;
        if (pane === null) return;
        const chipOf = (element: HTMLElement) =>
            `.event-chip[data-event-id="${CSS.escape(element.dataset.eventId ?? '')}"][data-recurrence-id="${CSS.escape(element.dataset.recurrenceId ?? '')}"]`;
        const gone = `.event-chip[data-event-id="${CSS.escape(instance.event.id)}"]${
            scope === 'occurrence' ? `[data-recurrence-id="${CSS.escape(instance.recurrence_id ?? '')}"]` : ''
        }`;
        const start = Date.parse(instance.start);
        const others = [...pane.querySelectorAll<HTMLElement>('.event-chip')]
            .filter((chip) => !chip.matches(gone))
            .sort((a, b) => Date.parse(a.dataset.start ?? '') - Date.parse(b.dataset.start ?? ''));
        const next = others.find((chip) => Date.parse(chip.dataset.start ?? '') >= start) ?? others.at(-1) ?? null;
        focusAfterDelete.current = {gone, next: next === null ? null : chipOf(next)};
    };
    useEffect(() => {
        const pending = focusAfterDelete.current;
        const pane = mainPane.current;
        if (pending === null || pane === null || pane.querySelector(pending.gone) !== null) return;
        focusAfterDelete.current = null;
        // The user may have gone on elsewhere meanwhile.
        if (document.activeElement !== null && document.activeElement !== document.body) return;
        const target =
            (pending.next === null ? null : pane.querySelector<HTMLElement>(pending.next)) ??
            pane.querySelector<HTMLElement>('[data-grid-key][tabindex="0"]') ??
            pane;
        // The grid takes the item focused as its Tab stop.
        target.focus();
    }, [instances]);
    const title =
        kind === 'month'
            ? monthTitle(anchor, regional)
            : kind === 'day'
              ? dayTitle(anchor, regional)
              : weekTitle(range.days[0], range.days[6], regional);
    const today = new Date();

    return (
        <div className="calendar-surface">
            <aside className="calendar-pane">
                {canEdit && firstWritable !== undefined && (
                    <Button type="button" className="new-event" onClick={() => create(nextHour(anchor))}>
                        <Plus aria-hidden="true" size={16} />
                        {t('New appointment')}
                    </Button>
                )}
                <ul className="calendar-list" aria-label={t('Calendars')}>
                    {calendars.map((row, at) => [
                        // The calendars under their account's name, as the back end lists them account by account.
                        (at === 0 || calendars[at - 1].calendar.account_id !== row.calendar.account_id) && (
                            <li key={`account-${row.calendar.account_id}`} className="calendar-list-account">
                                {accountName(accounts, row.calendar.account_id)}
                            </li>
                        ),
                        <li
                            key={row.calendar.id}
                            data-calendar-id={row.calendar.id}
                            title={readOnlyReason(row, accounts) ?? undefined}
                            {...calendarDropTarget(row)}
                        >
                            <label>
                                {served.has('calendars.set_visible') && (
                                    <input
                                        type="checkbox"
                                        checked={row.is_visible}
                                        onChange={(e) => run(api.setVisible(row.calendar.id, e.target.checked))}
                                    />
                                )}
                                {canColour && palette.length > 0 ? (
                                    <Button
                                        type="button"
                                        className="swatch choose-colour"
                                        aria-label={t('Colour')}
                                        aria-expanded={colouring === row.calendar.id}
                                        style={{background: row.display_colour}}
                                        onClick={(e) => {
                                            e.preventDefault();
                                            setColouring(colouring === row.calendar.id ? null : row.calendar.id);
                                        }}
                                    />
                                ) : (
                                    <span className="swatch" style={{background: row.display_colour}} />
                                )}
                                <span className="calendar-name">{collectionName(row.calendar, accounts)}</span>
                                {takesNothing(row, accounts) && (
                                    <span className="calendar-read-only">
                                        <Lock aria-hidden="true" size={14} />
                                        {t('Read only')}
                                    </span>
                                )}
                            </label>
                            {colouring === row.calendar.id && (
                                <div className="palette" role="group" aria-label={t('Colour')}>
                                    {palette.map((colour) => (
                                        <Button
                                            key={colour}
                                            type="button"
                                            className="palette-colour"
                                            data-colour={colour}
                                            aria-label={colourName(colour, paletteNames)}
                                            title={colourName(colour, paletteNames)}
                                            aria-pressed={colour === row.display_colour}
                                            style={{background: colour}}
                                            onClick={() => {
                                                setColouring(null);
                                                run(api.setColour(row.calendar.id, colour));
                                            }}
                                        />
                                    ))}
                                </div>
                            )}
                        </li>,
                    ])}
                </ul>
                <ReminderPanel api={api} served={served} regional={regional} />
            </aside>
            <section className="calendar-main" aria-label={t('Calendar')}>
                <header className="calendar-header pane-bar">
                    <div className="view-kinds linked" role="group" aria-label={t('Calendar')}>
                        {(['day', 'week', 'month'] as const).map((each) => (
                            <Button
                                key={each}
                                type="button"
                                className={`view-${each}`}
                                aria-pressed={kind === each}
                                onClick={() => setKind(each)}
                            >
                                {t(each === 'day' ? 'Day' : each === 'week' ? 'Week' : 'Month')}
                            </Button>
                        ))}
                    </div>
                    {/* Previous, Today and Next keep together where large text wraps the header. */}
                    <div className="view-steps">
                        <Button
                            type="button"
                            className="previous"
                            aria-label={t('Previous')}
                            onClick={() => setAnchor(stepAnchor(kind, anchor, -1))}
                        >
                            <ChevronLeft aria-hidden="true" size={16} />
                        </Button>
                        <Button type="button" className="today" onClick={() => setAnchor(startOfDay(new Date()))}>
                            {t('Today')}
                        </Button>
                        <Button
                            type="button"
                            className="next"
                            aria-label={t('Next')}
                            onClick={() => setAnchor(stepAnchor(kind, anchor, 1))}
                        >
                            <ChevronRight aria-hidden="true" size={16} />
                        </Button>
                    </div>
                    <h2 className="calendar-title">{title}</h2>
                </header>
                {transferProgress.line !== null && (
                    <p role="status" className="transfer-progress">
                        {transferProgress.line}
                        {transferProgress.failed && (
                            <Button
                                type="button"
                                className="show-job-details"
                                onClick={() => {
                                    new WindowOpener(bridge)
                                        .open({kind: 'jobs'})
                                        .catch((error: Error) => setFailure(error.message));
                                }}
                            >
                                {t('Show job details')}
                            </Button>
                        )}
                    </p>
                )}
                {failure !== null && (
                    <p role="alert" className="calendar-failure">
                        {failure}
                    </p>
                )}
                {/* The days scroll under the bar and its notices, which stay where the user looks. */}
                <div className="calendar-scroll" ref={mainPane} tabIndex={-1}>
                    {canRead && kind === 'month' && (
                        <div
                            className="month-grid"
                            style={{gridTemplateRows: `auto repeat(${range.days.length / 7}, minmax(5.5rem, 1fr))`}}
                        >
                            {range.days.slice(0, 7).map((day) => (
                                <div key={`h${day.getDay()}`} className="weekday-heading">
                                    {weekdayName(day, regional)}
                                </div>
                            ))}
                            {range.days.map((day) => (
                                <div
                                    key={day.getTime()}
                                    className={`month-cell${day.getMonth() === anchor.getMonth() ? '' : ' outside'}${
                                        sameDay(day, today) ? ' today' : ''
                                    }`}
                                    data-day={day.getTime()}
                                    onDoubleClick={() => create(atNine(day))}
                                    {...dropTarget(day, true)}
                                >
                                    <span className="day-number">{day.getDate()}</span>
                                    {monthDay(onDay(instances, day), day)}
                                </div>
                            ))}
                        </div>
                    )}
                    {canRead && kind !== 'month' && (
                        <WeekGrid
                            days={range.days}
                            title={title}
                            instances={instances}
                            regional={regional}
                            canCreate={canEdit && firstWritable !== undefined}
                            chip={chip}
                            onCreate={create}
                            dropTarget={dropTarget}
                        />
                    )}
                </div>
            </section>
            {pendingMove !== null && (
                <ScopeChoice
                    question={t('Move only this occurrence or the whole series?')}
                    onChoose={(scope) => {
                        const move = pendingMove;
                        setPendingMove(null);
                        if (scope !== null) run(moveInstance(api, move.instance, move.start, scope));
                    }}
                />
            )}
            {transferring !== null && (
                <TransferDialog
                    request={transferring}
                    targets={targetsOf(transferring.instance)}
                    accounts={accounts}
                    onChoose={(choice) => {
                        const request = transferring;
                        setTransferring(null);
                        if (choice !== null) transfer(request.instance, choice.targetCalendarId, choice.move);
                    }}
                />
            )}
            {editor !== null && editor.kind === 'existing' && editor.scope === null && (
                <ScopeChoice
                    question={t('Open only this occurrence or the whole series?')}
                    onChoose={(scope) => setEditor(scope === null ? null : {...editor, scope})}
                />
            )}
            {editor !== null && (editor.kind === 'new' || editor.scope !== null) && (
                <EventEditor
                    api={api}
                    request={editor}
                    calendars={editable}
                    accounts={accounts}
                    eventCalendar={
                        editor.kind === 'existing'
                            ? (calendars.find((row) => row.calendar.id === editor.instance.event.calendar_id) ?? null)
                            : null
                    }
                    schedules={schedules}
                    directories={directories}
                    availability={availability}
                    served={served}
                    regional={regional}
                    onClose={() => setEditor(null)}
                    onTransfer={
                        editor.kind === 'existing' && targetsOf(editor.instance).length > 0
                            ? () => {
                                  setEditor(null);
                                  openTransfer(editor.instance);
                              }
                            : undefined
                    }
                    onSaved={() => {
                        setEditor(null);
                        reload();
                    }}
                    onDelete={(instance, scope) => {
                        noteDeleted(instance, scope);
                        setEditor(null);
                        run(deleteInstance(api, instance, scope));
                    }}
                />
            )}
        </div>
    );
}

export const CalendarView = withBridge(CalendarViewView);

// Nine on the day's clock, where a new appointment of a day without a time starts; on a day whose clock changes
// in the night that is not nine hours after its midnight.
function atNine(day: Date): Date {
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9);
}

function nextHour(day: Date): Date {
    const now = new Date();
    if (!sameDay(day, now)) return atNine(day);
    return new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1);
}
