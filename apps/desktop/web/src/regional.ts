// The user's regional choices handed over by the shell (window.__quillpostRegional, event "quillpost:regional").

export interface RegionalRecord {
    locale: string | null;
    hourCycle: string | null;
    datePattern: string | null;
}

export type HourCycle = 'h11' | 'h12' | 'h23' | 'h24';

export interface Formatting {
    locale: string;
    hourCycle: HourCycle | undefined;
    // Segments of a short-date pattern: literal text or a run of y, M or d.
    datePattern:
        | Array<
              | string
              | {
                    letter: 'y' | 'M' | 'd';
                    width: number;
                }
          >
        | undefined;
}

function hourCycleOf(value: unknown): HourCycle | undefined {
    return value === 'h11' || value === 'h12' || value === 'h23' || value === 'h24' ? value : undefined;
}

// A pattern of the letters y, M and d (day and month as numbers) with text between apostrophes; any other letter
// refuses the whole pattern.
export function parseDatePattern(pattern: string): Formatting['datePattern'] {
    const segments: NonNullable<Formatting['datePattern']> = [];
    let index = 0;
    let sawField = false;
    while (index < pattern.length) {
        const char = pattern[index];
        if (char === "'") {
            const end = pattern.indexOf("'", index + 1);
            if (end < 0) return undefined;
            segments.push(end === index + 1 ? "'" : pattern.slice(index + 1, end));
            index = end + 1;
        } else if (char === 'y' || char === 'M' || char === 'd') {
            let width = 1;
            while (pattern[index + width] === char) width++;
            // Day and month names (ddd, MMM) have no place in a numeric short date.
            if (char !== 'y' && width > 2) return undefined;
            segments.push({letter: char, width});
            sawField = true;
            index += width;
        } else if (/[A-Za-z]/.test(char)) {
            return undefined;
        } else {
            segments.push(char);
            index++;
        }
    }
    return sawField ? segments : undefined;
}

const locales = new Map<string, boolean>();
function isLocale(tag: string): boolean {
    let known = locales.get(tag);
    if (known === undefined) {
        try {
            known = Intl.DateTimeFormat.supportedLocalesOf([tag]).length > 0;
        } catch {
            known = false;
        }
        locales.set(tag, known);
    }
    return known;
}

// A tag the date formats accept; a system without a usable locale (POSIX "C" gives "C") formats as en-GB.
export function usableLocale(tag: string | undefined): string {
    return tag !== undefined && isLocale(tag) ? tag : 'en-GB';
}

// With language "system" the whole record counts; with a chosen language its tag and only the record's hour cycle.
// A record that names no locale is the system's C or POSIX locale, which is no one's regional choice: its hour
// cycle and its month-first date pattern are left out, so that one locale gives the dates, the names and the times.
export function formattingFor(
    record: RegionalRecord | undefined,
    language:
        | {system: true; browserLocale: string}
        | {
              system: false;
              tag: string;
          },
): Formatting {
    const named = typeof record?.locale === 'string';
    const hourCycle = named ? hourCycleOf(record?.hourCycle) : undefined;
    if (!language.system) return {locale: language.tag, hourCycle, datePattern: undefined};
    const locale = named && isLocale(record!.locale!) ? record!.locale! : language.browserLocale;
    const datePattern =
        named && typeof record?.datePattern === 'string' ? parseDatePattern(record.datePattern) : undefined;
    return {locale, hourCycle, datePattern};
}

// Formatters are costly to make and never change: one per locale and options, kept (lists format a date per row).
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
    const key = `${locale ?? ''}\n${JSON.stringify(options)}`;
    let made = formatters.get(key);
    if (made === undefined) {
        made = new Intl.DateTimeFormat(locale, options);
        formatters.set(key, made);
    }
    return made;
}

export function formatShortDate(date: Date, formatting: Formatting): string {
    if (formatting.datePattern === undefined) {
        return formatter(formatting.locale, {dateStyle: 'short'}).format(date);
    }
    return formatting.datePattern
        .map((segment) => {
            if (typeof segment === 'string') return segment;
            if (segment.letter === 'y') {
                const year = String(date.getFullYear());
                return segment.width === 2 ? year.slice(-2) : year.padStart(segment.width, '0');
            }
            const value = segment.letter === 'M' ? date.getMonth() + 1 : date.getDate();
            return String(value).padStart(Math.min(segment.width, 2), '0');
        })
        .join('');
}

export function formatTime(date: Date, formatting: Formatting): string {
    return formatter(formatting.locale, {
        hour: 'numeric',
        minute: '2-digit',
        ...(formatting.hourCycle ? {hourCycle: formatting.hourCycle} : {}),
    }).format(date);
}

export function currentRegional(): RegionalRecord | undefined {
    return (window as unknown as {__quillpostRegional?: RegionalRecord}).__quillpostRegional;
}

// The order of day, month and year in the short dates of a formatting, as the user types them.
function fieldOrder(formatting: Formatting): Array<'y' | 'M' | 'd'> {
    if (formatting.datePattern !== undefined) {
        return formatting.datePattern.flatMap((segment) => (typeof segment === 'string' ? [] : [segment.letter]));
    }
    const letters = {year: 'y', month: 'M', day: 'd'} as const;
    return formatter(formatting.locale, {dateStyle: 'short'})
        .formatToParts(new Date(2026, 11, 30))
        .flatMap((part) => (part.type in letters ? [letters[part.type as keyof typeof letters]] : []));
}

const pad2 = (value: number) => String(value).padStart(2, '0');

// A date field's value ("YYYY-MM-DD") in the short dates of the formatting; a value that is no date stays as it is.
export function dateFieldText(value: string, formatting: Formatting): string {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
    if (match === null) return value;
    return formatShortDate(new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])), formatting);
}

// What the user typed in the order of the regional short date (any separators, a year of two or four digits), or
// the unambiguous "YYYY-MM-DD", as a date field's value; null for anything else or a day the calendar lacks.
export function parseDateField(text: string, formatting: Formatting, now: Date = new Date()): string | null {
    const trimmed = text.trim();
    let parts: Record<'y' | 'M' | 'd', string>;
    const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(trimmed);
    if (iso !== null) {
        parts = {y: iso[1], M: iso[2], d: iso[3]};
    } else {
        const groups = trimmed.split(/[^\d]+/).filter((group) => group !== '');
        const order = fieldOrder(formatting);
        if (groups.length !== 3 || order.length !== 3 || /[^\d\s./,-]/.test(trimmed)) return null;
        parts = {y: '', M: '', d: ''};
        order.forEach((letter, index) => (parts[letter] = groups[index]));
    }
    if (parts.M.length > 2 || parts.d.length > 2 || (parts.y.length !== 2 && parts.y.length !== 4)) return null;
    let year = Number(parts.y);
    // Two digits name the year of that ending nearest to now.
    if (parts.y.length === 2) {
        const century = Math.floor(now.getFullYear() / 100) * 100;
        year = century + year;
        if (year > now.getFullYear() + 50) year -= 100;
        else if (year < now.getFullYear() - 50) year += 100;
    }
    const month = Number(parts.M);
    const day = Number(parts.d);
    const date = new Date(year, month - 1, day);
    if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
    return `${String(year).padStart(4, '0')}-${pad2(month)}-${pad2(day)}`;
}

// A time field's value ("HH:MM") on the regional clock (12 or 24 hours); a value that is no time stays as it is.
export function timeFieldText(value: string, formatting: Formatting): string {
    const match = /^(\d{2}):(\d{2})$/.exec(value);
    if (match === null) return value;
    return formatTime(new Date(2000, 0, 1, Number(match[1]), Number(match[2])), formatting);
}

// The locale's names of the morning and the afternoon, lower case and without dots ("am", "pm"; "vorm.", …).
function dayPeriods(formatting: Formatting): {am: Set<string>; pm: Set<string>} {
    const name = (hour: number) =>
        formatter(formatting.locale, {hour: 'numeric', hourCycle: 'h12'})
            .formatToParts(new Date(2000, 0, 1, hour))
            .find((part) => part.type === 'dayPeriod')
            ?.value.toLowerCase()
            .replace(/[.\s]/g, '');
    const am = new Set(['am', 'a']);
    const pm = new Set(['pm', 'p']);
    const morning = name(1);
    const afternoon = name(13);
    if (morning) am.add(morning);
    if (afternoon) pm.add(afternoon);
    return {am, pm};
}

// What the user typed as a time ("14:30", "14.30", "1430", "2:30 pm", "2 PM") as a time field's value; a time
// without a morning or afternoon is read on the 24-hour clock. Null for anything else.
export function parseTimeField(text: string, formatting: Formatting): string | null {
    const match = /^(\d{1,2})(?:[:.h]?(\d{2}))?\s*(\D*)$/i.exec(text.trim());
    if (match === null) return null;
    let hours = Number(match[1]);
    const minutes = match[2] === undefined ? 0 : Number(match[2]);
    const period = match[3].toLowerCase().replace(/[.\s]/g, '');
    if (minutes > 59) return null;
    if (period !== '') {
        const {am, pm} = dayPeriods(formatting);
        if (hours < 1 || hours > 12) return null;
        if (am.has(period)) hours = hours === 12 ? 0 : hours;
        else if (pm.has(period)) hours = hours === 12 ? 12 : hours + 12;
        else return null;
    } else if (hours > 23) {
        return null;
    }
    return `${pad2(hours)}:${pad2(minutes)}`;
}
