// Text cut short with an ellipsis gives its whole words as its tooltip while it is cut, and only then.
import {afterEach, describe, expect, it} from 'vitest';

import {installCutTextTooltips} from '../src/ui/cutText';

let remove: (() => void) | null = null;
afterEach(() => {
    remove?.();
    remove = null;
    document.body.innerHTML = '';
});

// An element whose text needs `needed` pixels in a box of `width`.
function text(words: string, needed: number, width: number, ellipsis = true): HTMLElement {
    const element = document.createElement('span');
    element.textContent = words;
    element.style.textOverflow = ellipsis ? 'ellipsis' : 'clip';
    Object.defineProperty(element, 'scrollWidth', {configurable: true, get: () => needed});
    Object.defineProperty(element, 'clientWidth', {configurable: true, get: () => width});
    return element;
}

const hover = (element: Element) => element.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));

describe('cut text', () => {
    it('gives a cut name its words as the tooltip, and takes it back once the name fits', () => {
        const pane = document.createElement('div');
        const address = text('a.very.long.address@example.org', 240, 120);
        const inner = document.createElement('b');
        inner.textContent = '';
        address.append(inner);
        pane.append(address, text('Inbox', 40, 120), text('Clipped', 240, 120, false));
        document.body.append(pane);
        remove = installCutTextTooltips(document.body);

        hover(inner);
        expect(address.title).toBe('a.very.long.address@example.org');
        for (const other of [...pane.children].slice(1)) {
            hover(other);
            expect(other.getAttribute('title')).toBeNull();
        }
        Object.defineProperty(address, 'clientWidth', {configurable: true, get: () => 300});
        hover(address);
        expect(address.getAttribute('title')).toBeNull();
    });

    it('keeps a tooltip another part of the page set', () => {
        const name = text('Quarterly report', 200, 80);
        name.title = 'Quarterly report, 3 pages';
        document.body.append(name);
        remove = installCutTextTooltips(document.body);
        hover(name);
        expect(name.title).toBe('Quarterly report, 3 pages');
    });
});
