// An appointment as the views draw it: a button with its time and title, its whole in the tooltip, opened by a
// click, dragged to another time or day, and offering its copy or move from its menu.
import {spanOf} from '../dates';
import {clock, type Regional} from '../formatting';
import {t} from '../i18n';
import {Button} from '../ui';
import type {EventInstance} from './api';
import {kHourHeight} from './dayLayout';
import {isMenuKey} from './TransferDialog';

export function EventChip({
    instance,
    colour,
    regional,
    draggable,
    onOpen,
    onDragStart,
    onTransfer,
    style,
    oneLine = false,
    wrapped = false,
    shown,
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
    // Room for lines of its title, which wraps between its words (a day or week chip of more lines).
    wrapped?: boolean;
    // The height in pixels of its lines that no later chip covers (a chip of the day and week grid): its time and
    // title stay in view within that part only, as it scrolls up under the headings.
    shown?: number;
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
    const lines = (
        <>
            {!instance.event.all_day && <span className="event-time">{clock(span.start, regional)}</span>}
            <span className="event-title">
                {oneLine ? <OneLineTitle name={name} /> : wrapped ? <WrappedTitle name={name} /> : name}
            </span>
        </>
    );
    return (
        <Button
            type="button"
            title={tooltip}
            className={`event-chip${instance.event.all_day ? ' all-day' : ''}${oneLine ? ' one-line' : ''}${
                wrapped && !oneLine ? ' wrapped' : ''
            }`}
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
                // A right click leaves the focus where it was: the dialog gives it back to the appointment it is for.
                e.currentTarget.focus();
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
            {shown === undefined ? (
                lines
            ) : (
                <span className="event-lines" style={{height: shown}}>
                    {lines}
                </span>
            )}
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

// The title of a chip of more lines, word by word: the lines break between words, and a word wider than the chip
// ends in an ellipsis at its edge rather than cut off there (calendar.css).
function WrappedTitle({name}: {name: string}) {
    return (
        <>
            {name.split(/(\s+)/).map((part, at) =>
                at % 2 === 1 || part === '' ? (
                    part
                ) : (
                    <span key={at} className="event-word">
                        {part}
                    </span>
                ),
            )}
        </>
    );
}
