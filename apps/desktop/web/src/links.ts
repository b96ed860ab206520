// The page's link opener: only web links with a host and e-mail addresses, never with credentials, go to the
// shell's "app.open_external".
import {t} from './i18n';

// Why a link is not opened: an address that does not parse, or one of a kind that is never opened.
export type LinkRefusal = 'invalid-address' | 'not-allowed';

export function linkRefusalText(refusal: LinkRefusal): string {
    switch (refusal) {
        case 'invalid-address':
            return t('This link has an invalid address.');
        case 'not-allowed':
            return t('Only web links and email addresses without embedded credentials can be opened.');
    }
}

export type LinkCheck =
    | {
          ok: true;
          url: string;
      }
    | {
          ok: false;
          refusal: LinkRefusal;
      };

export function checkOutsideLink(address: string): LinkCheck {
    // Control characters are exactly what this refuses.
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u0020\u007f-\u009f]/.test(address)) return {ok: false, refusal: 'invalid-address'};
    let url: URL;
    try {
        url = new URL(address);
    } catch {
        return {ok: false, refusal: 'invalid-address'};
    }
    if (url.username !== '' || url.password !== '') return {ok: false, refusal: 'not-allowed'};
    if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '')
        return {ok: true, url: url.href};
    if (url.protocol === 'mailto:' && /^[^@\s]+@[^@\s]+$/.test(decodeURIComponent(url.pathname))) {
        return {ok: true, url: url.href};
    }
    return {ok: false, refusal: 'not-allowed'};
}
