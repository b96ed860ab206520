// The language tables as shipped: every language translates every English text, keeps its placeholders and line
// breaks, and the texts the page and the native shell pass to the translator are all English keys.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import {IntlMessageFormat} from 'intl-messageformat';

import {
    chooseLanguage,
    fillPlaceholders,
    isCountMessage,
    kLanguages,
    kReviewKey,
    localeTag,
    type Table,
    tableLoader,
} from '../src/i18n';
import english from '../src/locales/en.json';
import {sizeText} from '../src/messageContent';
import {Root} from '../src/surfaces';
import {commandBridge} from './commandFake';
import {fakeBridge, Refusal} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';
import shellTexts from '../../src/texts.hpp?raw';

// The page's sources as text.
const pageSources = import.meta.glob<string>('../src/**/*.{ts,tsx}', {query: '?raw', import: 'default', eager: true});

const englishTable = english as Table;
const englishKeys = Object.keys(englishTable).sort();

// Whether a text is written in Dutch, German or French rather than English, by words English does not have.
function foreign(text: string): boolean {
    return /\b(?:het|een|niet|deze|voor|geen|wordt|je mag|nicht|und|bitte|vous|votre|n'est)\b/i.test(text);
}

// A count message's counted place and the categories it has words for.
function countedPlace(message: string): number {
    return Number(/^\{\s*(\d+)\s*,\s*plural/.exec(message)?.[1] ?? NaN);
}
function branchesOf(message: string): string[] {
    const ast = new IntlMessageFormat(message, 'en', undefined, {ignoreTag: true}).getAst()[0] as {
        options?: Record<string, unknown>;
    };
    return Object.keys(ast.options ?? {});
}
// Values for a key's places: the count in its place, a mark in each other one.
function sampleArgs(key: string, counted: number, count: number): string[] {
    const places = placeholders(key).map((place) => Number(place.slice(1, -1)));
    const size = Math.max(counted, ...places) + 1;
    return Array.from({length: size}, (_, index) => (index === counted ? String(count) : `«${index}»`));
}
function sampleValues(key: string, counted: number, count: number): Record<string, string | number> {
    return Object.fromEntries(
        sampleArgs(key, counted, count).map((arg, index) => [String(index), index === counted ? count : arg]),
    );
}

function placeholders(text: string): string[] {
    return (text.match(/\{\d+\}/g) ?? []).sort();
}

async function table(code: string): Promise<Table> {
    return (await tableLoader(code)!()).default;
}

describe('the shipped tables', () => {
    it('has English map each text to itself, a count text to the words for one and for many', () => {
        for (const key of englishKeys) {
            const value = englishTable[key];
            if (!isCountMessage(value)) {
                // A text the back end writes in another language (a server's own words it matches, a sentence it
                // was given so) is shown in English here, never in its own language in an English session.
                if (foreign(key)) expect(value, key).not.toBe(key);
                else expect(value, key).toBe(key);
                continue;
            }
            const counted = countedPlace(value);
            expect(branchesOf(value).sort(), key).toEqual(['one', 'other']);
            // Its words for many are the key, the count in the place the key has for it.
            expect(new IntlMessageFormat(value, 'en').format(sampleValues(key, counted, 7)), key).toBe(
                fillPlaceholders(key, sampleArgs(key, counted, 7)),
            );
        }
    });

    it('counts the things of every text that counts something', () => {
        // A text with a place followed by a thing counted in the plural ("{0} messages"), by words other languages
        // bend by the count ("+{0} more", "{0} failed") or by a total of a progress ("{0} of {1}") words it by the
        // count: its words differ by the count in many of the languages, and its numbers are grouped.
        const counting = [
            /\{\d\}(?: of \{\d\})?(?: \w+)? (?:messages|appointments|attachments|days|hours|minutes|folders|bytes|tokens)\b/,
            /\{\d\} more\b/,
            /^\{\d\} (?:failed|skipped)$/,
            /\{\d\} of \{\d\}(?: done)?$/,
        ];
        // Progress lines of the page's own, whose numbers the page passes as numbers, and two figures that are not a
        // count and a total (sizes, shown through the size format).
        const plainProgress = new Set([
            'Importing {0} of {1}…',
            'Copying appointments: {0} of {1}…',
            'Moving appointments: {0} of {1}…',
            '{0} of {1}',
        ]);
        const plain = englishKeys.filter(
            (key) =>
                !isCountMessage(englishTable[key]) &&
                !plainProgress.has(key) &&
                counting.some((pattern) => pattern.test(key)),
        );
        expect(plain).toEqual([]);
    });

    it('words a count by every form of the language wherever a word agrees with it', async () => {
        // In these languages the words beside a whole number take several forms ("a 2 další", "a 5 dalších"). A
        // count message with one form for all keeps its count where nothing agrees with it: after a colon or a
        // dash, at the end, before an abbreviation, or beside a preposition ("# z {1}", "{0} iš #") that governs the
        // total, not the count.
        // Irish and Maltese keep a noun after a written number in one form, so one form is right there.
        const bending = ['bg', 'cs', 'hr', 'lt', 'lv', 'pl', 'ro', 'sk', 'sl'];
        const standsAlone =
            /(?:[:–/]\s*#|\b(?:z|iš|no|od|din|из|от) #|# (?:z|iš|no|od|din|из|от) |#(?:\s*[.;,]|\s*\}|$)|# (?:min|godz|d|val)\.?(?:\s|\}|$))/u;
        const wrong: string[] = [];
        for (const code of bending) {
            const translated = await table(code);
            for (const key of englishKeys) {
                if (!isCountMessage(englishTable[key])) continue;
                const value = translated[key];
                if (branchesOf(value).length > 1) continue;
                const words = value.replace(/^\{\s*\d+\s*,\s*plural\s*,\s*other\s*\{/, '');
                if (!standsAlone.test(words)) wrong.push(`${code}: ${key}: ${value}`);
            }
        }
        expect(wrong).toEqual([]);
    });

    it.each(kLanguages.filter(([code]) => code !== 'en').map(([code]) => code))(
        '%s translates every English text and keeps what must not change',
        async (code) => {
            const {[kReviewKey]: review, ...translated} = await table(code);
            expect(Object.keys(translated).sort()).toEqual(englishKeys);
            // The translations made by machine, listed for a reviewer, are translations of texts the table holds.
            if (review !== undefined) {
                expect(Array.isArray(review), code).toBe(true);
                for (const key of review as unknown as string[])
                    expect(Object.hasOwn(translated, key), `${code}: ${key}`).toBe(true);
            }
            const rules = new Intl.PluralRules(localeTag(code));
            for (const [key, value] of Object.entries(translated)) {
                expect(value.trim(), `${code}: ${key}`).not.toBe('');
                if (isCountMessage(englishTable[key])) {
                    // Words for every count the language tells apart, or the same words for all; each place kept.
                    expect(isCountMessage(value), `${code}: ${key}`).toBe(true);
                    const counted = countedPlace(value);
                    const branches = branchesOf(value);
                    expect(branches, `${code}: ${key}`).toContain('other');
                    if (branches.length > 1) {
                        const needed = new Set(Array.from({length: 1001}, (_, n) => rules.select(n)));
                        for (const category of needed) expect(branches, `${code}: ${key}`).toContain(category);
                    }
                    const format = new IntlMessageFormat(value, localeTag(code), undefined, {ignoreTag: true});
                    for (const count of [0, 1, 2, 3, 5, 11, 21, 102]) {
                        const shown = String(format.format(sampleValues(key, counted, count)));
                        for (const arg of sampleArgs(key, counted, count))
                            expect(shown, `${code}: ${key} (${count})`).toContain(arg);
                    }
                    continue;
                }
                expect(placeholders(value), `${code}: ${key}`).toEqual(placeholders(key));
                expect(value.split('\n').length, `${code}: ${key}`).toBe(key.split('\n').length);
                if (key.includes('Quillpost')) expect(value, `${code}: ${key}`).toContain('Quillpost');
            }
        },
    );
});

// The string literals of a source text, joined where C++ writes one text as adjacent literals.
function literalsOf(source: string, pattern: RegExp): string[] {
    return [...source.matchAll(pattern)].map((match) => JSON.parse(`"${match[1]}"`) as string);
}

describe('texts given to the translator', () => {
    it('has an English key for every literal text the page translates', () => {
        const missing: string[] = [];
        for (const [file, source] of Object.entries(pageSources)) {
            for (const match of source.matchAll(/\bt\(\s*'((?:\\.|[^'\\])*)'/g)) {
                const text = match[1].replace(/\\'/g, "'").replace(/\\\\/g, '\\');
                if (!Object.hasOwn(englishTable, text)) missing.push(`${file}: ${text}`);
            }
        }
        expect(missing).toEqual([]);
    });

    it('has an English key for every text the native shell shows', () => {
        const texts = [...shellTexts.matchAll(/Text k\w+\{"[^"]*",((?:\s*"(?:\\.|[^"\\])*")+)\s*\};/g)].map(
            ([, literals]) => literalsOf(literals, /"((?:\\.|[^"\\])*)"/g).join(''),
        );
        expect(texts.length).toBeGreaterThan(50);
        expect(texts.filter((text) => !Object.hasOwn(englishTable, text))).toEqual([]);
    });
});

describe('switching the language', () => {
    let mounted: Mounted | null = null;
    afterEach(async () => {
        mounted?.unmount();
        mounted = null;
        await chooseLanguage('en');
    });

    it('draws an open window again in the new language', async () => {
        const {bridge} = commandBridge({'settings.get': () => ({'appearance.theme': 'dark'})});
        mounted = await mount(<Root choice={{view: 'settings'}} bridge={bridge} />);
        const heading = () => mounted!.container.querySelector('h1')?.textContent;
        // The name of the page shown, once it has something in it.
        const pageName = () =>
            mounted!.container.querySelector('.settings-page-bar .pane-bar-title')?.textContent || undefined;
        // The settings window loads its code as it opens; under load that may take a few seconds.
        const loading = Date.now();
        while (pageName() === undefined && Date.now() - loading < 15_000) await settle();
        expect([heading(), pageName()]).toEqual(['Settings', 'Appearance']);
        const german = await table('de');
        await act(() => chooseLanguage('de'));
        expect([heading(), pageName()]).toEqual([german['Settings'], german['Appearance']]);
        expect(german['Settings']).not.toBe('Settings');
        await act(() => chooseLanguage('en'));
        expect(heading()).toBe('Settings');
    });

    it('names the local account in the language and leaves names the user gave as they are', async () => {
        const {bridge} = fakeBridge({
            'accounts.list': () => [
                {id: '1', display_name: 'Local Folders', email: '', kind: 'Local'},
                {id: '2', display_name: 'Local Folders', email: 'a@example.org', kind: 'Imap'},
            ],
            'folders.tree': () => [],
        });
        mounted = await mount(<Root choice={{view: 'mail'}} bridge={bridge} />);
        const names = () =>
            [...mounted!.container.querySelectorAll('.account h2')].map((heading) => heading.textContent);
        expect(names()).toEqual(['Local Folders', 'Local Folders']);
        await act(() => chooseLanguage('de'));
        expect(names()).toEqual([(await table('de'))['Local Folders'], 'Local Folders']);
    });

    it("shows a back-end error by the id of its text, whatever the error's English words", async () => {
        let refusals = 0;
        const {bridge} = fakeBridge({
            'accounts.list': () => [{id: '1', display_name: 'Work', email: 'a@example.org', kind: 'Imap'}],
            'folders.tree': () => [],
            'folders.create': () => {
                refusals += 1;
                if (refusals === 1)
                    throw new Refusal('Conflict', 'Folder already exists', false, 'core.FolderNameTaken', []);
                // A value that is a text of its own is translated too.
                throw new Refusal(
                    'Protocol',
                    'Invalid data or provider response: Not a valid MIME message',
                    false,
                    'contracts.InvalidProviderData',
                    [{text: 'mime.NotAMessage', args: []}],
                );
            },
        });
        await chooseLanguage('de');
        mounted = await mount(<Root choice={{view: 'mail'}} bridge={bridge} />);
        const host = mounted.container;
        for (let i = 0; i < 50 && host.querySelector('button.folder-new') === null; i++) await settle();
        await act(async () => host.querySelector<HTMLButtonElement>('button.folder-new')!.click());
        const field = host.querySelector<HTMLInputElement>('input[name="folder-name"]')!;
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        await act(async () => {
            setter.call(field, 'Inbox');
            field.dispatchEvent(new Event('input', {bubbles: true}));
        });
        const alert = async () => {
            await act(async () => host.querySelector<HTMLButtonElement>('button.folder-create')!.click());
            await settle();
            return host.querySelector('.folder-new-form [role="alert"]')?.textContent;
        };
        const german = await table('de');
        expect(await alert()).toBe(german['A folder with this name already exists']);
        expect(await alert()).toBe(
            german['Invalid data or provider response: {0}'].replace('{0}', german['Not a valid MIME message']),
        );
        expect(german['Not a valid MIME message']).not.toBe('Not a valid MIME message');
    });

    it("shows a job's error and its items' reasons by the ids of their texts, and a server's words as they came", async () => {
        const scope = {account_id: '1', folder_ids: ['10'], calendar_ids: [], addressbook_ids: [], recursive: false};
        // The words of an older build: the id still finds today's translation.
        const job = {
            id: '5',
            kind: 'CopyMessages',
            source: scope,
            target: scope,
            options: {},
            state: 'done',
            created_at: '2026-01-02T03:04:05Z',
            updated_at: '2026-01-02T03:05:00Z',
            progress: {total: 3, done: 1, failed: 1, skipped: 1},
            error: 'Some messages were not moved.',
            error_text: 'store.TransferPartlyDone',
            error_args: [],
        };
        const item = (seq: number, state: unknown, reason: Record<string, unknown>) => ({
            job_id: '5',
            seq,
            kind: 'Message',
            local_id: String(20 + seq),
            fingerprint: null,
            state,
            target_remote_id: null,
            attempts: 1,
            last_error: null,
            ...reason,
        });
        const {bridge} = fakeBridge({
            'jobs.list': () => [job],
            'jobs.get': () => ({
                job,
                items_failed: [
                    item(0, {Failed: 'Transfer did not complete'}, {reason_text: 'core.TransferDidNotComplete'}),
                    // A server's own words, and a row stored before ids were kept: no id, shown as they came.
                    item(1, {Failed: '452 4.2.2 Mailbox full'}, {}),
                ],
                items_skipped: [],
            }),
        });
        await chooseLanguage('de');
        mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
        const host = mounted.container;
        for (let i = 0; i < 50 && host.querySelector('.job-error') === null; i++) await settle();
        const german = await table('de');
        expect(host.querySelector('.job-error')?.textContent).toBe(
            german['Some messages were not transferred. Review failed or skipped items.'],
        );
        await act(async () => host.querySelector<HTMLButtonElement>('.job-details-toggle')!.click());
        for (let i = 0; i < 50 && host.querySelector('.job-item-reason') === null; i++) await settle();
        expect([...host.querySelectorAll('.job-item-reason')].map((reason) => reason.textContent)).toEqual([
            german['Transfer did not complete'],
            '452 4.2.2 Mailbox full',
        ]);
        expect(german['Transfer did not complete']).not.toBe('Transfer did not complete');
    });

    it('writes sizes with the unit and the decimal sign of the language', async () => {
        expect([sizeText(512), sizeText(2048), sizeText(1536 * 1024)]).toEqual(['512 B', '2 KB', '1.5 MB']);
        await chooseLanguage('fr');
        expect([sizeText(512), sizeText(2048), sizeText(1536 * 1024)]).toEqual(['512 o', '2 Ko', '1,5 Mo']);
    });
});
