import {afterEach, describe, expect, it, vi} from 'vitest';

import {restoreDisplay} from '../src/restore';

function page(search: string, body: string): Document {
    window.history.replaceState(null, '', `/index.html${search}`);
    document.body.innerHTML = `<div id="root">${body}</div>`;
    return document;
}

afterEach(() => {
    document.body.innerHTML = '';
});

describe('display restore', () => {
    it.each([
        ['', '<div class="main-surface"></div>', 'reloading'],
        ['?view=calendar', '<div class="main-surface"></div>', 'reloading'],
        ['?view=message&id=4', '<main class="window-frame" data-view="message"></main>', 'reloading'],
        ['', '<div class="main-surface"><dialog open></dialog></div>', 'protected'],
        ['', '<div class="main-surface"><textarea></textarea></div>', 'protected'],
        ['', '<div class="main-surface"><div contenteditable="true"></div></div>', 'protected'],
        ['', '<div class="main-surface" aria-busy="true"></div>', 'protected'],
        ['?view=compose&kind=New', '<main class="window-frame" data-view="compose"></main>', 'protected'],
        ['?view=settings', '<main class="window-frame" data-view="settings"></main>', 'protected'],
        ['', '<main class="window-error"></main>', 'protected'],
    ])('%s %s', (search, body, expected) => {
        const reload = vi.fn();
        expect(restoreDisplay(page(search, body), reload)).toBe(expected);
        expect(reload).toHaveBeenCalledTimes(expected === 'reloading' ? 1 : 0);
    });
});
