// The day and week grid: the days' headings and all-day row over 24 rows of the wall clock, each day's timed
// appointments in its column (dayLayout.ts), one Tab stop walked by the arrow keys (gridKeys.ts), and a crowded
// stretch's "+N more" listing the appointments past what fits.
import {useEffect, useRef, useState, type CSSProperties, type DragEvent, type ReactNode} from 'react';
import {onDay, sameDay} from '../dates';
import {clock, dayTitle, shortDate, weekdayName, type Regional} from '../formatting';
import {t} from '../i18n';
import {Button, Dialog} from '../ui';
import type {EventInstance} from './api';
import {
    crowded,
    hourRows,
    kChipLine,
    kChipPadding,
    kHourHeight,
    kMorningHour,
    kShortestChip,
    overlapLayout,
    placeTimed,
    rowTime,
} from './dayLayout';
import {useGridKeys} from './gridKeys';

export interface ChipPlace {
    style?: CSSProperties;
    // Room for one line of its title, or for more lines that wrap between its words.
    oneLine?: boolean;
    wrapped?: boolean;
    // The height of its lines no later chip covers.
    shown?: number;
    // Its place among the grid's items, and whether it is the grid's one Tab stop.
    grid?: {key: string; x: number; y: number; active: boolean};
}

export interface DropHandlers {
    onDragOver: (e: DragEvent) => void;
    onDrop: (e: DragEvent) => void;
}

export const chipKey = (instance: EventInstance) =>
    `${instance.event.id}/${instance.recurrence_id ?? ''}/${instance.start}`;

export function WeekGrid({
    days,
    title,
    instances,
    regional,
    canCreate,
    chip,
    onCreate,
    dropTarget,
}: {
    days: Date[];
    // The days' name for the grid as a whole.
    title: string;
    instances: EventInstance[];
    regional: Regional;
    canCreate: boolean;
    chip: (instance: EventInstance, place: ChipPlace) => ReactNode;
    onCreate: (start: Date) => void;
    // Where a dragged appointment may be dropped: at an hour, or on a day keeping its time of day.
    dropTarget: (start: Date, dayOnly: boolean) => DropHandlers;
}) {
    const grid = useRef<HTMLDivElement>(null);
    const today = new Date();
    // The width of a day's column, which decides how overlapping appointments share it, and where the hours start
    // below the headings and the all-day row, where a title of an appointment begun above stays in view.
    const [dayWidth, setDayWidth] = useState<number | null>(null);
    const [hoursTop, setHoursTop] = useState(0);
    useEffect(() => {
        const container = grid.current;
        if (container === null || typeof ResizeObserver === 'undefined') return;
        const measure = () => {
            // Inside its border, where its chips are placed.
            const column = container.querySelector('.day-column');
            setDayWidth(column === null ? null : column.clientWidth);
            const heading = container.querySelector<HTMLElement>('.day-heading');
            const allDay = container.querySelector<HTMLElement>('.all-day-cell');
            setHoursTop((heading?.offsetHeight ?? 0) + (allDay?.offsetHeight ?? 0));
        };
        const observer = new ResizeObserver(measure);
        observer.observe(container);
        for (const row of container.querySelectorAll('.all-day-cell')) observer.observe(row);
        measure();
        return () => observer.disconnect();
    }, [days.length, instances]);
    const [more, setMore] = useState<{day: Date; instances: EventInstance[]} | null>(null);

    // The grid's first Tab stop: the working morning of today, or of the first day shown.
    const todayColumn = days.findIndex((day) => sameDay(day, today));
    const keys = useGridKeys(
        grid,
        `s${Math.max(0, todayColumn)}/${kMorningHour + 1}`,
        (element) => {
            // Enter or Space on an hour makes an appointment there, as a double click does.
            if (element.dataset.slot === undefined) return false;
            onCreate(new Date(Number(element.dataset.slot)));
            return true;
        },
        [instances, days[0]?.getTime(), days.length],
    );
    const placed = (instance: EventInstance, place: Omit<ChipPlace, 'grid'>, x: number, y: number) => {
        const key = `e${x}/${chipKey(instance)}`;
        return chip(instance, {...place, grid: {key, x, y, active: keys.current === key}});
    };

    return (
        <div
            ref={grid}
            className="time-grid"
            role="group"
            aria-label={title}
            // Days of one width, whatever their all-day titles: a title ends inside its own day.
            style={{
                gridTemplateColumns: `4rem repeat(${days.length}, minmax(0, 1fr))`,
                ['--hours-top' as string]: `${hoursTop}px`,
            }}
            onKeyDown={keys.onKeyDown}
            onFocus={keys.onFocus}
        >
            <div className="corner" />
            {days.map((day) => (
                <div
                    key={`h${day.getTime()}`}
                    className={`day-heading${sameDay(day, today) ? ' today' : ''}`}
                    title={dayTitle(day, regional)}
                >
                    {/* The weekday over the date, so that a narrow column cuts neither; a column too narrow for the
                        whole date (large text) shows the day of the month, the title naming the rest. */}
                    <span className="day-heading-weekday">{weekdayName(day, regional)}</span>{' '}
                    <span className="day-heading-date" data-day-of-month={day.getDate()}>
                        <span className="day-heading-full">{shortDate(day, regional)}</span>
                    </span>
                </div>
            ))}
            <div className="all-day-label">{t('All day')}</div>
            {days.map((day, column) => (
                <div
                    key={`a${day.getTime()}`}
                    className="all-day-cell"
                    data-day={day.getTime()}
                    {...dropTarget(day, true)}
                >
                    {onDay(
                        instances.filter((i) => i.event.all_day),
                        day,
                    ).map((instance) => placed(instance, {}, column, -1))}
                </div>
            ))}
            <div className="hour-labels">
                {Array.from({length: 24}, (_, hour) => (
                    <div key={hour} className="hour-label" style={{height: kHourHeight}}>
                        {clock(rowTime(hour), regional)}
                    </div>
                ))}
            </div>
            {days.map((day, column) => (
                <div key={`d${day.getTime()}`} className="day-column" data-day={day.getTime()}>
                    {hourRows(day).map(({hour, at}) => {
                        const cell = `s${column}/${hour}`;
                        return (
                            <Button
                                key={hour}
                                kind="flat"
                                className="hour-slot"
                                // Named by the hour its row shows, also where the clock skips that hour.
                                aria-label={`${dayTitle(day, regional)}, ${clock(rowTime(hour), regional)}`}
                                aria-disabled={canCreate ? undefined : true}
                                tabIndex={cell === keys.current ? 0 : -1}
                                data-grid-key={cell}
                                data-grid-x={column}
                                data-grid-y={hour * 60}
                                data-slot={at.getTime()}
                                style={{height: kHourHeight}}
                                onDoubleClick={() => onCreate(at)}
                                {...dropTarget(at, false)}
                            />
                        );
                    })}
                    {overlapLayout(crowded(placeTimed(instances, day), dayWidth), dayWidth).map((item) => {
                        const height = Math.max(item.height, kShortestChip);
                        const style: CSSProperties = {
                            position: 'absolute',
                            top: item.top,
                            height,
                            left: item.left,
                            width: item.width,
                            zIndex: item.layer,
                        };
                        if (item.instance.kind === 'more') {
                            const hidden = item.instance.instances;
                            const key = `m${column}/${item.minute}`;
                            return (
                                <Button
                                    key={key}
                                    type="button"
                                    className="day-more"
                                    aria-haspopup="dialog"
                                    data-grid-key={key}
                                    data-grid-x={column}
                                    data-grid-y={item.minute + 0.5}
                                    tabIndex={keys.current === key ? 0 : -1}
                                    style={{...style, height: kShortestChip}}
                                    onClick={() => setMore({day, instances: hidden})}
                                >
                                    {t('+{0} more', hidden.length)}
                                </Button>
                            );
                        }
                        // The lines of its title the chip has room for where no other covers it.
                        const lines = Math.max(
                            1,
                            Math.floor((Math.min(height, item.shown) - kChipPadding) / kChipLine),
                        );
                        return placed(
                            item.instance.instance,
                            {
                                style: {...style, ['--chip-lines' as string]: lines},
                                oneLine: lines === 1,
                                wrapped: lines > 1,
                                shown: Math.max(kChipLine, Math.min(height, item.shown) - kChipPadding),
                            },
                            column,
                            item.minute + 0.5,
                        );
                    })}
                </div>
            ))}
            {more !== null && (
                <Dialog
                    className="day-more-list"
                    title={dayTitle(more.day, regional)}
                    cancelLabel={t('Close')}
                    onCancel={() => setMore(null)}
                    actions={[]}
                >
                    {/* Choosing one opens it, as its chip in the grid does. */}
                    <ul onClickCapture={() => setMore(null)}>
                        {more.instances.map((instance) => (
                            <li key={chipKey(instance)}>{chip(instance, {})}</li>
                        ))}
                    </ul>
                </Dialog>
            )}
        </div>
    );
}
