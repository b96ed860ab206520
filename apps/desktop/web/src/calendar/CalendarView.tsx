import {useCallback, useEffect, useMemo, useRef, useState} from 'react';
import {withBridge} from '../bridgeContext';
import {ChevronLeft, ChevronRight, Lock, Plus} from 'lucide-react';
import type {Bridge, StoreChanged} from '../bridge';
import {t} from '../i18n';
import {failureText} from '../failure';
import {useServed} from '../served';
import {CalendarApi, type CalendarView as CalendarRow, type EventInstance} from './api';
import {deleteInstance, isRecurring, moveInstance, type Scope} from './actions';
import {
    onDay,
    placeTimed,
    sameDay,
    spanOf,
    startOfDay,
    stepAnchor,
    utcText,
    viewRange,
    type Placed,
    type ViewKind,
} from '../dates';
import {appointmentCalendars, readOnlyReason} from './newAppointments';
import {accountName, collectionName} from '../accountNames';
import {EventEditor, type EditorRequest} from './EventEditor';
import {
    clock,
    dayTitle,
    monthTitle,
    shortDate,
    useRegional,
    weekdayName,
    weekTitle,
    type Regional,
} from '../formatting';
import {ReminderPanel} from './ReminderPanel';
import {gridItems, gridStep} from './gridKeys';
import type {Account} from '../generated/bindings';
import {
    isMenuKey,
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
const kHourHeight = 40;
const kMorningHour = 7;
// The most lines of appointments a day of the month shows, the "+N more" line among them.
const kMonthChips = 4;
// A short appointment still shows its first line.
const kShortestChip = 20;
// A timed chip's lines of text (small text at line height 1.25) and its padding above and below, in pixels.
const kChipLine = 17;
const kChipPadding = 4;

// The narrowest an appointment beside others is drawn: room for a word of its title or two.
const kNarrowestChip = 104;

interface Laid<T> {
    instance: T;
    // Minutes from midnight where it starts, and its place in pixels within the day's column.
    minute: number;
    top: number;
    height: number;
    left: string | number;
    width: string | number;
    layer: number;
    // The height of it that no later chip covers: its title runs on the lines of that part only.
    shown: number;
}

// Overlapping appointments of a day share its column: side by side while each keeps kNarrowestChip, otherwise
// overlapping like cards, each further right by its column and each later start on top of the earlier ones (of one
// start, the later column), and one that would hide the first line of an appointment it covers starting about the
// same time is moved down by a line, so that every title shows its start; the whole of each stays in its tooltip.
// Without a measured width they split the column evenly.
export function overlapLayout<T>(placed: ReadonlyArray<Placed<T>>, dayWidth: number | null): Array<Laid<T>> {
    const layers: number[] = [];
    placed
        .map((item, index) => ({item, index}))
        .sort((a, b) => a.item.top - b.item.top || a.item.column - b.item.column)
        .forEach(({index}, rank) => {
            layers[index] = rank + 1;
        });
    const laid = placed.map((item, index) => {
        const base = {
            instance: item.instance,
            minute: item.top,
            top: (item.top / 60) * kHourHeight,
            height: (item.height / 60) * kHourHeight,
            layer: layers[index],
            shown: (item.height / 60) * kHourHeight,
        };
        if (dayWidth === null || dayWidth <= 0)
            return {
                ...base,
                left: `${(item.column / item.columns) * 100}%`,
                width: `${100 / item.columns}%`,
                x: 0,
                w: 0,
            };
        const w = Math.max(dayWidth / item.columns, Math.min(kNarrowestChip, dayWidth));
        const x = Math.min((item.column * dayWidth) / item.columns, dayWidth - w);
        return {...base, left: x, width: w, x, w};
    });
    if (dayWidth === null) return laid;
    for (const item of laid) {
        for (const under of laid) {
            if (under.layer >= item.layer || under.x + under.w <= item.x + 0.5) continue;
            const overlapsInTime = under.top < item.top + item.height && item.top < under.top + under.height;
            if (overlapsInTime && item.top < under.top + kChipLine) {
                const shift = under.top + kChipLine - item.top;
                item.top += shift;
                item.height = Math.max(kShortestChip, item.height - shift);
            }
        }
    }
    for (const item of laid) {
        item.shown = item.height;
        for (const over of laid) {
            const covers = over.layer > item.layer && over.x < item.x + item.w && item.x < over.x + over.w;
            if (covers && over.top > item.top && over.top < item.top + item.height)
                item.shown = Math.min(item.shown, over.top - item.top);
        }
    }
    return laid;
}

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

function EventChip({
    instance,
    colour,
    regional,
    draggable,
    onOpen,
    onDragStart,
    onTransfer,
    style,
    oneLine = false,
    grid,
}: {
    instance: EventInstance;
    colour: string;
    regional: Regional;
    draggable: boolean;
    onOpen: () => void;
    onDragStart: (grip: number) => void;
    onTransfer?: () => void;
    style?: React.CSSProperties;
    // Room for one line only (a short appointment of the week or day): the title runs on it as far as it fits, after
    // the time while the chip is wide enough for both (calendar.css); the tooltip has the time either way.
    oneLine?: boolean;
    // Its place among the items of the day and week grid, and whether it is the grid's one Tab stop.
    grid?: {key: string; x: number; y: number; active: boolean};
}) {
    const span = spanOf(instance);
    const name = instance.event.title || t('(No title)');
    // The whole of it on hover, as a chip beside others in a narrow column shows little more than its time.
    const tooltip = [
        instance.event.all_day ? null : `${clock(span.start, regional)} – ${clock(span.end, regional)}`,
        name,
        instance.event.location || null,
    ]
        .filter((part) => part !== null)
        .join('\n');
    return (
        <Button
            type="button"
            title={tooltip}
            className={`event-chip${instance.event.all_day ? ' all-day' : ''}${oneLine ? ' one-line' : ''}`}
            data-event-id={instance.event.id}
            data-recurrence-id={instance.recurrence_id ?? ''}
            data-start={instance.start}
            data-grid-key={grid?.key}
            data-grid-x={grid?.x}
            data-grid-y={grid?.y}
            tabIndex={grid === undefined ? undefined : grid.active ? 0 : -1}
            draggable={draggable}
            style={{...style, borderLeftColor: colour, ['--calendar-colour' as string]: colour}}
            onClick={onOpen}
            aria-haspopup={onTransfer === undefined ? undefined : 'dialog'}
            aria-keyshortcuts={onTransfer === undefined ? undefined : 'Shift+F10'}
            onContextMenu={(e) => {
                if (onTransfer === undefined) return;
                e.preventDefault();
                onTransfer();
            }}
            onKeyDown={(e) => {
                if (onTransfer === undefined || !isMenuKey(e)) return;
                e.preventDefault();
                onTransfer();
            }}
            onDragStart={(e) => {
                const rect = e.currentTarget.getBoundingClientRect();
                const offset = e.clientY && rect.height ? ((e.clientY - rect.top) / kHourHeight) * 60 : 0;
                e.dataTransfer?.setData('text/plain', instance.event.id);
                onDragStart(instance.event.all_day ? 0 : Math.max(0, Math.round(offset)));
            }}
        >
            {!instance.event.all_day && <span className="event-time">{clock(span.start, regional)}</span>}
            <span className="event-title">{oneLine ? <OneLineTitle name={name} /> : name}</span>
        </Button>
    );
}

// The title of a chip with room for one line: its first word is drawn whole while the chip has room for it, and
// the rest runs after it as far as it fits, ending in an ellipsis (calendar.css); an ellipsis of the whole title
// would cut the first word of a narrow chip short to make room for itself.
function OneLineTitle({name}: {name: string}) {
    const space = name.search(/\s/);
    if (space <= 0) return <span className="event-title-first">{name}</span>;
    return (
        <>
            <span className="event-title-first">{name.slice(0, space)}</span>
            <span className="event-title-rest">{name.slice(space)}</span>
        </>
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
    // The day and week grid's one Tab stop: an hour of a day or an appointment (gridKeys.ts); null for the grid's
    // first choice, the working morning of today or of the first day shown.
    const grid = useRef<HTMLDivElement>(null);
    const [activeCell, setActiveCell] = useState<string | null>(null);
    const canRead = served.has('events.range');
    // The width of a day's column, which decides how overlapping appointments share it.
    const [dayWidth, setDayWidth] = useState<number | null>(null);
    useEffect(() => {
        const container = grid.current;
        if (container === null || typeof ResizeObserver === 'undefined') return;
        const measure = () => {
            // Inside its border, where its chips are placed.
            const column = container.querySelector('.day-column');
            setDayWidth(column === null ? null : column.clientWidth);
        };
        const observer = new ResizeObserver(measure);
        observer.observe(container);
        measure();
        return () => observer.disconnect();
    }, [kind, canRead]);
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
    const chipKey = (instance: EventInstance) =>
        `${instance.event.id}/${instance.recurrence_id ?? ''}/${instance.start}`;
    const chip = (
        instance: EventInstance,
        style?: React.CSSProperties,
        oneLine = false,
        place?: {x: number; y: number},
    ) => (
        <EventChip
            key={chipKey(instance)}
            grid={
                place === undefined
                    ? undefined
                    : {
                          key: `e${place.x}/${chipKey(instance)}`,
                          ...place,
                          active: activeCell === `e${place.x}/${chipKey(instance)}`,
                      }
            }
            instance={instance}
            colour={colours.get(instance.event.calendar_id) ?? 'var(--color-text-dim)'}
            regional={regional}
            draggable={canEdit && writable.has(instance.event.calendar_id)}
            onOpen={() => open(instance)}
            onTransfer={targetsOf(instance).length > 0 ? () => setTransferring({instance}) : undefined}
            onDragStart={(grip) => {
                dragged.current = {instance, grip};
            }}
            style={style}
            oneLine={oneLine}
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

    const todayColumn = range.days.findIndex((day) => sameDay(day, new Date()));
    const firstCell = `s${Math.max(0, todayColumn)}/${kMorningHour + 1}`;
    const currentCell = activeCell ?? firstCell;
    // An appointment that was the Tab stop and has gone (moved, deleted, another week) leaves it to the first choice.
    useEffect(() => {
        const container = grid.current;
        if (container !== null && container.querySelector('[data-grid-key][tabindex="0"]') === null)
            setActiveCell(null);
    }, [instances, activeCell, kind, anchor]);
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
        if (target.dataset.gridKey !== undefined) setActiveCell(target.dataset.gridKey);
        target.focus();
    }, [instances]);
    const onGridKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
        const target = e.target as HTMLElement;
        const key = target.dataset.gridKey;
        if (key === undefined || grid.current === null) return;
        if ((e.key === 'Enter' || e.key === ' ') && target.dataset.slot !== undefined) {
            e.preventDefault();
            create(new Date(Number(target.dataset.slot)));
            return;
        }
        const items = gridItems(grid.current);
        const from = items.find((item) => item.key === key);
        const to = from === undefined ? null : gridStep(items, from, e.key);
        if (to === null) return;
        e.preventDefault();
        setActiveCell(to.key);
        to.element.focus();
        to.element.scrollIntoView?.({block: 'nearest'});
    };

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
                                {readOnlyReason(row, accounts) !== null && (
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
                                    onDoubleClick={() => create(new Date(day.getTime() + 9 * 3_600_000))}
                                    {...dropTarget(day, true)}
                                >
                                    <span className="day-number">{day.getDate()}</span>
                                    {monthDay(onDay(instances, day), day)}
                                </div>
                            ))}
                        </div>
                    )}
                    {canRead && kind !== 'month' && (
                        <div
                            ref={grid}
                            className="time-grid"
                            role="group"
                            aria-label={title}
                            // Days of one width, whatever their all-day titles: a title ends inside its own day.
                            style={{gridTemplateColumns: `4rem repeat(${range.days.length}, minmax(0, 1fr))`}}
                            onKeyDown={onGridKey}
                            onFocus={(e) => {
                                const key = (e.target as HTMLElement).dataset.gridKey;
                                if (key !== undefined && key !== currentCell) setActiveCell(key);
                            }}
                        >
                            <div className="corner" />
                            {range.days.map((day) => (
                                <div
                                    key={`h${day.getTime()}`}
                                    className={`day-heading${sameDay(day, today) ? ' today' : ''}`}
                                >
                                    {/* The weekday over the date, so that a narrow column cuts neither. */}
                                    <span className="day-heading-weekday">{weekdayName(day, regional)}</span>{' '}
                                    <span className="day-heading-date">{shortDate(day, regional)}</span>
                                </div>
                            ))}
                            <div className="all-day-label">{t('All day')}</div>
                            {range.days.map((day, column) => (
                                <div
                                    key={`a${day.getTime()}`}
                                    className="all-day-cell"
                                    data-day={day.getTime()}
                                    {...dropTarget(day, true)}
                                >
                                    {onDay(
                                        instances.filter((i) => i.event.all_day),
                                        day,
                                    ).map((instance) => chip(instance, undefined, false, {x: column, y: -1}))}
                                </div>
                            ))}
                            <div className="hour-labels">
                                {Array.from({length: 24}, (_, hour) => (
                                    <div key={hour} className="hour-label" style={{height: kHourHeight}}>
                                        {clock(new Date(2000, 0, 1, hour), regional)}
                                    </div>
                                ))}
                            </div>
                            {range.days.map((day, column) => (
                                <div key={`d${day.getTime()}`} className="day-column" data-day={day.getTime()}>
                                    {Array.from({length: 24}, (_, hour) => {
                                        const slot = new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour);
                                        const cell = `s${column}/${hour}`;
                                        // Enter or Space on an hour makes an appointment there, as a double click does.
                                        return (
                                            <Button
                                                key={hour}
                                                kind="flat"
                                                className="hour-slot"
                                                aria-label={`${dayTitle(day, regional)}, ${clock(slot, regional)}`}
                                                aria-disabled={
                                                    canEdit && firstWritable !== undefined ? undefined : true
                                                }
                                                tabIndex={cell === currentCell ? 0 : -1}
                                                data-grid-key={cell}
                                                data-grid-x={column}
                                                data-grid-y={hour * 60}
                                                data-slot={slot.getTime()}
                                                style={{height: kHourHeight}}
                                                onDoubleClick={() => create(slot)}
                                                {...dropTarget(slot, false)}
                                            />
                                        );
                                    })}
                                    {overlapLayout(placeTimed(instances, day), dayWidth).map((placed) => {
                                        const height = Math.max(placed.height, kShortestChip);
                                        // The lines of its title the chip has room for where no other covers it.
                                        const lines = Math.max(
                                            1,
                                            Math.floor((Math.min(height, placed.shown) - kChipPadding) / kChipLine),
                                        );
                                        return chip(
                                            placed.instance,
                                            {
                                                position: 'absolute',
                                                top: placed.top,
                                                height,
                                                left: placed.left,
                                                width: placed.width,
                                                zIndex: placed.layer,
                                                ['--chip-lines' as string]: lines,
                                            },
                                            lines === 1,
                                            {x: column, y: placed.minute + 0.5},
                                        );
                                    })}
                                </div>
                            ))}
                        </div>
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
                                  setTransferring({instance: editor.instance});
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

function nextHour(day: Date): Date {
    const now = new Date();
    const base = sameDay(day, now) ? now : new Date(day.getTime() + 9 * 3_600_000);
    return new Date(base.getFullYear(), base.getMonth(), base.getDate(), base.getHours() + (sameDay(day, now) ? 1 : 0));
}
