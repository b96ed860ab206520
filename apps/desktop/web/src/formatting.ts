// The regional choices every date of the calendar, people and tasks views follows: the locale and date pattern of
// the system (or of the chosen interface language), its hour cycle, and the first day of the week of that locale.
import {useEffect, useState} from 'react';
import type {Bridge, StoreChanged} from './bridge';
import {localeTag} from './i18n';
import {
    currentRegional,
    dateFieldText,
    formatShortDate,
    formatTime,
    formattingFor,
    parseDateField,
    parseTimeField,
    timeFieldText,
    usableLocale,
    type Formatting,
} from './regional';
import {firstDayOfWeek} from './dates';
import {callCommand} from './commands';

export interface Regional {
    formatting: Formatting;
    firstDay: number;
}

export function regionalFor(language: string | undefined): Regional {
    const choice =
        language === undefined || language === 'system'
            ? {
                  system: true as const,
                  browserLocale: usableLocale(typeof navigator === 'undefined' ? undefined : navigator.language),
              }
            : {system: false as const, tag: localeTag(language)};
    const formatting = formattingFor(currentRegional(), choice);
    return {formatting, firstDay: firstDayOfWeek(formatting.locale)};
}

// Follows the shell's regional record and the language preference while the view is shown.
export function useRegional(bridge: Bridge): Regional {
    const [language, setLanguage] = useState<string | undefined>(undefined);
    const [regional, setRegional] = useState<Regional>(() => regionalFor(undefined));
    useEffect(() => {
        let live = true;
        const read = () => {
            callCommand(bridge, 'settings.get').then(
                (answer) => {
                    if (!live || answer.status !== 'ok') return;
                    const value = answer.data['appearance.language'];
                    setLanguage(typeof value === 'string' ? value : undefined);
                },
                () => undefined,
            );
        };
        read();
        const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'settings') read();
        });
        return () => {
            live = false;
            stop();
        };
    }, [bridge]);
    useEffect(() => {
        const refresh = () => setRegional(regionalFor(language));
        refresh();
        window.addEventListener('quillpost:regional', refresh);
        window.addEventListener('quillpost:language', refresh);
        return () => {
            window.removeEventListener('quillpost:regional', refresh);
            window.removeEventListener('quillpost:language', refresh);
        };
    }, [language]);
    return regional;
}

export function shortDate(date: Date, regional: Regional): string {
    return formatShortDate(date, regional.formatting);
}

export function clock(date: Date, regional: Regional): string {
    return formatTime(date, regional.formatting);
}

export function weekdayName(date: Date, regional: Regional, width: 'short' | 'long' = 'short'): string {
    return new Intl.DateTimeFormat(regional.formatting.locale, {weekday: width}).format(date);
}

export function monthTitle(date: Date, regional: Regional): string {
    return new Intl.DateTimeFormat(regional.formatting.locale, {month: 'long', year: 'numeric'}).format(date);
}

// A day heading: weekday and the short date of the regional pattern.
export function dayTitle(date: Date, regional: Regional): string {
    return `${weekdayName(date, regional)} ${shortDate(date, regional)}`;
}

// A week's title: its first and last day with the month by name, the parts the two share said once
// ("Dec 28, 2026 – Jan 3, 2027", "3–9 Mar 2026"): short enough for the header of a narrow window.
export function weekTitle(first: Date, last: Date, regional: Regional): string {
    const format = new Intl.DateTimeFormat(regional.formatting.locale, {
        day: 'numeric',
        month: 'short',
        year: 'numeric',
    });
    return typeof format.formatRange === 'function'
        ? format.formatRange(first, last)
        : `${format.format(first)} – ${format.format(last)}`;
}

// The show and read functions of a regional date or time field.
export function dateFieldFormat(regional: Regional) {
    return {
        show: (value: string) => dateFieldText(value, regional.formatting),
        read: (text: string) => parseDateField(text, regional.formatting),
    };
}

export function timeFieldFormat(regional: Regional) {
    return {
        show: (value: string) => timeFieldText(value, regional.formatting),
        read: (text: string) => parseTimeField(text, regional.formatting),
    };
}
