import {describe, expect, it} from 'vitest';

import {checkOutsideLink, kInvalidLinkAddress, kLinkNotAllowed} from '../src/links';

describe('outside links', () => {
    it.each([
        ['https://example.org/a?b=c', {ok: true, url: 'https://example.org/a?b=c'}],
        ['http://example.org', {ok: true, url: 'http://example.org/'}],
        ['mailto:someone@example.org', {ok: true, url: 'mailto:someone@example.org'}],
        ['mailto:someone%40example.org', {ok: true, url: 'mailto:someone%40example.org'}],
        ['https://user:pw@example.org/', {ok: false, message: kLinkNotAllowed}],
        ['https://user@example.org/', {ok: false, message: kLinkNotAllowed}],
        ['ftp://example.org/', {ok: false, message: kLinkNotAllowed}],
        ['javascript:alert(1)', {ok: false, message: kLinkNotAllowed}],
        ['mailto:nobody', {ok: false, message: kLinkNotAllowed}],
        ['file:///etc/passwd', {ok: false, message: kLinkNotAllowed}],
        ['https://exa mple.org/', {ok: false, message: kInvalidLinkAddress}],
        ['https://example.org/\nx', {ok: false, message: kInvalidLinkAddress}],
        ['not a link', {ok: false, message: kInvalidLinkAddress}],
        ['example.org', {ok: false, message: kInvalidLinkAddress}],
    ])('%s', (address, expected) => {
        expect(checkOutsideLink(address)).toEqual(expected);
    });
});
