// The new-profile dialog: its colours are radios a screen reader names by their colour.
import {afterEach, describe, expect, it} from 'vitest';

import {ProfileSettings} from '../src/settings/ProfileSettings';
import {fakeBridge} from './fakeBridge';
import {click, mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

describe('the profile dialog', () => {
    it('names each colour choice by its colour, and only the radio carries the name', async () => {
        const {bridge} = fakeBridge({
            'profiles.get': () => ({
                profiles: [],
                active_profile_id: null,
                icons: ['briefcase', 'house'],
                colours: ['#E1190E', '#0E78E1'],
            }),
            'profiles.save': () => null,
            'accounts.list': () => [],
        });
        mounted = await mount(<ProfileSettings bridge={bridge} />);
        await click(document.querySelector('button.profile-new'));
        const radios = [...document.querySelectorAll<HTMLInputElement>('.profile-colours input[type="radio"]')];
        expect(radios.map((radio) => radio.getAttribute('aria-label'))).toEqual(['#E1190E', '#0E78E1']);
        expect(radios[0].checked).toBe(true);
        // The swatch beside it is a picture of the colour, not a second name.
        expect(document.querySelectorAll('.profile-colours [aria-label]:not(input)')).toHaveLength(0);
    });
});
