// Address completion in the recipient fields of the composer and of appointments: the entry under the caret, the suggestions for it from
// the address books and the sending account's directory, and the field's text with a suggestion taken.
import type {Bridge} from './bridge';
import {callCommand} from './commands';
import type {Address} from './generated/bindings';
import {formatAddressList} from './draft';

// The fewest characters that start a search, and the most suggestions shown.
export const kCompletionMinimum = 2;
export const kCompletionLimit = 8;

export interface Entry {
    start: number;
    end: number;
    text: string;
}

// The recipient entry around `caret`: between the separators (commas and semicolons outside quotes and angle
// brackets) on either side of it, without the spaces at its start.
export function entryAt(text: string, caret: number): Entry {
    let start = 0;
    let quoted = false;
    let angle = false;
    let end = text.length;
    for (let i = 0; i < text.length; i++) {
        const char = text[i];
        if (char === '"' && !angle) quoted = !quoted;
        else if (char === '<' && !quoted) angle = true;
        else if (char === '>' && !quoted) angle = false;
        else if ((char === ',' || char === ';') && !quoted && !angle) {
            if (i < caret) start = i + 1;
            else {
                end = i;
                break;
            }
        }
    }
    while (start < end && /\s/.test(text[start])) start++;
    return {start, end, text: text.slice(start, end).trimEnd()};
}

// The field's text with the entry replaced by the address, followed by ", " for the next one, and the caret after
// it.
export function takeSuggestion(text: string, entry: Entry, address: Address): {text: string; caret: number} {
    const before = text.slice(0, entry.start);
    const after = text.slice(entry.end).replace(/^[\s,;]*/, '');
    const inserted = `${before}${formatAddressList([address])}, `;
    return {text: after === '' ? inserted : `${inserted}${after}`, caret: inserted.length};
}

export interface Suggestion {
    address: Address;
    // Where it came from: the address books, the account's directory, or the senders of stored mail.
    source: 'contacts' | 'directory' | 'mail';
}

// The contacts whose name or address matches, each address of a contact once, then the directory's entries, then
// the senders of stored mail; an address offered once only, first by its contact.
export function mergeSuggestions(
    contacts: ReadonlyArray<{display_name: string; emails: ReadonlyArray<{value: string}>}>,
    directory: ReadonlyArray<{display_name: string; emails: readonly string[]}>,
    senders: ReadonlyArray<Address> = [],
    limit = kCompletionLimit,
): Suggestion[] {
    const seen = new Set<string>();
    const out: Suggestion[] = [];
    const add = (name: string, email: string, source: Suggestion['source']) => {
        const key = email.trim().toLowerCase();
        if (key === '' || seen.has(key) || out.length >= limit) return;
        seen.add(key);
        // A collected address is stored with the address as its name: it has no name of its own to quote.
        const own = name.trim() === '' || name.trim().toLowerCase() === key ? null : name.trim();
        out.push({address: {name: own, email: email.trim()}, source});
    };
    for (const contact of contacts)
        for (const email of contact.emails) add(contact.display_name, email.value, 'contacts');
    for (const entry of directory) for (const email of entry.emails) add(entry.display_name, email, 'directory');
    for (const sender of senders) add(sender.name ?? '', sender.email, 'mail');
    return out;
}

// Asks the address books, the senders of stored mail, and the directory of an account that has one, for the typed
// text. A source that fails gives nothing; the others still answer.
export async function findSuggestions(
    bridge: Bridge,
    typed: string,
    directoryAccount: string | null,
): Promise<Suggestion[]> {
    const query = typed.trim();
    if (query.length < kCompletionMinimum) return [];
    const [contacts, directory, senders] = await Promise.all([
        callCommand(bridge, 'contacts.list', {abIds: null, query, offset: 0, limit: kCompletionLimit}).catch(
            () => null,
        ),
        directoryAccount === null
            ? Promise.resolve(null)
            : callCommand(bridge, 'contacts.directory_search', {accountId: directoryAccount, q: query}).catch(
                  () => null,
              ),
        callCommand(bridge, 'compose.autocomplete', {prefix: query}).catch(() => null),
    ]);
    return mergeSuggestions(
        contacts?.status === 'ok' ? contacts.data : [],
        directory?.status === 'ok' ? directory.data : [],
        senders?.status === 'ok' ? senders.data : [],
    );
}
