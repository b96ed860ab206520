// The page's link opener: only web links with a host and e-mail addresses, never with credentials, go to the
// shell's "app.open_external".

export const kInvalidLinkAddress = 'This link has an invalid address.';
export const kLinkNotAllowed = 'Only web links and email addresses without embedded credentials can be opened.';

export type LinkCheck =
    | {
          ok: true;
          url: string;
      }
    | {
          ok: false;
          message: string;
      };

export function checkOutsideLink(address: string): LinkCheck {
    // Control characters are exactly what this refuses.
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u0020\u007f-\u009f]/.test(address)) return {ok: false, message: kInvalidLinkAddress};
    let url: URL;
    try {
        url = new URL(address);
    } catch {
        return {ok: false, message: kInvalidLinkAddress};
    }
    if (url.username !== '' || url.password !== '') return {ok: false, message: kLinkNotAllowed};
    if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '')
        return {ok: true, url: url.href};
    if (url.protocol === 'mailto:' && /^[^@\s]+@[^@\s]+$/.test(decodeURIComponent(url.pathname))) {
        return {ok: true, url: url.href};
    }
    return {ok: false, message: kLinkNotAllowed};
}
