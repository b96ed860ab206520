import {describe, expect, it} from 'vitest';

import {checkOutsideLink} from '../src/links';

describe('outside links', () => {
    it.each([
        ['https://example.org/a?b=c', {ok: true, url: 'https://example.org/a?b=c'}],
        ['http://example.org', {ok: true, url: 'http://example.org/'}],
        ['mailto:someone@example.org', {ok: true, url: 'mailto:someone@example.org'}],
        ['mailto:someone%40example.org', {ok: true, url: 'mailto:someone%40example.org'}],
        ['https://user:pw@example.org/', {ok: false, refusal: 'not-allowed'}],
        ['https://user@example.org/', {ok: false, refusal: 'not-allowed'}],
        ['ftp://example.org/', {ok: false, refusal: 'not-allowed'}],
        ['javascript:alert(1)', {ok: false, refusal: 'not-allowed'}],
        ['mailto:nobody', {ok: false, refusal: 'not-allowed'}],
        ['file:///etc/passwd', {ok: false, refusal: 'not-allowed'}],
        ['https://exa mple.org/', {ok: false, refusal: 'invalid-address'}],
        ['https://example.org/\nx', {ok: false, refusal: 'invalid-address'}],
        ['not a link', {ok: false, refusal: 'invalid-address'}],
        ['example.org', {ok: false, refusal: 'invalid-address'}],
    ])('%s', (address, expected) => {
        expect(checkOutsideLink(address)).toEqual(expected);
    });
});
