// The language tables as shipped: every language translates every English text, keeps its placeholders and line
// breaks, and the texts the page and the native shell pass to the translator are all English keys.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import {chooseLanguage, kLanguages, type Table, tableLoader} from '../src/i18n';
import english from '../src/locales/en.json';
import {sizeText} from '../src/mail/reader';
import {Root} from '../src/surfaces';
import {commandBridge} from './commandFake';
import {fakeBridge} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';
import shellTexts from '../../src/texts.hpp?raw';

// The page's sources as text.
const pageSources = import.meta.glob<string>('../src/**/*.{ts,tsx}', {query: '?raw', import: 'default', eager: true});

const englishTable = english as Table;
const englishKeys = Object.keys(englishTable).sort();

function placeholders(text: string): string[] {
    return (text.match(/\{\d+\}/g) ?? []).sort();
}

async function table(code: string): Promise<Table> {
    return (await tableLoader(code)!()).default;
}

describe('the shipped tables', () => {
    it('has English map each text to itself', () => {
        for (const key of englishKeys) expect(englishTable[key], key).toBe(key);
    });

    it.each(kLanguages.filter(([code]) => code !== 'en').map(([code]) => code))(
        '%s translates every English text and keeps what must not change',
        async (code) => {
            const translated = await table(code);
            expect(Object.keys(translated).sort()).toEqual(englishKeys);
            for (const [key, value] of Object.entries(translated)) {
                expect(value.trim(), `${code}: ${key}`).not.toBe('');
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
        // What follows this line goes to the standard error stream and to agent clients, never to the user's screen.
        const shown = shellTexts.split('// Lines on the standard error stream.')[0];
        const texts = [...shown.matchAll(/std::string_view k\w+\s*=\s*((?:\s*"(?:\\.|[^"\\])*")+);/g)].map(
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
        const legend = () => mounted!.container.querySelector('legend')?.textContent;
        // The settings window loads its code as it opens.
        for (let i = 0; i < 50 && legend() === undefined; i++) await settle();
        expect([heading(), legend()]).toEqual(['Settings', 'Appearance']);
        const german = await table('de');
        await act(() => chooseLanguage('de'));
        expect([heading(), legend()]).toEqual([german['Settings'], german['Appearance']]);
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

    it('writes sizes with the unit and the decimal sign of the language', async () => {
        expect([sizeText(512), sizeText(2048), sizeText(1536 * 1024)]).toEqual(['512 B', '2 KB', '1.5 MB']);
        await chooseLanguage('fr');
        expect([sizeText(512), sizeText(2048), sizeText(1536 * 1024)]).toEqual(['512 o', '2 Ko', '1,5 Mo']);
    });
});
