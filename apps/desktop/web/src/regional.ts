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
