// Day arithmetic of the calendar views on the local clock, the first day of the week of a locale, and the
// conversions between the bridge's UTC texts and the times the views show.

export type ViewKind = 'day' | 'week' | 'month';

const kMinute = 60_000;
const kDay = 24 * 60 * kMinute;

// Regions whose week starts on Sunday or Saturday; every other region starts on Monday.
const kSundayRegions = new Set([
    'AG',
    'AS',
    'BD',
    'BR',
    'BS',
    'BT',
    'BW',
    'BZ',
    'CA',
    'CN',
    'CO',
    'DM',
    'DO',
    'ET',
    'GT',
    'GU',
    'HK',
    'HN',
    'ID',
    'IL',
    'IN',
    'JM',
    'JP',
    'KE',
    'KH',
    'KR',
    'LA',
    'MH',
    'MM',
    'MO',
    'MT',
    'MX',
    'MZ',
    'NI',
    'NP',
    'PA',
    'PE',
    'PH',
    'PK',
    'PR',
    'PT',
    'PY',
    'SA',
    'SG',
    'SV',
    'TH',
    'TT',
    'TW',
    'UM',
    'US',
    'VE',
    'VI',
    'WS',
    'YE',
    'ZA',
    'ZW',
]);
const kSaturdayRegions = new Set([
    'AE',
    'AF',
    'BH',
    'DJ',
    'DZ',
    'EG',
    'IQ',
    'IR',
    'JO',
    'KW',
    'LY',
    'OM',
    'QA',
    'SD',
    'SY',
]);

// Without a region the language's usual one counts.
const kLikelyRegion: Record<string, string> = {
    en: 'US',
    ja: 'JP',
    zh: 'CN',
    ko: 'KR',
    he: 'IL',
    ar: 'EG',
    pt: 'BR',
    hi: 'IN',
    th: 'TH',
    fa: 'IR',
};

interface WeekInfo {
    firstDay: number;
}

// 0 for Sunday to 6 for Saturday.
export function firstDayOfWeek(locale: string): number {
    try {
        const tag = new Intl.Locale(locale) as Intl.Locale & {
            weekInfo?: WeekInfo;
            getWeekInfo?: () => WeekInfo;
        };
        const info = tag.getWeekInfo?.() ?? tag.weekInfo;
        if (info && Number.isInteger(info.firstDay) && info.firstDay >= 1 && info.firstDay <= 7) {
            return info.firstDay % 7;
        }
        const region = tag.region ?? kLikelyRegion[tag.language] ?? '';
        if (kSundayRegions.has(region)) return 0;
        if (kSaturdayRegions.has(region)) return 6;
        return 1;
    } catch {
        return 1;
    }
}

export function startOfDay(date: Date): Date {
    return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

// Calendar days, not 24-hour spans: a day that changes to or from summer time keeps its midnight.
export function addDays(date: Date, days: number): Date {
    return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days, date.getHours(), date.getMinutes());
}

export function startOfWeek(date: Date, firstDay: number): Date {
    const day = startOfDay(date);
    return addDays(day, -((day.getDay() - firstDay + 7) % 7));
}

export function sameDay(a: Date, b: Date): boolean {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export interface ViewRange {
    from: Date;
    to: Date;
    days: Date[];
}

// The days a view shows: one day, the week holding the anchor, or whole weeks covering the anchor's month.
export function viewRange(kind: ViewKind, anchor: Date, firstDay: number): ViewRange {
    let from: Date;
    let count: number;
    if (kind === 'day') {
        from = startOfDay(anchor);
        count = 1;
    } else if (kind === 'week') {
        from = startOfWeek(anchor, firstDay);
        count = 7;
    } else {
        const first = new Date(anchor.getFullYear(), anchor.getMonth(), 1);
        const last = new Date(anchor.getFullYear(), anchor.getMonth() + 1, 0);
        from = startOfWeek(first, firstDay);
        const end = addDays(startOfWeek(last, firstDay), 7);
        count = Math.round((end.getTime() - from.getTime()) / kDay);
    }
    const days = Array.from({length: count}, (_, index) => addDays(from, index));
    return {from, to: addDays(from, count), days};
}

// The anchor of the neighbouring view before (-1) or after (+1).
export function stepAnchor(kind: ViewKind, anchor: Date, direction: 1 | -1): Date {
    if (kind === 'day') return addDays(anchor, direction);
    if (kind === 'week') return addDays(anchor, 7 * direction);
    return new Date(anchor.getFullYear(), anchor.getMonth() + direction, 1);
}

// An instant as the bridge takes it: UTC, whole seconds, "Z".
export function utcText(date: Date): string {
    return date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// All-day events run from a UTC midnight to a UTC midnight; the views show them on the same calendar days.
export function allDayAsLocal(text: string): Date {
    const date = new Date(text);
    return new Date(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate());
}

export function localDayAsUtcMidnight(day: Date): string {
    return utcText(new Date(Date.UTC(day.getFullYear(), day.getMonth(), day.getDate())));
}

// What the days' layout reads of an occurrence of an appointment.
export interface Occurrence {
    start: string;
    end: string;
    event: {all_day: boolean};
}

// The local span an occurrence covers.
export function spanOf(instance: Occurrence): {start: Date; end: Date} {
    if (instance.event.all_day) return {start: allDayAsLocal(instance.start), end: allDayAsLocal(instance.end)};
    return {start: new Date(instance.start), end: new Date(instance.end)};
}

// Occurrences that touch the day; an occurrence of no length counts on the day it starts.
export function onDay<T extends Occurrence>(instances: readonly T[], day: Date): T[] {
    const dayStart = startOfDay(day).getTime();
    const dayEnd = addDays(startOfDay(day), 1).getTime();
    return instances.filter((instance) => {
        const {start, end} = spanOf(instance);
        const s = start.getTime();
        const e = end.getTime();
        return s < dayEnd && (e > dayStart || (e === s && s >= dayStart));
    });
}

// A span moved so that it starts at `start`, keeping its length.
export function moved(span: {start: string; end: string}, start: Date): {start: string; end: string} {
    const length = new Date(span.end).getTime() - new Date(span.start).getTime();
    return {start: utcText(start), end: utcText(new Date(start.getTime() + length))};
}

// "YYYY-MM-DD" and "HH:MM" of a local time, as date and time inputs hold them.
export function dateInput(date: Date): string {
    const pad = (n: number) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function timeInput(date: Date): string {
    const pad = (n: number) => String(n).padStart(2, '0');
    return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// The local time that a date input and a time input name; null when either does not hold a valid value.
export function fromInputs(date: string, time: string): Date | null {
    const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
    const clock = /^(\d{2}):(\d{2})$/.exec(time);
    if (day === null || clock === null) return null;
    const [year, month, dayOfMonth] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const [hours, minutes] = [Number(clock[1]), Number(clock[2])];
    if (hours > 23 || minutes > 59) return null;
    const result = new Date(year, month - 1, dayOfMonth, hours, minutes);
    return result.getFullYear() === year && result.getMonth() === month - 1 && result.getDate() === dayOfMonth
        ? result
        : null;
}

// ISO weekday, Monday 1 to Sunday 7.
export function isoWeekday(date: Date): number {
    return date.getDay() === 0 ? 7 : date.getDay();
}

// Whether an instant is the second time a zone's clock shows its time of day: in the hour the clock runs through
// again after going back (by half an hour or an hour). False for a zone the page does not know.
export function onSecondPass(at: Date, zone: string): boolean {
    try {
        const format = new Intl.DateTimeFormat('en-CA', {
            timeZone: zone,
            year: 'numeric',
            month: '2-digit',
            day: '2-digit',
            hour: '2-digit',
            minute: '2-digit',
            second: '2-digit',
            hourCycle: 'h23',
        });
        const wall = format.format(at);
        return [30, 60].some((minutes) => format.format(new Date(at.getTime() - minutes * kMinute)) === wall);
    } catch {
        return false;
    }
}

export function localTimeZone(): string | null {
    try {
        return Intl.DateTimeFormat().resolvedOptions().timeZone ?? null;
    } catch {
        return null;
    }
}
