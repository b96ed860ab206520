// Where the day and week grid draws its hours and appointments: each day is 24 rows of the wall clock, and an
// appointment stands at the row its clock time names, on every day, also on a day whose clock goes forward (a row
// no instant has) or back (a row the clock runs through twice). Overlapping appointments share the day's column;
// more than fit leave their place to a "+N more" that lists them.
import {addDays, onDay, sameDay, spanOf, startOfDay, type Occurrence} from '../dates';

export const kHourHeight = 40;
// The hour a day or a week opens at, scrolled to its top.
export const kMorningHour = 7;
// A short appointment still shows its first line.
export const kShortestChip = 20;
// A timed chip's lines of text (small text at line height 1.25) and its padding above and below, in pixels.
export const kChipLine = 17;
export const kChipPadding = 4;
// The narrowest an appointment beside others is drawn: room for a word of its title or two.
export const kNarrowestChip = 104;
// The fewest appointments of a cluster a column shows before the rest go under "+N more".
const kFewestShown = 3;
const kDayMinutes = 24 * 60;
const kMinute = 60_000;

// The minute of the day's wall clock at which an instant stands: 0 before the day, 24 hours after it.
export function wallMinute(at: Date, day: Date): number {
    const start = startOfDay(day);
    if (at.getTime() <= start.getTime()) return 0;
    if (at.getTime() >= addDays(start, 1).getTime()) return kDayMinutes;
    return at.getHours() * 60 + at.getMinutes() + at.getSeconds() / 60;
}

// The hours of a day as the grid's rows: the wall-clock hour and the instant a new appointment made there starts
// at. An hour the clock skips starts where the clock goes on: the date reads a time in the gap as that far past it
// (03:00 of a night going from 02:45 to 03:45 as 04:00), so it is taken back to the first instant of the hour.
export function hourRows(day: Date): Array<{hour: number; at: Date}> {
    return Array.from({length: 24}, (_, hour) => {
        let at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour);
        if (at.getHours() !== hour) {
            for (;;) {
                const before = new Date(at.getTime() - 15 * kMinute);
                if (!sameDay(before, day) || wallMinute(before, day) < hour * 60) break;
                at = before;
            }
        }
        return {hour, at};
    });
}

// A wall-clock hour as a time of no particular day, to name a row by (a day's own instant for it may not exist).
export function rowTime(hour: number): Date {
    return new Date(2000, 0, 1, hour);
}

export interface Placed<T> {
    instance: T;
    // Minutes of the day's wall clock, clipped to the day.
    top: number;
    height: number;
    column: number;
    columns: number;
    // Which run of overlapping occurrences of the day it belongs to.
    cluster: number;
}

// Timed occurrences of one day side by side where they overlap: each cluster of overlapping occurrences shares its
// width between as many columns as it needs at once.
export function placeTimed<T extends Occurrence>(instances: readonly T[], day: Date): Array<Placed<T>> {
    const items = onDay(
        instances.filter((i) => !i.event.all_day),
        day,
    )
        .map((instance) => {
            const {start, end} = spanOf(instance);
            const top = wallMinute(start, day);
            let bottom = wallMinute(end, day);
            // Ending in the hour the clock runs through again, before the clock time it started at: as long as it
            // lasts.
            if (bottom <= top) bottom = Math.min(kDayMinutes, top + (end.getTime() - start.getTime()) / kMinute);
            return {instance, top, height: Math.max(15, bottom - top), column: 0, columns: 1, cluster: 0};
        })
        .sort((a, b) => a.top - b.top || b.height - a.height);
    let cluster: typeof items = [];
    let clusterEnd = -1;
    let clusters = 0;
    const close = () => {
        const columns = Math.max(1, ...cluster.map((item) => item.column + 1));
        for (const item of cluster) item.columns = columns;
        cluster = [];
    };
    for (const item of items) {
        if (item.top >= clusterEnd) {
            close();
            clusterEnd = -1;
            clusters++;
        }
        const taken = new Set(cluster.filter((other) => other.top + other.height > item.top).map((o) => o.column));
        let column = 0;
        while (taken.has(column)) column++;
        item.column = column;
        item.cluster = clusters;
        cluster.push(item);
        clusterEnd = Math.max(clusterEnd, item.top + item.height);
    }
    close();
    return items;
}

// What a day's column draws: an appointment, or the "+N more" that stands for those of a crowded cluster past what
// fits.
export type DayItem<T> = {kind: 'event'; instance: T} | {kind: 'more'; instances: T[]};

// How many columns of a cluster a day of this width shows: as many as fit side by side at the narrowest, and never
// fewer than kFewestShown laid over one another like cards.
export function shownColumns(dayWidth: number | null): number {
    if (dayWidth === null || dayWidth <= 0) return Infinity;
    return Math.max(kFewestShown, Math.floor(dayWidth / kNarrowestChip));
}

// The day's occurrences with each crowded cluster cut to what fits: its last column shown holds "+N more", standing
// at the first of those it leaves out.
export function crowded<T>(placed: ReadonlyArray<Placed<T>>, dayWidth: number | null): Array<Placed<DayItem<T>>> {
    const limit = shownColumns(dayWidth);
    const out: Array<Placed<DayItem<T>>> = [];
    const left = new Map<number, Array<Placed<T>>>();
    for (const item of placed) {
        if (item.columns <= limit) {
            out.push({...item, instance: {kind: 'event', instance: item.instance}});
        } else if (item.column < limit - 1) {
            out.push({...item, columns: limit, instance: {kind: 'event', instance: item.instance}});
        } else {
            left.set(item.cluster, [...(left.get(item.cluster) ?? []), item]);
        }
    }
    for (const [cluster, rest] of left) {
        const top = Math.min(...rest.map((item) => item.top));
        out.push({
            instance: {kind: 'more', instances: rest.map((item) => item.instance)},
            top,
            height: 15,
            column: limit - 1,
            columns: limit,
            cluster,
        });
    }
    return out;
}

export interface Laid<T> {
    instance: T;
    // Minutes of the day's clock where it starts, and its place in pixels within the day's column.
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
export function overlapLayout<T>(
    placed: ReadonlyArray<Omit<Placed<T>, 'cluster'>>,
    dayWidth: number | null,
): Array<Laid<T>> {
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
