import {describe, expect, it, vi} from 'vitest';

import {
    frameDocument,
    frameLinkDecision,
    ImageLoads,
    kFramePolicy,
    readMessage,
    shouldLoadAutomatically,
    wireFrameLinks,
} from '../src/messageContent';
import type {MessageDetail} from '../src/mailTypes';
import {deferred, fakeBridge, Refusal, row} from './fakeBridge';

function detail(overrides: Partial<MessageDetail> = {}): MessageDetail {
    return {
        headers: {...row('5'), bcc: [], reply_to: [], attachments: []} as unknown as MessageDetail['headers'],
        body_html_sanitised: '<p>Hello</p>',
        body_text: 'Hello',
        attachments: [],
        remote_content_blocked: false,
        image_summary: {total: 0, cached: 0},
        inline_parts_shown: [],
        ...overrides,
    };
}

describe('message frame', () => {
    it('carries its own policy and shows a text body as text, never as markup', () => {
        const html = frameDocument({body_html_sanitised: null, body_text: '<script>alert(1)</script> & "x"'});
        const doc = new DOMParser().parseFromString(html, 'text/html');
        expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content')).toBe(
            kFramePolicy,
        );
        expect(doc.querySelector('script')).toBeNull();
        expect(doc.querySelector('pre')?.textContent).toBe('<script>alert(1)</script> & "x"');
        expect(kFramePolicy).toContain("default-src 'none'");
    });

    it('shows a patch or a diff in a fixed-width font and other plain text in the body font', () => {
        const gitPatch = [
            'Subject: [PATCH] store: close the reader',
            '',
            'diff --git a/src/store.c b/src/store.c',
            'index 3b18e51..a9c4f2e 100644',
            '--- a/src/store.c',
            '+++ b/src/store.c',
            '@@ -10,7 +10,8 @@ int store_open(void)',
            '-    return 0;',
            '+    close(fd);',
            '+    return 0;',
        ].join('\n');
        const unified = '--- old.txt\t2026-01-01\n+++ new.txt\t2026-01-02\n@@ -1 +1 @@\n-a\n+b\n';
        const context = '*** old.txt\n--- new.txt\n***************\n*** 1 ****\n! a\n--- 1 ----\n! b\n';
        const prose = 'Hi,\n\n--- Ann\n+++ cheers\nThe figures @@ are attached.';
        const fixed = (text: string) =>
            new DOMParser()
                .parseFromString(frameDocument({body_html_sanitised: null, body_text: text}), 'text/html')
                .querySelector('pre.plain')
                ?.classList.contains('fixed');
        expect([gitPatch, unified, context, prose].map(fixed)).toEqual([true, true, true, false]);
        expect(frameDocument({body_html_sanitised: null, body_text: gitPatch})).toMatch(
            /pre\.plain\.fixed\{[^}]*font-family:ui-monospace,monospace/,
        );
    });

    // The frame is a document of its own: without scroll-bar rules of its own the desktop's light theme draws a white
    // bar beside a dark plain-text page.
    it('draws its scroll bar as the window does, a light thumb on the dark page and a dark one on the white page', () => {
        const thumb = (dark: boolean, html: string | null) => {
            const style = frameDocument({body_html_sanitised: html, body_text: 'Hello'}, dark);
            const rules = [...style.matchAll(/::-webkit-scrollbar-thumb\{[^}]*background(?:-color)?:(rgb\([^)]*\))/g)];
            const channels = /rgb\((\d+) (\d+) (\d+)/.exec(rules.at(-1)?.[1] ?? '');
            return channels === null ? null : Number(channels[1]) > 127 ? 'light' : 'dark';
        };
        expect(frameDocument({body_html_sanitised: null, body_text: 'Hello'}, true)).toMatch(
            /::-webkit-scrollbar-track[^{]*\{background:transparent/,
        );
        expect([
            thumb(true, null),
            thumb(false, null),
            thumb(true, '<p>Hello</p>'),
            thumb(false, '<p>Hello</p>'),
        ]).toEqual(['light', 'dark', 'dark', 'dark']);
    });

    it('keeps in-document links and hands every other clicked link to the opener', () => {
        expect(frameLinkDecision('#part2', true)).toBe('follow');
        expect(frameLinkDecision('https://example.org/', true)).toBe('open');
        // A click the message made up itself opens nothing.
        expect(frameLinkDecision('https://example.org/', false)).toBe('ignore');
        expect(frameLinkDecision(null, true)).toBe('ignore');
    });

    it("keeps the frame's links in the frame and stops a click that would leave it", () => {
        const doc = new DOMParser().parseFromString(
            '<body><a id="out" href="https://example.org/" target="_blank">x</a><a id="in" href="#top">y</a></body>',
            'text/html',
        );
        const opened = vi.fn();
        const unwire = wireFrameLinks(doc, opened);
        expect(doc.getElementById('out')?.getAttribute('target')).toBe('_self');
        const leave = new MouseEvent('click', {bubbles: true, cancelable: true});
        doc.getElementById('out')!.dispatchEvent(leave);
        expect(leave.defaultPrevented).toBe(true);
        const stay = new MouseEvent('click', {bubbles: true, cancelable: true});
        doc.getElementById('in')!.dispatchEvent(stay);
        expect(stay.defaultPrevented).toBe(false);
        // Synthetic clicks are not the user's: nothing was opened.
        expect(opened).not.toHaveBeenCalled();
        unwire();
        const after = new MouseEvent('click', {bubbles: true, cancelable: true});
        doc.getElementById('out')!.dispatchEvent(after);
        expect(after.defaultPrevented).toBe(false);
    });
});

describe('reading a message', () => {
    it('turns a body not on this device into a download offer and other refusals into their text', async () => {
        const fake = fakeBridge({
            'messages.get': (args) => {
                if (args.id === '1')
                    throw new Refusal(
                        'BodyNotCached',
                        'Download this message before using its body or attachments',
                        true,
                    );
                if (args.id === '2') throw new Refusal('NotFound', 'Item not found');
                return detail();
            },
        });
        expect(await readMessage(fake.bridge, '1')).toEqual({kind: 'not-downloaded'});
        const failed = await readMessage(fake.bridge, '2');
        expect(failed).toMatchObject({kind: 'failed', message: 'Item not found'});
        // The command's error is kept, for the reader to show it by the id of its text.
        expect(failed.kind === 'failed' && failed.error).toMatchObject({code: 'NotFound', message: 'Item not found'});
        expect((await readMessage(fake.bridge, '5')).kind).toBe('detail');
    });

    it('shares one image load per message among callers and forgets it once it ends', async () => {
        const hold = deferred<unknown>();
        const fake = fakeBridge({'messages.load_images': () => hold.promise});
        const loads = new ImageLoads(fake.bridge);
        const first = loads.load('5', 'once');
        const second = loads.load('5', 'automatic');
        expect(second).toBe(first);
        hold.resolve(detail({image_summary: {total: 2, cached: 2}}));
        expect((await first)?.image_summary).toEqual({total: 2, cached: 2});
        expect(fake.calls).toEqual([{cmd: 'messages.load_images', args: {id: '5', mode: 'once'}}]);
        const failed = fakeBridge({
            'messages.load_images': () => {
                throw new Refusal('Network', 'Images could not be downloaded');
            },
        });
        const again = new ImageLoads(failed.bridge);
        expect(await again.load('5', 'once')).toBeNull();
        await again.load('5', 'once');
        expect(failed.calls).toHaveLength(2);
    });

    it.each([
        [true, true, false, true],
        [true, false, false, false],
        [true, true, true, false],
        [false, true, false, false],
    ])('blocked %s, preference %s, asked %s: loads by itself %s', (blocked, preference, asked, expected) => {
        expect(shouldLoadAutomatically(detail({remote_content_blocked: blocked}), preference, asked)).toBe(expected);
    });
});

describe('message dates', () => {
    it('formats with a usable locale when the system names none', async () => {
        const {listDate, mailFormatting} = await import('../src/format');
        const {usableLocale} = await import('../src/regional');
        expect(usableLocale('C')).toBe('en-GB');
        expect(usableLocale(undefined)).toBe('en-GB');
        expect(usableLocale('de-DE')).toBe('de-DE');
        const use = mailFormatting('C');
        expect(use.locale).toBe('en-GB');
        const now = new Date(2026, 2, 2, 18, 0);
        expect(listDate(new Date(2026, 2, 2, 9, 30).toISOString(), now, use)).toBe(
            new Intl.DateTimeFormat('en-GB', {hour: 'numeric', minute: '2-digit'}).format(new Date(2026, 2, 2, 9, 30)),
        );
        expect(listDate(new Date(2026, 0, 5, 9, 30).toISOString(), now, use)).toBe('05/01/2026');
        expect(listDate('not a date', now, use)).toBe('');
    });
});
