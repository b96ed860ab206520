// The composer's record and the conversions between it and the editor: recipients typed as text, the HTML body
// with its inline pictures shown from data URLs while editing and named by Content-ID when saved.
import type {
    Address,
    ComposeImagePreview,
    ComposeKind,
    ComposeOptions,
    Draft as CatalogueDraft,
    DraftAttachment,
} from './generated/bindings';

// The catalogue's records, as the back end writes and reads them.
export type {ComposeKind, ComposeOptions, DraftAttachment};
export type ImagePreview = ComposeImagePreview;

// A draft as the page holds it: the back end's record, whose sending options the page may leave out (the back end
// reads them as its defaults).
export type Draft = Omit<CatalogueDraft, 'options'> & Partial<Pick<CatalogueDraft, 'options'>>;

// The back end's defaults for the options a draft leaves out.
export const defaultComposeOptions: ComposeOptions = {
    priority: 'Normal',
    request_read_receipt: false,
    request_delivery_receipt: false,
    sender_mode: 'Own',
    delegated_owner: null,
    delegated_identity: null,
};

// The draft as the back end reads it.
export function catalogueDraft(draft: Draft): CatalogueDraft {
    return {...draft, options: draft.options ?? defaultComposeOptions};
}

export interface Identity {
    name: string | null;
    email: string;
    is_default: boolean;
}

export interface SendingAccount {
    id: string;
    display_name: string;
    email: string;
    identities: Identity[];
}

export type ParsedAddresses =
    | {
          ok: true;
          addresses: Address[];
      }
    | {
          ok: false;
          invalid: string;
      };

function looksLikeMailbox(text: string): boolean {
    return (
        /^[^\s@<>(),;:"]+@[^\s@<>(),;:"]+\.[^\s@<>(),;:"]+$/.test(text) ||
        /^[^\s@<>(),;:"]+@[^\s@<>(),;:".]+$/.test(text)
    );
}

// Splits at commas and semicolons outside quotes and angle brackets.
function splitRecipients(text: string): string[] {
    const parts: string[] = [];
    let current = '';
    let quoted = false;
    let angle = false;
    for (const char of text) {
        if (char === '"' && !angle) quoted = !quoted;
        else if (char === '<' && !quoted) angle = true;
        else if (char === '>' && !quoted) angle = false;
        if ((char === ',' || char === ';') && !quoted && !angle) {
            parts.push(current);
            current = '';
        } else {
            current += char;
        }
    }
    parts.push(current);
    return parts.map((part) => part.trim()).filter((part) => part !== '');
}

// "Ann <ann@example.org>, \"Doe, Bob\" <bob@example.org>; carol@example.org". The first entry that is no address
// is reported as it was typed.
export function parseAddressList(text: string): ParsedAddresses {
    const addresses: Address[] = [];
    for (const entry of splitRecipients(text)) {
        const angled = /^(.*?)<([^<>]*)>$/.exec(entry);
        if (angled !== null) {
            const email = angled[2].trim();
            let name = angled[1].trim();
            if (name.startsWith('"') && name.endsWith('"') && name.length >= 2)
                name = name.slice(1, -1).replace(/\\(.)/g, '$1');
            if (!looksLikeMailbox(email)) return {ok: false, invalid: entry};
            addresses.push({name: name === '' ? null : name, email});
        } else if (looksLikeMailbox(entry)) {
            addresses.push({name: null, email: entry});
        } else {
            return {ok: false, invalid: entry};
        }
    }
    return {ok: true, addresses};
}

// The list as the user would type it; a name with a separator or quote is quoted.
export function formatAddressList(addresses: readonly Address[]): string {
    return addresses
        .map(({name, email}) => {
            if (name === null || name.trim() === '') return email;
            const shown = /[",;<>@]/.test(name) ? `"${name.replace(/(["\\])/g, '\\$1')}"` : name;
            return `${shown} <${email}>`;
        })
        .join(', ');
}

// The stored HTML made fit for the editor: "cid:" pictures shown from their previews, each keeping its
// Content-ID in a data attribute so that saving can name it again.
export function htmlForEditor(html: string, previews: readonly ImagePreview[]): string {
    const byId = new Map(previews.map((preview) => [preview.content_id, preview.data_url]));
    const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
    for (const image of Array.from(doc.querySelectorAll('img[src]'))) {
        const src = image.getAttribute('src') ?? '';
        if (!src.toLowerCase().startsWith('cid:')) continue;
        const id = decodeURIComponent(src.slice(4));
        const url = byId.get(id) ?? byId.get(id.replace(/^<|>$/g, ''));
        if (url === undefined) continue;
        image.setAttribute('data-quillpost-cid', id);
        image.setAttribute('src', url);
    }
    return doc.body.innerHTML;
}

// The editor's HTML as it is saved: every picture that came from a Content-ID named by it again, and the
// editor's own markers removed.
export function htmlForSave(editorHtml: string): string {
    const doc = new DOMParser().parseFromString(`<body>${editorHtml}</body>`, 'text/html');
    for (const image of Array.from(doc.querySelectorAll('img[data-quillpost-cid]'))) {
        image.setAttribute('src', `cid:${image.getAttribute('data-quillpost-cid')}`);
        image.removeAttribute('data-quillpost-cid');
    }
    return doc.body.innerHTML;
}

// The plain-text body of the editor's HTML: block ends and line breaks become new lines.
export function textFromHtml(html: string): string {
    const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
    const lines: string[] = [];
    let current = '';
    const walk = (node: Node) => {
        if (node.nodeType === Node.TEXT_NODE) {
            current += node.textContent ?? '';
            return;
        }
        if (!(node instanceof Element)) return;
        const tag = node.tagName.toLowerCase();
        if (tag === 'br') {
            lines.push(current);
            current = '';
            return;
        }
        if (tag === 'style' || tag === 'script') return;
        const block = /^(p|div|li|tr|h[1-6]|blockquote|pre)$/.test(tag);
        if (block && current !== '') {
            lines.push(current);
            current = '';
        }
        const quoted = tag === 'blockquote';
        const start = lines.length;
        for (const child of Array.from(node.childNodes)) walk(child);
        if (block && current !== '') {
            lines.push(current);
            current = '';
        }
        if (quoted) {
            for (let i = start; i < lines.length; i++) lines[i] = `> ${lines[i]}`;
        }
    };
    walk(doc.body);
    if (current !== '') lines.push(current);
    return lines.join('\n');
}

// The HTML of a plain-text body, for a draft that has none.
export function htmlFromText(text: string): string {
    const escape = (line: string) => line.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    return text
        .split('\n')
        .map((line) => `<div>${line === '' ? '<br>' : escape(line)}</div>`)
        .join('');
}

export interface ComposeForm {
    accountId: string;
    identityEmail: string;
    to: string;
    cc: string;
    bcc: string;
    subject: string;
    editorHtml: string;
}

export type FormCheck =
    | {
          ok: true;
          draft: Draft;
      }
    | {
          ok: false;
          field: 'to' | 'cc' | 'bcc';
          invalid: string;
      };

// The draft to save from what the form holds, over the record the back end gave last (its id, revision, reply
// headers and attachments stay).
export function draftFromForm(base: Draft, form: ComposeForm): FormCheck {
    const lists: Record<'to' | 'cc' | 'bcc', Address[]> = {to: [], cc: [], bcc: []};
    for (const field of ['to', 'cc', 'bcc'] as const) {
        const parsed = parseAddressList(form[field]);
        if (!parsed.ok) return {ok: false, field, invalid: parsed.invalid};
        lists[field] = parsed.addresses;
    }
    const html = htmlForSave(form.editorHtml);
    return {
        ok: true,
        draft: {
            ...base,
            account_id: form.accountId,
            identity_email: form.identityEmail,
            ...lists,
            subject: form.subject,
            text: textFromHtml(html),
            html,
        },
    };
}

// The sending identity a draft starts with: its own when the account has it, else the account's default.
export function chooseIdentity(account: SendingAccount | undefined, wanted: string): string {
    if (account === undefined) return wanted;
    if (account.identities.some((identity) => identity.email.toLowerCase() === wanted.toLowerCase())) return wanted;
    return (
        account.identities.find((identity) => identity.is_default)?.email ??
        account.identities[0]?.email ??
        account.email
    );
}
