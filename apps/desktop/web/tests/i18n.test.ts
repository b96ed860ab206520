import {describe, expect, it, vi} from 'vitest';

import {BridgeError, type CoreError} from '../src/bridge';
import {
    chooseLanguage,
    currentLanguage,
    fillPlaceholders,
    followLanguage,
    formatText,
    kLanguages,
    kLanguageUnavailable,
    kReviewKey,
    preferredLanguage,
    systemLanguage,
    tableLoader,
    Translator,
    translator,
} from '../src/i18n';

const english = {
    'New mail': 'New mail',
    'Only in English': 'Only in English',
    'Invalid data or provider response: {0}': 'Invalid data or provider response: {0}',
    'Moved {0} of {1} messages': 'Moved {0} of {1} messages',
    '{0} and {0} again': '{0} and {0} again',
};

describe('lookup', () => {
    it('uses the language table, then English, then the text itself', () => {
        const t = new Translator(english);
        t.use({'New mail': 'Uusi viesti'});
        expect(t.t('New mail')).toBe('Uusi viesti');
        expect(t.t('Only in English')).toBe('Only in English');
        expect(t.t('Nowhere at all')).toBe('Nowhere at all');
    });

    it('fills placeholders and keeps those without an argument', () => {
        expect(fillPlaceholders('{0} and {1}', ['a'])).toBe('a and {1}');
        expect(fillPlaceholders('{1}{0}', ['a', 'b'])).toBe('ba');
        expect(fillPlaceholders('{0}', ['{1}', 'x'])).toBe('{1}');
        expect(fillPlaceholders('{} {x}', ['a'])).toBe('{} {x}');
    });
});

describe('texts that count', () => {
    it.each([
        ['en', '{0} hours before', ['1', '2', '0'], ['1 hour before', '2 hours before', '0 hours before']],
        [
            'pl',
            '{0} days before',
            ['1', '3', '5', '22', '112'],
            ['1 dzień przed', '3 dni przed', '5 dni przed', '22 dni przed', '112 dni przed'],
        ],
        [
            'pl',
            '{0} messages per day',
            ['1', '4', '5', '24', '25'],
            [
                '1 wiadomość dziennie',
                '4 wiadomości dziennie',
                '5 wiadomości dziennie',
                '24 wiadomości dziennie',
                '25 wiadomości dziennie',
            ],
        ],
        [
            'sl',
            '{0} minutes before',
            ['1', '2', '3', '5', '102'],
            ['1 minuto prej', '2 minuti prej', '3 minute prej', '5 minut prej', '102 minuti prej'],
        ],
        ['ro', 'Snooze {0} minutes', ['1', '5', '20'], ['Amână 1 minut', 'Amână 5 minute', 'Amână 20 de minute']],
        ['fr', '{0} hours before', ['0', '1', '2'], ['0 heure avant', '1 heure avant', '2 heures avant']],
        // The month view's overflow and the Jobs window's remainder: Czech and Slovak word them by the count.
        [
            'cs',
            '+{0} more',
            ['1', '2', '4', '5', '12', '22'],
            ['a 1 další', 'a 2 další', 'a 4 další', 'a 5 dalších', 'a 12 dalších', 'a 22 dalších'],
        ],
        ['sk', '+{0} more', ['1', '3', '12'], ['a 1 ďalšie', 'a 3 ďalšie', 'a 12 ďalších']],
        ['cs', 'And {0} more.', ['3', '12'], ['A další 3.', 'A dalších 12.']],
        ['de', '+{0} more', ['1', '2'], ['1 weiterer', '2 weitere']],
        [
            'cs',
            '{0} tokens per second',
            ['1', '3', '7', '2.5'],
            ['1 token za sekundu', '3 tokeny za sekundu', '7 tokenů za sekundu', '2,5 tokenu za sekundu'],
        ],
        [
            'lt',
            '{0} tokens per second',
            ['1', '2', '10', '21'],
            ['1 žetonas per sekundę', '2 žetonai per sekundę', '10 žetonų per sekundę', '21 žetonas per sekundę'],
        ],
        ['lv', '{0} skipped', ['1', '2', '21'], ['1 izlaists', '2 izlaisti', '21 izlaists']],
        ['el', '{0} failed', ['1', '2'], ['1 απέτυχε', '2 απέτυχαν']],
        [
            'ro',
            '{0} tokens per second',
            ['1', '2', '20'],
            ['1 token pe secundă', '2 tokeni pe secundă', '20 de tokeni pe secundă'],
        ],
        [
            'de',
            'The transfer was cancelled. {0} of {1} appointments were transferred.',
            ['0', '1'],
            ['Die Übertragung wurde abgebrochen. 0 von 1 Termin wurde übertragen.'],
        ],
    ])('words a count in %s by its plural rules: %s', async (code, text, counts, expected) => {
        await chooseLanguage(code);
        try {
            const shown = text.startsWith('The transfer')
                ? [translator.t(text, counts[0], counts[1])]
                : counts.map((count) => translator.t(text, count));
            expect(shown).toEqual(expected);
        } finally {
            await chooseLanguage('en');
        }
    });

    it("chooses the words of a back-end text by the count among its values, and keeps a count message's other places", async () => {
        const t = new Translator(
            {
                'Checking {0}: {1} of {2} folders complete':
                    '{2, plural, one {Checking {0}: {1} of # folder complete} other {Checking {0}: {1} of # folders complete}}',
            },
            {'sync.FolderCheckedTemplate': 'Checking {0}: {1} of {2} folders complete'},
        );
        expect(t.text('sync.FolderCheckedTemplate', ['Work', '0', '1'])).toBe('Checking Work: 0 of 1 folder complete');
        expect(t.text('sync.FolderCheckedTemplate', ['Work', '3', '12'])).toBe(
            'Checking Work: 3 of 12 folders complete',
        );
        // A count message that does not read shows its text rather than nothing.
        t.use({'Checking {0}: {1} of {2} folders complete': '{2, plural, one {broken'});
        expect(t.t('Checking {0}: {1} of {2} folders complete', 'a', 'b', '3')).toBe('{2, plural, one {broken');
    });
});

describe('numbers in texts', () => {
    // The progress of a long job, the Jobs window's figures and a back-end progress line, in several languages.
    it.each([
        ['en', '{0} of {1} done', [256, 30000], '256 of 30,000 done'],
        ['de', '{0} of {1} done', [256, 30000], '256 von 30.000 erledigt'],
        ['fr', '{0} of {1} done', [1, 30000], '1 sur 30\u202f000 terminé'],
        ['cs', '{0} of {1} done', [1200, 30000], 'Hotovo 1\u00a0200 z 30\u00a0000'],
        ['en', 'Importing {0} of {1}…', [1024, 2048], 'Importing 1,024 of 2,048…'],
        ['de', '{0} failed', [1500], '1.500 fehlgeschlagen'],
        ['en', '{0} messages marked as read.', [30000], '30,000 messages marked as read.'],
        ['en', '{0} tokens per second', [1234.5], '1,234.5 tokens per second'],
    ])('%s writes %s in the language number format', async (code, text, args, expected) => {
        await chooseLanguage(code);
        try {
            expect(translator.t(text, ...args)).toBe(expected);
        } finally {
            await chooseLanguage('en');
        }
    });

    it("groups a back-end count text's numbers, given as digits, and leaves digits of a plain back-end text as they came", async () => {
        await chooseLanguage('de');
        try {
            expect(translator.text('sync.FoldersCheckedTemplate', ['2500', '30000'])).toBe(
                'Geprüfte Mail-Ordner: 2.500 von 30.000',
            );
            expect(translator.text('sync.FolderCheckedTemplate', ['Work', '2500', '30000'])).toContain('2.500');
            // A version, an error code: digits that are no amount.
            expect(translator.text('desktop.UpToDate', ['2027'])).toContain('2027');
            expect(translator.text('sync.SqliteTemplate', ['Busy', '1555'])).toContain('1555');
        } finally {
            await chooseLanguage('en');
        }
    });

    it('chooses the words by the plural category Intl.PluralRules gives the language, for whole and decimal counts', () => {
        const message = '{0, plural, zero {zero} one {one} two {two} few {few} many {many} other {other}}';
        const counts = [...Array.from({length: 230}, (_, n) => n), 1000, 1001, 1_000_000, 0.5, 1.5, 2.5, 21.3];
        for (const [code, , tag] of kLanguages) {
            const rules = new Intl.PluralRules(tag);
            const chosen = counts.map((count) => formatText(message, [count], tag));
            expect(chosen, code).toEqual(counts.map((count) => rules.select(count)));
        }
    });
});

describe('back-end texts by id', () => {
    const keyed = {
        'sync.ConflictTemplate': 'Local synchronization conflict: {0}. Try again.',
        'contracts.InvalidProviderData': 'Invalid data or provider response: {0}',
        'jmap.NoMailAccount': 'The session has no mail account',
        'x.Plain': 'New mail',
    };
    const t = new Translator(english, keyed);
    t.use({
        'Local synchronization conflict: {0}. Try again.': 'Ristiriita: {0}.',
        'Invalid data or provider response: {0}': 'Virheellinen vastaus: {0}',
        'The session has no mail account': 'Istunnolla ei ole postitiliä',
        'New mail': 'Uusi viesti',
    });
    const failure = (message: string, text?: unknown, args?: unknown) =>
        new BridgeError({
            code: 'Protocol',
            message,
            retryable: false,
            ...(text === undefined ? {} : {text, args}),
        } as CoreError);

    it('translates by the id, whatever the English words say, and its text values in turn', () => {
        expect(
            t.error(failure('Local synchronization conflict: flags. Try again.', 'sync.ConflictTemplate', ['flags'])),
        ).toBe('Ristiriita: flags.');
        // The words changed in a later build: the id still finds the translation.
        expect(t.error(failure('Something else entirely', 'x.Plain', []))).toBe('Uusi viesti');
        expect(
            t.error(
                failure(
                    'Invalid data or provider response: The session has no mail account',
                    'contracts.InvalidProviderData',
                    [{text: 'jmap.NoMailAccount', args: []}],
                ),
            ),
        ).toBe('Virheellinen vastaus: Istunnolla ei ole postitiliä');
    });

    it('shows the words as they came for an unknown id, a value of no known form and a text without an id', () => {
        expect(t.error(failure('New mail', 'x.Unknown', []))).toBe('New mail');
        expect(t.error(failure('New mail', 'x.Plain', [1]))).toBe('New mail');
        expect(
            t.error(failure('Invalid data: x', 'contracts.InvalidProviderData', [{text: 'x.Unknown', args: []}])),
        ).toBe('Invalid data: x');
        // A server's own words that happen to read as one of ours are not translated by their words.
        expect(t.error(failure('New mail'))).toBe('New mail');
        expect(t.error(failure('hasOwnProperty', 'hasOwnProperty', []))).toBe('hasOwnProperty');
    });

    it("translates a record's words by the id beside them, and shows words without a known id as they came", () => {
        expect(t.backEnd('Local synchronization conflict: flags. Try again.', 'sync.ConflictTemplate', ['flags'])).toBe(
            'Ristiriita: flags.',
        );
        expect(
            t.backEnd('Invalid data: none', 'contracts.InvalidProviderData', [{text: 'jmap.NoMailAccount', args: []}]),
        ).toBe('Virheellinen vastaus: Istunnolla ei ole postitiliä');
        // A stored record from before ids were kept, a server's words, an id this page does not know.
        expect(t.backEnd('New mail')).toBe('New mail');
        expect(t.backEnd('New mail', '', [])).toBe('New mail');
        expect(t.backEnd('Moved 3 of 10 messages', 'x.Unknown', ['3', '10'])).toBe('Moved 3 of 10 messages');
    });

    it("translates the page's own errors by their English", () => {
        expect(t.error(new Error('New mail'))).toBe('Uusi viesti');
        expect(t.error('New mail')).toBe('Uusi viesti');
    });
});

describe('language choice', () => {
    it('follows the browser language when it is one of ours', () => {
        expect(systemLanguage('fr-CA')).toBe('fr');
        expect(systemLanguage('zh-CN')).toBe('en');
        expect(systemLanguage('DE')).toBe('de');
        expect(systemLanguage(undefined)).toBe('en');
    });

    it('takes the preference, or the system language for "system" and a missing preference', () => {
        const cases: Array<[Record<string, unknown> | null, string | undefined, string]> = [
            [{'appearance.language': 'fi'}, 'de-DE', 'fi'],
            [{'appearance.language': 'SV'}, 'de-DE', 'sv'],
            [{'appearance.language': 'system'}, 'de-DE', 'de'],
            [{}, 'pt-BR', 'pt'],
            [null, 'ja-JP', 'en'],
            [{'appearance.language': 7}, 'fr-FR', 'fr'],
            // A value naming no language of ours is not cut and gives English.
            [{'appearance.language': 'de-DE'}, 'fr-FR', 'en'],
            [{'appearance.language': 'klingon'}, 'fr-FR', 'en'],
        ];
        for (const [preferences, browser, code] of cases)
            expect(preferredLanguage(preferences, browser), JSON.stringify(preferences)).toBe(code);
    });

    it('follows a changed preference and the system language', async () => {
        await followLanguage({'appearance.language': 'da'}, 'en-GB');
        expect(currentLanguage()).toBe('da');
        expect(translator.t('Settings')).not.toBe('Settings');
        await followLanguage({'appearance.language': 'system'}, 'en-GB');
        expect(currentLanguage()).toBe('en');
        expect(translator.t('Settings')).toBe('Settings');
    });

    it('has a table module for every language but English, each with English keys only', async () => {
        const englishKeys = new Set(Object.keys((await import('../src/locales/en.json')).default));
        expect(kLanguages).toHaveLength(24);
        for (const [code] of kLanguages) {
            if (code === 'en') {
                expect(tableLoader(code)).toBeUndefined();
                continue;
            }
            const loader = tableLoader(code);
            expect(loader, code).toBeDefined();
            const table = (await loader!()).default;
            for (const key of Object.keys(table)) {
                if (key !== kReviewKey) expect(englishKeys.has(key), `${code}: ${key}`).toBe(true);
            }
        }
    });

    it('loads a language once, sets the document language and announces it', async () => {
        const load = vi.fn(async () => ({default: {'New mail': 'Uusi viesti'}}));
        const announced = vi.fn();
        window.addEventListener('quillpost:language', announced);
        await chooseLanguage('fi', () => load);
        await chooseLanguage('fi', () => load);
        expect(load).toHaveBeenCalledTimes(1);
        expect(translator.t('New mail')).toBe('Uusi viesti');
        expect(document.documentElement.lang).toBe('fi');
        expect(announced).toHaveBeenCalledTimes(2);
        await chooseLanguage('en');
        expect(translator.t('New mail')).toBe('New mail');
    });

    it('reports a table that cannot be loaded', async () => {
        await expect(chooseLanguage('sv', () => () => Promise.reject(new Error('offline')))).rejects.toThrow(
            kLanguageUnavailable,
        );
        await expect(chooseLanguage('xx', () => undefined)).rejects.toThrow(kLanguageUnavailable);
    });
});
