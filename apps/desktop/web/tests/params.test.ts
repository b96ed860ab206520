import {describe, expect, it} from 'vitest';

import {chooseWindow, looksLikeAddress} from '../src/params';

describe('window choice from the URL parameters', () => {
    it.each([
        ['', {view: 'mail'}],
        ['?view=unknown', {view: 'mail'}],
        ['?view=calendar', {view: 'calendar'}],
        ['?view=assistant', {view: 'assistant', source: null}],
        ['?view=assistant&source=42', {view: 'assistant', source: '42'}],
        ['?view=assistant&source=042', {view: 'invalid', problem: 'message-reference'}],
        ['?view=settings', {view: 'settings'}],
        ['?view=accounts&account=12', {view: 'accounts', account: '12', add: false}],
        ['?view=accounts&add=1', {view: 'accounts', account: null, add: true}],
        ['?view=message&id=42&theme=dark', {view: 'message', id: '42', theme: 'dark', folder: null}],
        [
            '?view=message&id=1234567890123456789',
            {view: 'message', id: '1234567890123456789', theme: 'system', folder: null},
        ],
        ['?view=message&id=42&theme=blue', {view: 'message', id: '42', theme: 'system', folder: null}],
        // The folder of the list it was opened from, when it is one the page shows.
        ['?view=message&id=42&folder=7', {view: 'message', id: '42', theme: 'system', folder: '7'}],
        [
            '?view=message&id=42&folder=unified%3Atrash%3A3',
            {view: 'message', id: '42', theme: 'system', folder: 'unified:trash:3'},
        ],
        ['?view=message&id=42&folder=unified%3Ajunk', {view: 'message', id: '42', theme: 'system', folder: null}],
        ['?view=message&id=0', {view: 'invalid', problem: 'message-reference'}],
        ['?view=message&id=01', {view: 'invalid', problem: 'message-reference'}],
        ['?view=message&id=12345678901234567890', {view: 'invalid', problem: 'message-reference'}],
        ['?view=message', {view: 'invalid', problem: 'message-reference'}],
        [
            '?view=compose&kind=New&to=a%40example.org&account=3',
            {view: 'compose', kind: 'New', theme: 'system', source: null, to: 'a@example.org', account: '3'},
        ],
        [
            '?view=compose&kind=ReplyAll&source=77&theme=light',
            {view: 'compose', kind: 'ReplyAll', theme: 'light', source: '77', to: null, account: null},
        ],
        ['?view=compose&kind=reply&source=77', {view: 'invalid', problem: 'compose-reference'}],
        ['?view=compose&kind=Reply&source=077', {view: 'invalid', problem: 'compose-reference'}],
        ['?view=compose&kind=Reply&to=a%40example.org', {view: 'invalid', problem: 'recipient'}],
        ['?view=compose&kind=New&to=not-an-address', {view: 'invalid', problem: 'recipient'}],
        ['?view=compose&kind=New&account=3&source=5', {view: 'invalid', problem: 'compose-reference'}],
        ['?view=compose&kind=Forward&source=5&account=3', {view: 'invalid', problem: 'compose-reference'}],
    ])('%s', (search, expected) => {
        expect(chooseWindow(search)).toEqual(expected);
    });
});

describe('recipient check', () => {
    it.each([
        ['a@example.org', true],
        ['a.b@mail.example.org', true],
        ['a@localhost', false],
        ['a@@example.org', false],
        ['a b@example.org', false],
        ['@example.org', false],
        ['a@example.', false],
    ])('%s', (address, expected) => {
        expect(looksLikeAddress(address)).toBe(expected);
    });
});
