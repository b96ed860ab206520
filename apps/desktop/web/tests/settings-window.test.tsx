import {afterEach, describe, expect, it} from 'vitest';

import {Bridge} from '../src/bridge';
import {chooseLanguage} from '../src/i18n';
import {probeCommand} from '../src/served';
import {SettingsSurface} from '../src/SettingsSurface';
import {commandBridge, coreError} from './commandFake';
import {act} from 'react';
import {click, enter, fire, mount, settle, type Mounted} from './mount';

const kPreferences = {
    'appearance.theme': 'system',
    'appearance.density': 'normal',
    'mail.mark_read_on_open': true,
    'mail.signature_text': '',
    'layout.reading_pane': 'right',
};

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

describe('served commands', () => {
    it('learns every served command in one call and runs none of them', async () => {
        const asked: string[] = [];
        const bridge = new Bridge({
            post(message) {
                const {id, cmd} = JSON.parse(message) as {id: number; cmd: string};
                asked.push(cmd);
                queueMicrotask(() => bridge.answer(id, true, ['commands.served', 'events.upsert', 'settings.get']));
            },
        });
        expect(await probeCommand(bridge, 'events.upsert')).toBe(true);
        expect(await probeCommand(bridge, 'events.delete')).toBe(false);
        expect(await probeCommand(bridge, 'settings.get')).toBe(true);
        expect(asked).toEqual(['commands.served']);
    });

    it('is served nothing when the answer fails or without the program', async () => {
        const {bridge} = commandBridge({
            'commands.served': () => {
                throw coreError('Busy', 'The database is busy');
            },
            'settings.get': () => ({}),
        });
        expect(await probeCommand(bridge, 'settings.get')).toBe(false);
        expect(await probeCommand(new Bridge(null), 'settings.get')).toBe(false);
    });
});

describe('the settings window', () => {
    it('shows the stored values as text while preferences cannot be stored', async () => {
        const {bridge} = commandBridge({'settings.get': () => kPreferences});
        mounted = await mount(<SettingsSurface bridge={bridge} />);
        expect(mounted.container.querySelector('select, input:not(.settings-search), textarea')).toBeNull();
        const shown = [...mounted.container.querySelectorAll('.preference-value')].map((e) => e.textContent);
        expect(shown).toContain('Theme: System');
        expect(shown).toContain('Mark messages as read when opened: On');
        // A preference this build does not have is not shown.
        expect(shown.some((line) => line?.startsWith('Notify me of new mail'))).toBe(false);
    });

    it('stores each change as a patch of one preference and shows a refusal with the stored value', async () => {
        let stored: Record<string, unknown> = {...kPreferences};
        const {bridge, calls} = commandBridge({
            'settings.get': () => stored,
            'settings.set': (args) => {
                const patch = args.patch as Record<string, unknown>;
                if (patch['layout.reading_pane'] === 'bottom') throw coreError('Protocol', 'Invalid preference value');
                stored = {...stored, ...patch};
                return null;
            },
        });
        mounted = await mount(<SettingsSurface bridge={bridge} />);
        await enter(mounted.container.querySelector('select[name="appearance.theme"]'), 'dark');
        expect(calls.filter((call) => call.cmd === 'settings.set').map((call) => call.args)).toEqual([
            {patch: {'appearance.theme': 'dark'}},
        ]);
        expect(stored['appearance.theme']).toBe('dark');

        await enter(mounted.container.querySelector('select[name="layout.reading_pane"]'), 'bottom');
        expect(mounted.container.querySelector('[role="alert"]')?.textContent).toBe('Invalid preference value');
        expect((mounted.container.querySelector('select[name="layout.reading_pane"]') as HTMLSelectElement).value).toBe(
            'right',
        );
    });

    it('refuses a signature longer than the store keeps before sending it', async () => {
        const {bridge, calls} = commandBridge({'settings.get': () => kPreferences, 'settings.set': () => null});
        mounted = await mount(<SettingsSurface bridge={bridge} />);
        const signature = mounted.container.querySelector('textarea[name="mail.signature_text"]');
        await enter(signature, 'é'.repeat(8193));
        await fire(signature, 'focusout');
        expect(mounted.container.querySelector('[role="alert"]')?.textContent).toBe('This text is too long.');
        expect(calls.some((call) => call.cmd === 'settings.set')).toBe(false);
        await enter(signature, 'é'.repeat(8192));
        await fire(signature, 'focusout');
        expect(calls.filter((call) => call.cmd === 'settings.set')).toHaveLength(1);
    });
});

describe("the settings window's pages", () => {
    const shown = (container: HTMLElement) =>
        [...container.querySelectorAll<HTMLElement>('.settings-page')]
            .filter((page) => !page.hidden)
            .map((page) => page.id);
    const selected = (container: HTMLElement) =>
        [...container.querySelectorAll('[role="tab"]')].map((tab) => [
            tab.textContent,
            tab.getAttribute('aria-selected'),
            tab.getAttribute('tabindex'),
        ]);
    const press = async (key: string) => {
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
        });
        await settle();
    };

    it('shows one page at a time, chosen in the sidebar by a click or the arrows', async () => {
        const {bridge} = commandBridge({
            'settings.get': () => kPreferences,
            'settings.set': () => null,
        });
        mounted = await mount(<SettingsSurface bridge={bridge} />);
        const {container} = mounted;
        // Only the pages with something in them are listed; the first is shown alone and is the one Tab stop.
        expect(selected(container)).toEqual([
            ['Appearance', 'true', '0'],
            ['Mail', 'false', '-1'],
            ['AI agents', 'false', '-1'],
        ]);
        expect(shown(container)).toEqual(['settings-appearance']);
        expect(container.querySelector('select[name="appearance.theme"]')?.closest('[hidden]')).toBeNull();
        expect(container.querySelector('[name="mail.mark_read_on_open"]')?.closest('[hidden]')).not.toBeNull();

        await click(container.querySelector('button.settings-nav-agents'));
        expect(shown(container)).toEqual(['settings-agents']);

        (container.querySelector('button.settings-nav-agents') as HTMLElement).focus();
        await press('ArrowUp');
        expect(shown(container)).toEqual(['settings-mail']);
        expect(document.activeElement?.textContent).toBe('Mail');
        expect(selected(container)[1]).toEqual(['Mail', 'true', '0']);
        await press('ArrowDown');
        await press('ArrowDown');
        expect(shown(container)).toEqual(['settings-agents']);
        await press('Home');
        expect(shown(container)).toEqual(['settings-appearance']);
        await press('End');
        expect(document.activeElement?.textContent).toBe('AI agents');
        // Each page is named by its entry for a screen reader.
        const page = container.querySelector('#settings-agents');
        expect(page?.getAttribute('role')).toBe('tabpanel');
        expect(document.getElementById(page!.getAttribute('aria-labelledby')!)?.textContent).toBe('AI agents');
    });

    it("puts no title under a page's bar that repeats the page's name", async () => {
        const {bridge} = commandBridge({
            'settings.get': () => kPreferences,
            'settings.set': () => null,
            'storage.status': () => ({
                cache_limit: 2 ** 30,
                cached_bytes: 5 << 20,
                max_limit: 2 ** 34,
                over_limit: false,
            }),
            'profiles.get': () => ({profiles: [], active_profile_id: null, icons: [], colours: []}),
            'ai.status': () => ({choice: 'undecided', phase: 'disabled', downloads: [], benchmarks: [], error: null}),
        });
        mounted = await mount(<SettingsSurface bridge={bridge} />);
        const {container} = mounted;
        const pages = [...container.querySelectorAll<HTMLElement>('[role="tab"]')].map((tab) => tab.textContent);
        expect(pages).toEqual(['Appearance', 'Mail', 'Local AI', 'AI agents', 'Profiles', 'Storage']);
        const titles: Record<string, (string | null)[]> = {};
        for (const name of pages) {
            const tab = [...container.querySelectorAll<HTMLElement>('[role="tab"]')].find(
                (e) => e.textContent === name,
            );
            await click(tab!);
            expect(container.querySelector('.settings-page-bar .pane-bar-title')?.textContent).toBe(name);
            const page = container.querySelector('.settings-page:not([hidden])')!;
            titles[name!] = [...page.querySelectorAll('legend, h2, h3, .ui-boxed-title')].map((e) => e.textContent);
        }
        for (const name of pages) expect(titles[name!], name!).not.toContain(name);
        // A group named otherwise than its page keeps its title.
        expect(titles['Appearance']).toEqual(['Layout']);
    });

    it('finds rows by their titles in the interface language, Ctrl+F going to the search', async () => {
        const {bridge} = commandBridge({'settings.get': () => kPreferences, 'settings.set': () => null});
        mounted = await mount(<SettingsSurface bridge={bridge} />);
        const {container} = mounted;
        const search = container.querySelector<HTMLInputElement>('input.settings-search')!;
        // What is drawn: the pages listed, the page shown, and its rows and group titles left in.
        const drawn = () => {
            const page = container.querySelector('.settings-page:not([hidden])');
            return {
                pages: [...container.querySelectorAll('[role="tab"]')].map((tab) => tab.textContent),
                rows: page
                    ? [...page.querySelectorAll('.ui-boxed-row:not([data-search-miss])')].map(
                          (row) => row.querySelector('.ui-boxed-row-label')?.textContent,
                      )
                    : [],
                groups: page
                    ? [...page.querySelectorAll('.ui-boxed-section:not([data-search-miss]) > legend')].map(
                          (legend) => legend.textContent,
                      )
                    : [],
                none: container.querySelector('.settings-no-match')?.textContent ?? null,
            };
        };
        await act(async () => {
            window.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true, bubbles: true}));
        });
        expect(document.activeElement).toBe(search);

        await enter(search, '  THEME ');
        expect(drawn()).toEqual({pages: ['Appearance'], rows: ['Theme'], groups: [], none: null});
        // A group found by its title shows all its rows; a page found by its title shows the whole page.
        await enter(search, 'layout');
        expect(drawn()).toEqual({pages: ['Appearance'], rows: ['Reading pane'], groups: ['Layout'], none: null});
        await enter(search, 'mail');
        expect(drawn().pages).toEqual(['Mail']);
        expect(drawn().rows).toEqual(['Mark messages as read when opened', 'Signature']);
        await enter(search, 'no such setting');
        expect(drawn()).toEqual({pages: [], rows: [], groups: [], none: 'No settings match your search.'});
        // Escape empties it and every page is back, each row in it.
        await act(async () => {
            search.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}));
        });
        await settle();
        expect(search.value).toBe('');
        expect(drawn().pages).toEqual(['Appearance', 'Mail', 'AI agents']);
        expect(container.querySelector('[data-search-miss]')).toBeNull();

        // In German the rows are found by their German titles, with or without the accents.
        await act(async () => chooseLanguage('de'));
        try {
            await enter(search, 'offnen');
            expect(drawn().pages).toEqual(['E-Mail']);
            expect(drawn().rows).toEqual(['Nachrichten beim Öffnen als gelesen markieren']);
            await enter(search, 'theme');
            expect(drawn().none).toBe('Keine Einstellung entspricht Ihrer Suche.');
        } finally {
            await act(async () => chooseLanguage('en'));
        }
    });
});
