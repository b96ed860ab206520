// The new-profile dialog: its icons are pictures, not their names, and its colours are radios a screen reader names
// by their colour.
import {afterEach, describe, expect, it} from 'vitest';

import {ProfileSettings} from '../src/settings/ProfileSettings';
// The catalogue as the store's contracts declare it, so that a name added there and not drawn here is caught.
import header from '../../../../components/quillpost-contracts/include/quillpost/contracts/model/profile_catalogue.hpp?raw';
import {profileIcon} from '../src/ui';
import {fakeBridge} from './fakeBridge';
import {click, enter, mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

describe('the profile dialog', () => {
    it('names each colour choice of the store’s palette in words, and only the radio carries the name', async () => {
        const block = /kPaletteColours\{([^}]*)\}/.exec(header)?.[1] ?? '';
        const palette = [...block.matchAll(/"(#[0-9A-F]{6})"/g)].map((match) => match[1]);
        expect(palette).toHaveLength(64);
        const {bridge} = fakeBridge({
            'profiles.get': () => ({
                profiles: [],
                active_profile_id: null,
                icons: ['briefcase', 'house'],
                colours: palette,
            }),
            'profiles.save': () => null,
            'accounts.list': () => [],
        });
        mounted = await mount(<ProfileSettings bridge={bridge} />);
        await click(document.querySelector('button.profile-new'));
        const radios = [...document.querySelectorAll<HTMLInputElement>('.profile-colours input[type="radio"]')];
        const names = radios.map((radio) => radio.getAttribute('aria-label') ?? '');
        // Every colour has a name of its own in words: eight hues, each numbered from its lightest shade to its darkest.
        expect(new Set(names).size).toBe(64);
        expect(names.filter((name) => name.includes('#'))).toEqual([]);
        const named = new Map(palette.map((colour, index) => [colour, names[index]]));
        expect([named.get('#F04B42'), named.get('#E1190E'), named.get('#881711')]).toEqual(['Red 1', 'Red 4', 'Red 8']);
        expect([named.get('#E1710E'), named.get('#E1B70E'), named.get('#0EE120'), named.get('#0EE1DA')]).toEqual([
            'Orange 4',
            'Yellow 4',
            'Green 4',
            'Cyan 4',
        ]);
        expect([named.get('#0E78E1'), named.get('#660EE1'), named.get('#E10EAD')]).toEqual([
            'Blue 4',
            'Purple 4',
            'Pink 4',
        ]);
        expect(radios[0].closest('label')?.title).toBe(names[0]);
        expect(radios[0].checked).toBe(true);
        // The swatch beside it is a picture of the colour, not a second name.
        expect(document.querySelectorAll('.profile-colours [aria-label]:not(input)')).toHaveLength(0);
    });

    it('draws every icon of the store’s catalogue as a picture and saves the one chosen', async () => {
        const block = /kProfileIconNames\{([^}]*)\}/.exec(header)?.[1] ?? '';
        const catalogue = [...block.matchAll(/"([^"]+)"/g)].map((match) => match[1]);
        expect(catalogue).toHaveLength(64);
        // Each name has a picture of its own: none falls back to the unknown name's circle, no two share one.
        const unknown = profileIcon('no-such-icon');
        expect(catalogue.filter((name) => profileIcon(name) === unknown)).toEqual([]);
        expect(new Set(catalogue.map(profileIcon)).size).toBe(64);

        const saved: unknown[] = [];
        const {bridge} = fakeBridge({
            'profiles.get': () => ({profiles: [], active_profile_id: null, icons: catalogue, colours: ['#E1190E']}),
            'profiles.save': (args) => {
                saved.push(args);
                return {profiles: [], active_profile_id: null, icons: catalogue, colours: ['#E1190E']};
            },
            'accounts.list': () => [],
        });
        mounted = await mount(<ProfileSettings bridge={bridge} />);
        await click(document.querySelector('button.profile-new'));
        const dialog = document.querySelector('.profile-dialog');
        // No icon name is shown as text: each choice is a drawn icon, named for a screen reader by its radio.
        expect(dialog?.querySelector('select')).toBeNull();
        const tiles = [...document.querySelectorAll('.profile-icons .profile-icon')];
        expect(tiles).toHaveLength(64);
        expect(tiles.every((tile) => tile.querySelector('svg') !== null && tile.textContent === '')).toBe(true);
        // Each is named by a word, as its radio's name and its tooltip, never by its catalogue name.
        const named = tiles.map((tile) => [
            tile.querySelector('input')?.value,
            tile.querySelector('input')?.getAttribute('aria-label'),
            tile.getAttribute('title'),
        ]);
        expect(named.filter(([, name, title]) => name !== title)).toEqual([]);
        expect(named.filter(([value, name]) => value === name || /^[a-z0-9-]+$/.test(name ?? ''))).toEqual([]);
        expect(new Set(named.map(([, name]) => name)).size).toBe(64);
        for (const [value, word] of [
            ['building-2', 'Office building'],
            ['users', 'People'],
            ['paw', 'Paw print'],
        ])
            expect(named.find(([each]) => each === value)?.[1]).toBe(word);
        await enter(dialog?.querySelector('input[name="profile-name"]') ?? null, 'Travel');
        await click(dialog?.querySelector('input[name="profile-icon"][value="plane"]') ?? null);
        await click(dialog?.querySelector('button.profile-save') ?? null);
        expect(saved).toEqual([{input: {id: null, name: 'Travel', icon: 'plane', colour: '#E1190E', account_ids: []}}]);
    });

    it('keeps two buttons on a profile row, as on an account row, and moves an edited profile from its dialog', async () => {
        const profile = (id: string, name: string) => ({id, name, icon: 'house', colour: '#E1190E', account_ids: []});
        let profiles = [profile('1', 'Home'), profile('2', 'Work'), profile('3', 'Travel')];
        const answer = () => ({profiles, active_profile_id: null, icons: ['house'], colours: ['#E1190E']});
        const {bridge, calls} = fakeBridge({
            'profiles.get': answer,
            'profiles.save': answer,
            'profiles.delete': answer,
            'profiles.reorder': (args) => {
                const order = args.ids as string[];
                profiles = order.map((id) => profiles.find((each) => each.id === id)!);
                return answer();
            },
            'accounts.list': () => [],
        });
        mounted = await mount(<ProfileSettings bridge={bridge} />);
        const rows = () => [...document.querySelectorAll<HTMLElement>('.profile-row')];
        expect(rows().map((row) => [...row.querySelectorAll('button')].map((button) => button.textContent))).toEqual([
            ['Edit', 'Delete'],
            ['Edit', 'Delete'],
            ['Edit', 'Delete'],
        ]);
        await click(rows()[1].querySelector('button.profile-edit'));
        const dialog = () => document.querySelector('.profile-dialog')!;
        await click(dialog().querySelector('button.profile-up'));
        expect(calls.filter((call) => call.cmd === 'profiles.reorder').map((call) => call.args)).toEqual([
            {ids: ['2', '1', '3']},
        ]);
        // Now first: it can go down only.
        expect(dialog().querySelector<HTMLButtonElement>('button.profile-up')?.disabled).toBe(true);
        expect(dialog().querySelector<HTMLButtonElement>('button.profile-down')?.disabled).toBe(false);
        expect(rows().map((row) => row.dataset.profileId)).toEqual(['2', '1', '3']);
    });
});
