// The reader's logic: the document of the message frame, the links inside it, and the loading of remote images.
import type {Bridge} from './bridge';
import {BridgeError} from './bridge';
import {currentLanguage, localeTag, t} from './i18n';
import type {MessageDetail} from './mailTypes';
import {invokeCommand} from './commands';
import {kFrameDarkColours, kFrameScrollThumb} from './ui/appearance';

// The frame's own policy: nothing from the network, no scripts, no forms; only embedded images and styles.
export const kFramePolicy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'";
// The frame may be reached by the page (to handle its links) but runs nothing of its own.
export const kFrameSandbox = 'allow-same-origin';

export function escapeHtml(text: string): string {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// A long word breaks only where it would overflow: `anywhere` would also let a table squeeze its label cells to one
// letter per line.
const kFrameStyle =
    'body{margin:0;padding:12px 24px 24px;font-family:system-ui,sans-serif;font-size:11pt;line-height:1.45;' +
    'overflow-wrap:break-word}pre.plain{white-space:pre-wrap;font:inherit;margin:0}img{max-width:100%;height:auto}' +
    'pre.plain.fixed{white-space:pre;overflow-x:auto;font-family:ui-monospace,monospace;font-size:10pt;line-height:1.35}' +
    // The frame's scroll bars are drawn as the window's own (ui/base.css), not by the desktop's light theme: a thin
    // rounded thumb on no track.
    '::-webkit-scrollbar{width:10px;height:10px}::-webkit-scrollbar-track,::-webkit-scrollbar-corner{background:transparent}' +
    `::-webkit-scrollbar-thumb{background:${kFrameScrollThumb.light};border:3px solid transparent;border-radius:8px;` +
    `background-clip:padding-box}::-webkit-scrollbar-thumb:hover{background-color:${kFrameScrollThumb.lightHover}}`;
// A plain-text body takes the window's dark colours; an HTML body keeps the white page its sender laid it out on.
const kDarkPlainStyle =
    `html{color-scheme:dark}body{background:${kFrameDarkColours.background};color:${kFrameDarkColours.text}}a{color:${kFrameDarkColours.link}}` +
    `::-webkit-scrollbar-thumb{background-color:${kFrameScrollThumb.dark}}` +
    `::-webkit-scrollbar-thumb:hover{background-color:${kFrameScrollThumb.darkHover}}`;

// Whether a plain text is a patch or a diff, whose columns only a fixed-width font keeps: a unified or context diff's
// file lines with a hunk, or a git diff's header.
export function isPatchText(text: string): boolean {
    if (/^diff --git \S/m.test(text)) return true;
    const hunk = /^@@ -\d+(,\d+)? \+\d+(,\d+)? @@/m.test(text) || /^\*\*\* \d+(,\d+)? \*\*\*\*$/m.test(text);
    return hunk && /^(---|\*\*\*) \S/m.test(text) && /^(\+\+\+|---) \S/m.test(text);
}

// The whole document shown in the frame: the sanitised HTML when there is one, else the plain text escaped (a patch
// in a fixed-width font).
export function frameDocument(detail: Pick<MessageDetail, 'body_html_sanitised' | 'body_text'>, dark = false): string {
    const plain = detail.body_html_sanitised === null;
    const body = plain
        ? `<pre class="plain${isPatchText(detail.body_text) ? ' fixed' : ''}">${escapeHtml(detail.body_text)}</pre>`
        : (detail.body_html_sanitised as string);
    return (
        '<!doctype html><html><head><meta charset="utf-8">' +
        `<meta http-equiv="Content-Security-Policy" content="${escapeHtml(kFramePolicy)}">` +
        '<meta name="referrer" content="no-referrer">' +
        `<style>${kFrameStyle}${plain && dark ? kDarkPlainStyle : ''}</style></head>` +
        `<body>${body}</body></html>`
    );
}

// What a click on a link of the frame does: a link to a place in the same document goes ahead, anything else is
// stopped and, when the user clicked it, handed to the page's link opener.
export function frameLinkDecision(href: string | null, trusted: boolean): 'follow' | 'open' | 'ignore' {
    if (href === null) return 'ignore';
    if (href.startsWith('#')) return 'follow';
    return trusted ? 'open' : 'ignore';
}

// Makes every link of the frame's document stay in the frame and routes clicks to `open`. Returns the clean-up.
export function wireFrameLinks(doc: Document, open: (href: string, anchor: HTMLAnchorElement) => void): () => void {
    for (const anchor of Array.from(doc.querySelectorAll('a'))) anchor.setAttribute('target', '_self');
    const onClick = (event: MouseEvent) => {
        const target = event.target as Element | null;
        const anchor = target?.closest?.('a') as HTMLAnchorElement | null;
        if (!anchor) return;
        const href = anchor.getAttribute('href');
        const decision = frameLinkDecision(href, event.isTrusted);
        if (decision === 'follow') return;
        event.preventDefault();
        if (decision === 'open' && href !== null) open(href, anchor);
    };
    doc.addEventListener('click', onClick);
    return () => doc.removeEventListener('click', onClick);
}

export type ImageMode = 'once' | 'automatic';

// Loads of remote images: one pending call per message, shared by every caller that asks while it runs.
export class ImageLoads {
    private readonly pending = new Map<string, Promise<MessageDetail | null>>();

    constructor(private readonly bridge: Bridge) {}

    // The rebuilt detail, or null when the load failed (the caller reads the message again then).
    load(id: string, mode: ImageMode): Promise<MessageDetail | null> {
        const running = this.pending.get(id);
        if (running !== undefined) return running;
        const call = invokeCommand(this.bridge, 'messages.load_images', {id, mode})
            .catch(() => null)
            .finally(() => this.pending.delete(id));
        this.pending.set(id, call);
        return call;
    }
}

// Whether the reader loads the images of this visit by itself: blocked remote content, the preference on, and
// not yet asked during this visit.
export function shouldLoadAutomatically(
    detail: MessageDetail,
    downloadPreference: boolean,
    askedThisVisit: boolean,
): boolean {
    return detail.remote_content_blocked && downloadPreference && !askedThisVisit;
}

export type DetailAnswer =
    | {
          kind: 'detail';
          detail: MessageDetail;
      }
    | {kind: 'not-downloaded'}
    | {
          kind: 'failed';
          message: string;
          // The command's error, shown by the id of its text.
          error: unknown;
      };

// Reads one message; a body that is not on this device yet is not a failure but an offer to download it.
export async function readMessage(bridge: Bridge, id: string): Promise<DetailAnswer> {
    try {
        return {kind: 'detail', detail: await invokeCommand(bridge, 'messages.get', {id})};
    } catch (error) {
        if (error instanceof BridgeError && error.code === 'BodyNotCached') return {kind: 'not-downloaded'};
        return {kind: 'failed', message: error instanceof Error ? error.message : String(error), error};
    }
}

// A size in bytes as a short text, with the unit and the decimal sign of the interface language.
export function sizeText(bytes: number): string {
    const number = (value: number, digits: number) =>
        new Intl.NumberFormat(localeTag(currentLanguage()), {
            minimumFractionDigits: digits,
            maximumFractionDigits: digits,
        }).format(value);
    if (bytes < 1024) return t('{0} B', number(bytes, 0));
    if (bytes < 1024 * 1024) return t('{0} KB', number(Math.round(bytes / 1024), 0));
    if (bytes < 1024 * 1024 * 1024) return t('{0} MB', number(bytes / (1024 * 1024), 1));
    return t('{0} GB', number(bytes / (1024 * 1024 * 1024), 1));
}
