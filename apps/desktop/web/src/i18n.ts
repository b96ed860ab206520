// The page's translation runtime: the current language's table first, then English, then the text itself; "{n}"
// placeholders filled from the arguments. A back-end text comes with the catalogue id of its text and the values
// of its places, and is translated by the id; errorTexts.json holds the English of every id.
// A text that counts something is keyed by its English for many ("{0} hours before"); its value in each table,
// English too, is an ICU message that chooses the words by the count of one of its places and the language's
// plural rules ("{0, plural, one {# hour before} other {# hours before}}").
import {IntlMessageFormat} from 'intl-messageformat';
import {useEffect, useState} from 'react';

import errorTexts from './errorTexts.json';
import english from './locales/en.json';

export type Table = Record<string, string>;

// Code, name shown, locale tag; English first.
export const kLanguages: ReadonlyArray<readonly [string, string, string]> = [
    ['en', 'English', 'en-GB'],
    ['bg', 'Български', 'bg-BG'],
    ['hr', 'Hrvatski', 'hr-HR'],
    ['cs', 'Čeština', 'cs-CZ'],
    ['da', 'Dansk', 'da-DK'],
    ['nl', 'Nederlands', 'nl-NL'],
    ['et', 'Eesti', 'et-EE'],
    ['fi', 'Suomi', 'fi-FI'],
    ['fr', 'Français', 'fr-FR'],
    ['de', 'Deutsch', 'de-DE'],
    ['el', 'Ελληνικά', 'el-GR'],
    ['hu', 'Magyar', 'hu-HU'],
    ['ga', 'Gaeilge', 'ga-IE'],
    ['it', 'Italiano', 'it-IT'],
    ['lv', 'Latviešu', 'lv-LV'],
    ['lt', 'Lietuvių', 'lt-LT'],
    ['mt', 'Malti', 'mt-MT'],
    ['pl', 'Polski', 'pl-PL'],
    ['pt', 'Português', 'pt-PT'],
    ['ro', 'Română', 'ro-RO'],
    ['sk', 'Slovenčina', 'sk-SK'],
    ['sl', 'Slovenščina', 'sl-SI'],
    ['es', 'Español', 'es-ES'],
    ['sv', 'Svenska', 'sv-SE'],
];

// A table's list of the English texts whose translation a machine made, for a translator to review.
export const kReviewKey = '@review';
export const kLanguageUnavailable = 'This interface language is unavailable. Choose another language or retry.';

export function isLanguageCode(code: string): boolean {
    return kLanguages.some(([known]) => known === code);
}

export function localeTag(code: string): string {
    return kLanguages.find(([known]) => known === code)?.[2] ?? 'en-GB';
}

// Replaces "{n}" by the n-th argument; a placeholder without its argument stays as written.
export function fillPlaceholders(text: string, args: readonly string[]): string {
    return text.replace(/\{(\d+)\}/g, (whole, digits: string) => {
        const index = Number(digits);
        return index < args.length ? args[index] : whole;
    });
}

// Whether a table's value chooses its words by a count: an ICU plural or select on one of its places.
export function isCountMessage(text: string): boolean {
    return /\{\s*\d+\s*,\s*(?:plural|selectordinal|select)\s*,/.test(text);
}

// A value for a text's place: words as they stand, or a number, which is shown in the language's number format
// ("30,000", "30 000", "30.000").
export type TextArg = string | number;

const numberFormats = new Map<string, Intl.NumberFormat>();

// A number as the language writes it: its digit grouping and decimal sign.
export function formatNumber(value: number, locale: string = localeTag(current)): string {
    let format = numberFormats.get(locale);
    if (format === undefined) {
        format = new Intl.NumberFormat(locale, {maximumFractionDigits: 3});
        numberFormats.set(locale, format);
    }
    return format.format(value);
}

type MessageAst = ReturnType<IntlMessageFormat['getAst']>;
// The kinds of a parsed message's parts this file rewrites, as the message parser numbers them.
const kArgumentPart = 1;
const kNumberPart = 2;
const kSelectPart = 5;
const kPluralPart = 6;
interface MessagePart {
    type: number;
    value?: unknown;
    location?: unknown;
    options?: Record<string, {value: MessagePart[]}>;
}

// The message with each plain place of `numeric` written as a number place, so that a count or a total beside the
// counted place is grouped as the counted place itself ("#") is, not written as bare digits.
function numberedPlaces(parts: readonly MessagePart[], numeric: ReadonlySet<string>): MessagePart[] {
    return parts.map((part) => {
        if (part.type === kArgumentPart && numeric.has(String(part.value)))
            return {type: kNumberPart, value: part.value, location: part.location, style: null};
        if ((part.type === kPluralPart || part.type === kSelectPart) && part.options !== undefined) {
            const options = Object.fromEntries(
                Object.entries(part.options).map(([key, option]) => [
                    key,
                    {...option, value: numberedPlaces(option.value, numeric)},
                ]),
            );
            return {...part, options};
        }
        return part;
    });
}

const formatters = new Map<string, IntlMessageFormat | null>();

function countFormatter(text: string, locale: string, numeric: ReadonlySet<string>): IntlMessageFormat | null {
    const key = `${locale}\u0000${[...numeric].join(',')}\u0000${text}`;
    let formatter = formatters.get(key);
    if (formatter === undefined) {
        try {
            const parsed = new IntlMessageFormat(text, locale, undefined, {ignoreTag: true});
            formatter =
                numeric.size === 0
                    ? parsed
                    : new IntlMessageFormat(
                          numberedPlaces(parsed.getAst() as unknown as MessagePart[], numeric) as unknown as MessageAst,
                          locale,
                      );
        } catch {
            formatter = null;
        }
        formatters.set(key, formatter);
    }
    return formatter;
}

// A table's value with its places filled: a count message by the plural rules of `locale` (a place that holds a
// number counts as that number), any other by its "{n}" placeholders. Every number is written in the language's
// number format; in a count message a place given as digits is a number too (the back end sends its counts so),
// in any other text only a place given as a number is, since digits there may be a year, a version or a code.
// A count message that does not read leaves its text as written rather than losing what it says.
export function formatText(text: string, args: readonly TextArg[], locale: string): string {
    const plain = () =>
        fillPlaceholders(
            text,
            args.map((arg) => (typeof arg === 'number' ? formatNumber(arg, locale) : arg)),
        );
    if (!isCountMessage(text)) return plain();
    const values: Record<string, string | number> = {};
    const numeric = new Set<string>();
    args.forEach((arg, index) => {
        const value = typeof arg === 'number' || /^-?\d+(?:\.\d+)?$/.test(arg) ? Number(arg) : arg;
        values[String(index)] = value;
        if (typeof value === 'number') numeric.add(String(index));
    });
    const formatter = countFormatter(text, locale, numeric);
    if (formatter === null) return plain();
    try {
        return String(formatter.format(values));
    } catch {
        return plain();
    }
}

export class Translator {
    private table: Table = {};
    private locale = 'en-GB';
    private readonly english: Table;
    // The back end's texts by id ("contracts.ItemNotFound"): their English, which the tables translate.
    private readonly keyedTexts: Table;

    constructor(english: Table, keyedTexts: Table = {}) {
        this.english = english;
        this.keyedTexts = keyedTexts;
    }

    use(table: Table, locale = 'en-GB'): void {
        this.table = table;
        this.locale = locale;
    }

    lookup(text: string): string {
        if (Object.hasOwn(this.table, text)) return this.table[text];
        if (Object.hasOwn(this.english, text)) return this.english[text];
        return text;
    }

    t(text: string, ...args: TextArg[]): string {
        return formatText(this.lookup(text), args, this.locale);
    }

    // A back-end text by its id, each value of its places shown as it came or translated in turn when it is a
    // text of its own; null when the id is unknown here or a value has no form the back end writes.
    text(id: string, args: unknown = []): string | null {
        if (!Object.hasOwn(this.keyedTexts, id) || !Array.isArray(args)) return null;
        const values: string[] = [];
        for (const arg of args) {
            if (typeof arg === 'string') {
                values.push(arg);
                continue;
            }
            const nested = arg as {
                text?: unknown;
                args?: unknown;
            } | null;
            const value = typeof nested?.text === 'string' ? this.text(nested.text, nested.args ?? []) : null;
            if (value === null) return null;
            values.push(value);
        }
        return formatText(this.lookup(this.keyedTexts[id]), values, this.locale);
    }

    // Words a record of the back end carries beside the id and values of the text they were made from: by that id
    // when the page knows it, else as they came (a server's own words, or a record stored before ids were kept).
    backEnd(words: string, text?: unknown, args?: unknown): string {
        if (typeof text === 'string' && text !== '') {
            const translated = this.text(text, args ?? []);
            if (translated !== null) return translated;
        }
        return words;
    }

    // A failed command's error record: by the id of its text when it came with one this page knows, else its words
    // as they came (a server's own words have no id). Any other error is the page's own, written with one of its
    // English texts.
    error(error: unknown): string {
        if (typeof error !== 'object' || error === null) return this.lookup(String(error));
        const {code, text, args, message} = error as {
            code?: unknown;
            text?: unknown;
            args?: unknown;
            message?: unknown;
        };
        if (typeof text === 'string') {
            const translated = this.text(text, args ?? []);
            if (translated !== null) return translated;
        }
        if (typeof message !== 'string') return String(error);
        return typeof code === 'string' ? message : this.lookup(message);
    }
}

// The language "system" stands for: the primary subtag of the browser language when it is one of ours, else en.
export function systemLanguage(browserLanguage: string | undefined): string {
    const primary = (browserLanguage ?? 'en').split('-')[0].toLowerCase();
    return isLanguageCode(primary) ? primary : 'en';
}

type TableLoader = () => Promise<{default: Table}>;
const loaders = import.meta.glob<{default: Table}>(['./locales/*.json', '!./locales/en.json']);

export function tableLoader(code: string): TableLoader | undefined {
    return loaders[`./locales/${code}.json`];
}

export const translator = new Translator(english as Table, errorTexts as Table);
export const t = (text: string, ...args: TextArg[]): string => translator.t(text, ...args);

// The ids of the back end's and the shell's texts the page shows by their id.
export type TextId = keyof typeof errorTexts;

// A text of the back end or the shell by its id, in the current language.
export function textOf(id: TextId, ...args: TextArg[]): string {
    return translator.text(id, args) ?? formatText(errorTexts[id], args, localeTag(current));
}

// Loads a language's table once and makes it current; English needs no load.
const loaded = new Map<string, Table>([['en', {}]]);
let current = 'en';

export function currentLanguage(): string {
    return current;
}
export async function chooseLanguage(code: string, loader = tableLoader): Promise<void> {
    let table = loaded.get(code);
    if (table === undefined) {
        const load = loader(code);
        if (load === undefined) throw new Error(kLanguageUnavailable);
        try {
            table = (await load()).default;
        } catch {
            throw new Error(kLanguageUnavailable);
        }
        loaded.set(code, table);
    }
    translator.use(table, localeTag(code));
    current = code;
    if (typeof document !== 'undefined') document.documentElement.lang = code;
    if (typeof window !== 'undefined') window.dispatchEvent(new Event('quillpost:language'));
}

// The language the preferences ask for: "appearance.language", or the system's when it is "system" or missing.
export function preferredLanguage(
    preferences: Record<string, unknown> | null,
    browserLanguage: string | undefined,
): string {
    const preference = preferences?.['appearance.language'];
    if (typeof preference !== 'string' || preference === 'system') return systemLanguage(browserLanguage);
    // A value that names none of ours (also "de-DE": it is not cut) gives English.
    const code = preference.toLowerCase();
    return isLanguageCode(code) ? code : 'en';
}

// Whether the interface language is the system's ("system" or no choice), in which case dates and times follow the
// whole regional record; a chosen language's own formats are used otherwise.
let followingSystem = true;
export function languageFollowsSystem(): boolean {
    return followingSystem;
}

// Makes the preferred language current, English when its table cannot be loaded.
export async function followLanguage(
    preferences: Record<string, unknown> | null,
    browserLanguage: string | undefined,
): Promise<void> {
    const preference = preferences?.['appearance.language'];
    const following = typeof preference !== 'string' || preference === 'system';
    if (following !== followingSystem) {
        followingSystem = following;
        if (typeof window !== 'undefined') window.dispatchEvent(new Event('quillpost:language'));
    }
    const code = preferredLanguage(preferences, browserLanguage);
    if (code === current) return;
    try {
        await chooseLanguage(code);
    } catch {
        await chooseLanguage('en');
    }
}

// The current language code; the component using it draws again whenever another language is chosen.
export function useLanguage(): string {
    const [code, setCode] = useState(current);
    useEffect(() => {
        const changed = () => setCode(current);
        window.addEventListener('quillpost:language', changed);
        changed();
        return () => window.removeEventListener('quillpost:language', changed);
    }, []);
    return code;
}
