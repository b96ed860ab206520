// The folders "Move to…" and "Copy to…" offer for a message: its own account's, then the other accounts' that take
// imported mail. Microsoft 365 takes none, so its folders are offered to its own messages alone, where Graph moves
// and copies inside the mailbox.
import {describe, expect, it} from 'vitest';

import type {AccountTree, Folder} from '../src/folders';
import {folderChoices} from '../src/mail/MessageMenu';
import type {MenuEntry} from '../src/ui/Menu';

const node = (id: string, account: string, name: string, role: string | null = null) => ({
    folder: {id, account_id: account, parent_id: null, name, role, counts: {total: 0, unread: 0}} as Folder,
    children: [],
});

const trees: AccountTree[] = [
    {
        account: {
            id: 'm365',
            display_name: 'Contoso',
            email: 'adele@contoso.example',
            kind: 'MicrosoftGraph',
            capabilities: {mail_import: false, folder_hierarchy: true},
        },
        roots: [node('g-inbox', 'm365', 'Inbox', 'inbox'), node('g-projects', 'm365', 'Projects')],
    },
    {
        account: {
            id: 'imap',
            display_name: 'Home',
            email: 'me@home.example',
            kind: 'Imap',
            capabilities: {mail_import: true, folder_hierarchy: true},
        },
        roots: [node('i-inbox', 'imap', 'Inbox', 'inbox'), node('i-archive', 'imap', 'Archive')],
    },
    {
        account: {id: 'pop', display_name: 'Old', email: 'me@old.example', kind: 'Pop3'},
        roots: [node('p-inbox', 'pop', 'Inbox', 'inbox')],
    },
    {
        account: {
            id: 'pop-known',
            display_name: 'Older',
            email: 'me@older.example',
            kind: 'Pop3',
            capabilities: {mail_import: false, folder_hierarchy: false},
        },
        roots: [node('q-inbox', 'pop-known', 'Inbox', 'inbox')],
    },
];

// The choices as "account: folder" texts.
function offered(entries: MenuEntry[]): string[] {
    const labels: string[] = [];
    let heading = '';
    for (const entry of entries) {
        if ('kind' in entry && entry.kind === 'heading') heading = entry.label;
        else if ('id' in entry) labels.push(`${heading}: ${entry.label.trim()}`);
    }
    return labels;
}

describe('the folders a message is moved or copied to', () => {
    it.each([
        {
            from: 'a Microsoft 365 message',
            row: {account_id: 'm365', folder_id: 'g-inbox'},
            // Its own mailbox first; an account whose capabilities are not known yet stays offered.
            expected: ['Contoso: Projects', 'Home: Inbox', 'Home: Archive', 'Old: Inbox'],
        },
        {
            from: "another account's message",
            row: {account_id: 'imap', folder_id: 'i-inbox'},
            expected: ['Home: Archive', 'Old: Inbox'],
        },
        {
            from: 'a message of an account that takes no imports',
            row: {account_id: 'pop-known', folder_id: 'q-inbox'},
            expected: ['Home: Inbox', 'Home: Archive', 'Old: Inbox'],
        },
    ])('$from', ({row, expected}) => {
        expect(offered(folderChoices(trees, row, () => undefined))).toEqual(expected);
    });
});
