import {act, useRef, useState} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import {gridStep, useGridKeys, type GridItem} from '../src/calendar/gridKeys';
import {mount, type Mounted} from './mount';

// Two days: the first with an all-day appointment, hours at 8:00 and 9:00 and an appointment at 8:30, as near to either hour of the day beside; the second
// with hours at 8:00 and 9:00 only.
const kItems: GridItem[] = [
    {key: 'a', x: 0, y: -1},
    {key: 's0/8', x: 0, y: 480},
    {key: 'e0', x: 0, y: 510},
    {key: 's0/9', x: 0, y: 540},
    {key: 's1/8', x: 1, y: 480},
    {key: 's1/9', x: 1, y: 540},
];
const item = (key: string) => kItems.find((each) => each.key === key)!;

describe('the grid keys', () => {
    it.each([
        ['s0/8', 'ArrowUp', 'a'],
        ['a', 'ArrowUp', null],
        ['s0/8', 'ArrowDown', 'e0'],
        ['s0/9', 'ArrowDown', null],
        ['e0', 'Home', 'a'],
        ['e0', 'End', 's0/9'],
        // The nearest time of the day beside; of two as near, the earlier one.
        ['e0', 'ArrowRight', 's1/8'],
        ['s1/9', 'ArrowLeft', 's0/9'],
        ['s1/8', 'ArrowRight', null],
        ['s0/8', 'Enter', null],
    ])('from %s, %s goes to %s', (from, key, to) => {
        expect(gridStep(kItems, item(from), key)?.key ?? null).toBe(to);
    });
});

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

// A grid of the model's items: buttons placed as the week grid places its hours and appointments.
function Grid({items, onEnter}: {items: GridItem[]; onEnter: (key: string) => boolean}) {
    const container = useRef<HTMLDivElement>(null);
    const keys = useGridKeys(container, 's0/8', (element) => onEnter(element.dataset.gridKey ?? ''), [items]);
    return (
        <div ref={container} onKeyDown={keys.onKeyDown} onFocus={keys.onFocus}>
            {items.map((each) => (
                <button
                    key={each.key}
                    data-grid-key={each.key}
                    data-grid-x={each.x}
                    data-grid-y={each.y}
                    tabIndex={keys.current === each.key ? 0 : -1}
                />
            ))}
        </div>
    );
}

describe('the grid as one Tab stop', () => {
    it('moves the stop with the arrows and a focus, takes Enter, and goes back to the first choice when its item goes', async () => {
        const entered: string[] = [];
        let setItems: (items: GridItem[]) => void = () => {};
        function Host() {
            const [items, set] = useState(kItems);
            setItems = set;
            return <Grid items={items} onEnter={(key) => (key.startsWith('s') ? (entered.push(key), true) : false)} />;
        }
        mounted = await mount(<Host />);
        const stop = () => [...document.querySelectorAll('[tabindex="0"]')].map((e) => e.getAttribute('data-grid-key'));
        const press = async (key: string) =>
            act(async () => {
                document.activeElement?.dispatchEvent(
                    new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}),
                );
            });
        expect(stop()).toEqual(['s0/8']);
        await act(async () => document.querySelector<HTMLElement>('[data-grid-key="s0/8"]')?.focus());
        await press('ArrowDown');
        expect(stop()).toEqual(['e0']);
        expect(document.activeElement?.getAttribute('data-grid-key')).toBe('e0');
        await press('ArrowRight');
        expect(stop()).toEqual(['s1/8']);
        await press('Enter');
        expect(entered).toEqual(['s1/8']);
        // A focus given any other way (a click, a dialog handing it back) makes that item the stop.
        await act(async () => document.querySelector<HTMLElement>('[data-grid-key="e0"]')?.focus());
        expect(stop()).toEqual(['e0']);
        // The appointment that was the stop has gone (moved, deleted): the first choice is the stop again.
        await act(async () => setItems(kItems.filter((each) => each.key !== 'e0')));
        expect(stop()).toEqual(['s0/8']);
    });
});
