// Dates of the message list and the reader, in the user's regional format.
import {currentRegional, formatShortDate, formatTime, formattingFor, type Formatting} from '../regional';

// A tag the date formats accept; a system without a usable locale (POSIX "C" gives "C") formats as en-GB. Asked
// once per tag: the list asks for every row.
const usable = new Map<string | undefined, string>();
export function usableLocale(tag: string | undefined): string {
    let answer = usable.get(tag);
    if (answer === undefined) {
        try {
            answer = tag !== undefined && Intl.DateTimeFormat.supportedLocalesOf([tag]).length > 0 ? tag : 'en-GB';
        } catch {
            answer = 'en-GB';
        }
        usable.set(tag, answer);
    }
    return answer;
}

export function mailFormatting(browserLanguage: string | undefined): Formatting {
    return formattingFor(currentRegional(), {system: true, browserLocale: usableLocale(browserLanguage)});
}

function formatting(): Formatting {
    return mailFormatting(typeof navigator !== 'undefined' ? navigator.language : undefined);
}

// The time for a message of today, the short date otherwise; nothing for a text that is no date.
export function listDate(iso: string, now: Date = new Date(), use: Formatting = formatting()): string {
    const date = new Date(iso);
    if (Number.isNaN(date.getTime())) return '';
    const sameDay =
        date.getFullYear() === now.getFullYear() &&
        date.getMonth() === now.getMonth() &&
        date.getDate() === now.getDate();
    return sameDay ? formatTime(date, use) : formatShortDate(date, use);
}

export function fullDate(iso: string, use: Formatting = formatting()): string {
    const date = new Date(iso);
    if (Number.isNaN(date.getTime())) return '';
    return `${formatShortDate(date, use)} ${formatTime(date, use)}`;
}
