// Dates of the message list and the reader, in the user's regional format.
import {currentLanguage, languageFollowsSystem, localeTag} from './i18n';
import {currentRegional, formatShortDate, formatTime, formattingFor, usableLocale, type Formatting} from './regional';

export function mailFormatting(browserLanguage: string | undefined): Formatting {
    return formattingFor(currentRegional(), {system: true, browserLocale: usableLocale(browserLanguage)});
}

// As the calendar's: the whole regional record with the system's language, a chosen language's own formats (and
// only the record's hour cycle) otherwise.
function formatting(): Formatting {
    if (!languageFollowsSystem())
        return formattingFor(currentRegional(), {system: false, tag: localeTag(currentLanguage())});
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

// The reader's time: when the message says it was sent (its Date header), else when it arrived. The list shows
// when it arrived; where the two differ as shown, both are given with what each is.
export function sentAndReceived(
    sentAt: string | null,
    receivedAt: string,
    use: Formatting = formatting(),
): {sent: string; received: string | null} {
    const sent = fullDate(sentAt ?? receivedAt, use);
    const received = fullDate(receivedAt, use);
    return {sent, received: sentAt === null || received === sent ? null : received};
}
