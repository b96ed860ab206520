// What the new controls offer and compute: a folder's menu by account kind and rights, a job's controls by kind and
// state, address completion in a recipient field, attendees' busy times, unified folders and storage budgets. A
// control the program would refuse is not offered.
import {describe, expect, it} from 'vitest';

import {attendeesOf, newForm} from '../src/calendar/actions';
import {busyAnswers} from '../src/calendar/EventPeople';
import {entryAt, findSuggestions, mergeSuggestions, takeSuggestion} from '../src/completion';
import type {AccountKind} from '../src/accountKinds';
import {liesInTrash, type Account, type Folder, type FolderNode} from '../src/folders';
import {jobControls} from '../src/jobs/jobs';
import {folderActions, kFolderMenuCommands} from '../src/mail/FolderMenu';
import {buildQuery, unifiedFolderId} from '../src/mail/query';
import {budgetChoices} from '../src/settings/StorageSettings';
import {commandBridge, coreError} from './commandFake';

const rights = {
    can_mark_seen: true,
    can_remove_items: true,
    can_create_child: true,
    can_rename: true,
    can_delete: true,
};
const folder = (overrides: Partial<Folder> = {}): Folder => ({
    id: '5',
    account_id: '2',
    parent_id: null,
    name: 'Projects',
    role: null,
    counts: {total: 3, unread: 1},
    ...rights,
    ...overrides,
});
const account = (kind: AccountKind, capabilities = {mail_import: true, folder_hierarchy: true}): Account => ({
    id: '2',
    display_name: 'Work',
    email: 'me@example.org',
    kind,
    capabilities,
});
const everything = new Set(kFolderMenuCommands);
const kinds = (actions: ReturnType<typeof folderActions>) =>
    actions.map((action) =>
        action.kind === 'delete'
            ? `delete:${action.toTrash}/${action.permanent}${action.label ? '/label' : ''}`
            : action.kind === 'empty'
              ? `empty:${action.permanent}`
              : action.kind,
    );

describe('the folder menu', () => {
    it.each([
        [
            'an IMAP folder of the user',
            folder(),
            account('Imap'),
            ['sync', 'mark-read', 'new-subfolder', 'rename', 'delete:true/true'],
        ],
        // Local Folders moves no folder to Trash: its folders are deleted for good, holding messages or not.
        [
            'a Local Folders folder: no sync',
            folder(),
            account('Local'),
            ['mark-read', 'new-subfolder', 'rename', 'delete:false/true'],
        ],
        // Exchange deletes a folder for good only inside Deleted Items, and moves it there from anywhere else.
        [
            'an Exchange folder',
            folder(),
            account('ExchangeEws'),
            ['sync', 'mark-read', 'new-subfolder', 'rename', 'delete:true/false'],
        ],
        // A role folder is built in: neither renamed nor deleted.
        ['the IMAP Inbox', folder({role: 'inbox'}), account('Imap'), ['sync', 'mark-read', 'new-subfolder']],
        // Deleted Items is emptied for good; Junk only into Trash.
        [
            'the IMAP Trash',
            folder({role: 'trash'}),
            account('Imap'),
            ['sync', 'mark-read', 'new-subfolder', 'empty:true'],
        ],
        // Microsoft 365 deletes nothing for good, so its Deleted Items offers no emptying; its Junk still goes to
        // Deleted Items.
        [
            'the Microsoft 365 Deleted Items',
            folder({role: 'trash'}),
            account('MicrosoftGraph', {mail_import: false, folder_hierarchy: true}),
            ['sync', 'mark-read'],
        ],
        [
            'a shared Deleted Items of Microsoft 365',
            folder({is_shared: true, owner: 'bob@example.org', is_subscribed: true, shared_role: 'trash'}),
            account('MicrosoftGraph', {mail_import: false, folder_hierarchy: true}),
            ['sync', 'mark-read', 'shared-sync'],
        ],
        [
            'the Microsoft 365 Junk',
            folder({role: 'junk'}),
            account('MicrosoftGraph', {mail_import: false, folder_hierarchy: true}),
            ['sync', 'mark-read', 'empty:false'],
        ],
        [
            'the Local Folders Trash',
            folder({role: 'trash'}),
            account('Local'),
            ['mark-read', 'new-subfolder', 'empty:true'],
        ],
        [
            'the IMAP Junk',
            folder({role: 'junk'}),
            account('Imap'),
            ['sync', 'mark-read', 'new-subfolder', 'empty:false'],
        ],
        // The store refuses folder deletion for JMAP accounts; a Gmail label goes as a label, its messages staying
        // (nothing of it goes to Trash).
        ['a JMAP folder', folder(), account('Ruzuvir'), ['sync', 'mark-read', 'new-subfolder', 'rename']],
        [
            'a Gmail label',
            folder(),
            account('Gmail', {mail_import: true, folder_hierarchy: false}),
            ['sync', 'mark-read', 'new-subfolder', 'rename', 'delete:false/false/label'],
        ],
        // A provider that cannot create folders is not offered a new one.
        [
            'a POP3 Inbox',
            folder({role: 'inbox'}),
            account('Pop3', {mail_import: false, folder_hierarchy: false}),
            ['sync', 'mark-read'],
        ],
        // Without the rights the server gave, nothing that needs them.
        [
            'a read-only folder',
            folder({
                can_mark_seen: false,
                can_remove_items: false,
                can_create_child: false,
                can_rename: false,
                can_delete: false,
            }),
            account('Imap'),
            ['sync'],
        ],
        [
            'a shared mailbox followed',
            folder({is_shared: true, owner: 'bob@example.org', is_subscribed: true, shared_role: 'inbox'}),
            account('Imap'),
            ['sync', 'mark-read', 'new-subfolder', 'shared-sync'],
        ],
        ['the virtual Outbox', folder({role: 'outbox', is_virtual: true}), account('Imap'), ['sync']],
    ])('%s', (_name, shown, of, expected) => {
        expect(kinds(folderActions(shown, of, everything))).toEqual(expected);
    });

    it('deletes a folder already in Trash only for good', () => {
        for (const kind of ['Imap', 'ExchangeEws', 'Local'] as const)
            expect(kinds(folderActions(folder(), account(kind), everything, true)).at(-1)).toBe('delete:false/true');
    });

    it('finds a folder below the Trash at any depth, and no other', () => {
        const node = (id: string, role: string | null, children: FolderNode[] = []): FolderNode => ({
            folder: folder({id, role}),
            children,
        });
        const roots = [node('1', 'inbox', [node('2', null)]), node('3', 'trash', [node('4', null, [node('5', null)])])];
        expect(['1', '2', '3', '4', '5', '6'].map((id) => liesInTrash(roots, {id}))).toEqual([
            false,
            false,
            false,
            true,
            true,
            false,
        ]);
    });

    it('offers a shared mailbox the switch its state does not have, and nothing the build does not serve', () => {
        const shared = folder({is_shared: true, owner: 'bob@example.org', is_subscribed: false});
        expect(folderActions(shared, account('Imap'), everything).at(-1)).toEqual({kind: 'shared-sync', enabled: true});
        expect(folderActions(folder({role: 'trash'}), account('Imap'), new Set(['sync.now']))).toEqual([
            {kind: 'sync'},
        ]);
    });
});

describe('the controls of a job', () => {
    const job = (kind: string, state: string, failed = 0) =>
        jobControls({kind, state, progress: {total: 3, done: 3 - failed, failed, skipped: 0}} as Parameters<
            typeof jobControls
        >[0]);
    it.each([
        ['CopyMessages', 'running', 0, {pause: true, resume: false, cancel: true, retry: false}],
        ['MoveMessages', 'paused', 0, {pause: false, resume: true, cancel: true, retry: false}],
        ['CopyMessages', 'failed', 2, {pause: false, resume: false, cancel: true, retry: true}],
        // Finished: nothing to pause or cancel; its failed items can be tried again.
        ['CopyMessages', 'done', 1, {pause: false, resume: false, cancel: false, retry: true}],
        ['CopyMessages', 'running', 1, {pause: true, resume: false, cancel: true, retry: false}],
        // An appointment transfer retries in any state but cancelled.
        ['CopyEvents', 'running', 1, {pause: true, resume: false, cancel: true, retry: true}],
        ['MoveEvents', 'cancelled', 1, {pause: false, resume: false, cancel: false, retry: false}],
        ['SaveDrive', 'failed', 1, {pause: false, resume: false, cancel: true, retry: true}],
        // Imports run to their end: the program refuses every control of theirs.
        ['ImportFile', 'running', 0, {pause: false, resume: false, cancel: false, retry: false}],
        // An export, which may download what it writes, is paused, resumed and cancelled; it has no items to retry.
        ['ExportFile', 'running', 0, {pause: true, resume: false, cancel: true, retry: false}],
        ['ExportFile', 'paused', 0, {pause: false, resume: true, cancel: true, retry: false}],
        ['ExportFile', 'failed', 2, {pause: false, resume: false, cancel: true, retry: false}],
    ])('%s %s with %i failed', (kind, state, failed, expected) => {
        expect(job(kind, state, failed)).toEqual(expected);
    });
    it('reads the capitalised state of a job event as the record spells it', () => {
        expect(job('CopyMessages', 'Paused').resume).toBe(true);
    });
});

describe('address completion', () => {
    it.each([
        ['an, ', 2, {start: 0, end: 2, text: 'an'}],
        ['Ann <ann@example.org>, bo', 25, {start: 23, end: 25, text: 'bo'}],
        // The caret in the middle entry; a comma inside quotes or brackets separates nothing.
        ['"Doe, Ann" <a@x.org>, ca, dave@x.org', 24, {start: 22, end: 24, text: 'ca'}],
        ['x; <y,z@q.org>; wi', 18, {start: 16, end: 18, text: 'wi'}],
    ])('finds the entry of %j at %i', (text, caret, expected) => {
        expect(entryAt(text, caret)).toEqual(expected);
    });

    it('takes a suggestion in place of the entry and keeps the rest', () => {
        const text = 'ann@example.org, bo, carol@example.org';
        expect(takeSuggestion(text, entryAt(text, 19), {name: 'Bob Smith', email: 'bob@example.org'})).toEqual({
            text: 'ann@example.org, Bob Smith <bob@example.org>, carol@example.org',
            caret: 46,
        });
        // A name with a separator is quoted, so that the list reads back as the same recipients.
        expect(takeSuggestion('do', entryAt('do', 2), {name: 'Doe, Ann', email: 'ann@example.org'}).text).toBe(
            '"Doe, Ann" <ann@example.org>, ',
        );
    });

    it('offers each address once, the address books first, within the limit', () => {
        const contacts = [
            {display_name: 'Ann Lee', emails: [{value: 'ann@example.org'}, {value: 'ann@home.example'}]},
            {display_name: '', emails: [{value: 'bob@example.org'}]},
        ];
        const directory = [{display_name: 'Ann Lee (Work)', emails: ['ANN@example.org', 'carol@example.org']}];
        expect(mergeSuggestions(contacts, directory, [], 4)).toEqual([
            {address: {name: 'Ann Lee', email: 'ann@example.org'}, source: 'contacts'},
            {address: {name: 'Ann Lee', email: 'ann@home.example'}, source: 'contacts'},
            {address: {name: null, email: 'bob@example.org'}, source: 'contacts'},
            {address: {name: 'Ann Lee (Work)', email: 'carol@example.org'}, source: 'directory'},
        ]);
    });

    it('offers the senders of stored mail after the address books, an address known there only once', () => {
        const contacts = [{display_name: 'Ann Lee', emails: [{value: 'ann@example.org'}]}];
        const senders = [
            {name: 'Ann L.', email: 'ANN@example.org'},
            {name: 'Dana Whitfield', email: 'dana@example.org'},
            {name: null, email: 'builds@example.org'},
        ];
        expect(mergeSuggestions(contacts, [], senders)).toEqual([
            {address: {name: 'Ann Lee', email: 'ann@example.org'}, source: 'contacts'},
            {address: {name: 'Dana Whitfield', email: 'dana@example.org'}, source: 'mail'},
            {address: {name: null, email: 'builds@example.org'}, source: 'mail'},
        ]);
    });

    it('asks the senders of stored mail beside the address books, and goes on without a source that fails', async () => {
        const {bridge, calls} = commandBridge({
            'contacts.list': () => {
                throw coreError('Storage', 'The store is busy');
            },
            'compose.autocomplete': () => [{name: 'Dana Whitfield', email: 'dana@example.org'}],
        });
        expect(await findSuggestions(bridge, ' dan ', null)).toEqual([
            {address: {name: 'Dana Whitfield', email: 'dana@example.org'}, source: 'mail'},
        ]);
        expect(calls.find((c) => c.cmd === 'compose.autocomplete')?.args).toEqual({prefix: 'dan'});
    });

    it('takes a collected address, named by itself, without quoting it as its own name', () => {
        const collected = [{display_name: 'alice@example.test', emails: [{value: 'Alice@Example.test'}]}];
        const [suggestion] = mergeSuggestions(collected, []);
        expect(suggestion.address).toEqual({name: null, email: 'Alice@Example.test'});
        expect(takeSuggestion('ali', entryAt('ali', 3), suggestion.address).text).toBe('Alice@Example.test, ');
    });
});

describe('the event editor', () => {
    it('tells who is busy during the appointment and lists the day in order', () => {
        const start = new Date('2026-03-02T10:00:00Z');
        const end = new Date('2026-03-02T11:00:00Z');
        const answers = busyAnswers(
            [
                {
                    attendee: 'ann@example.org',
                    busy: [
                        {from: '2026-03-02T14:00:00Z', to: '2026-03-02T15:00:00Z'},
                        {from: '2026-03-02T10:30:00Z', to: '2026-03-02T12:00:00Z'},
                    ],
                },
                // Back to back is free.
                {attendee: 'bob@example.org', busy: [{from: '2026-03-02T09:00:00Z', to: '2026-03-02T10:00:00Z'}]},
            ],
            start,
            end,
        );
        expect(
            answers.map((answer) => [
                answer.attendee,
                answer.clash,
                answer.stretches.map((range) => range.from.toISOString()),
            ]),
        ).toEqual([
            ['ann@example.org', true, ['2026-03-02T10:30:00.000Z', '2026-03-02T14:00:00.000Z']],
            ['bob@example.org', false, ['2026-03-02T09:00:00.000Z']],
        ]);
    });

    it('keeps the answer of an attendee already invited and asks a new one, refusing what is no address', () => {
        const invited = {
            address: {name: 'Ann', email: 'ann@example.org'},
            kind: 'Individual' as const,
            role: 'Chair' as const,
            partstat: 'Accepted' as const,
            rsvp: false,
        };
        const form = {
            ...newForm('1', new Date('2026-03-02T10:00:00Z')),
            attendees: 'ANN@example.org, Bob <bob@example.org>',
        };
        expect(attendeesOf(form, [invited])).toEqual([
            invited,
            {
                address: {name: 'Bob', email: 'bob@example.org'},
                kind: 'Individual',
                role: 'Required',
                partstat: 'NeedsAction',
                rsvp: true,
            },
        ]);
        expect(() => attendeesOf({...form, attendees: 'ann@example.org, not an address'}, [])).toThrow(
            'Enter each attendee as an address: not an address',
        );
    });
});

describe('unified folders and storage', () => {
    it('asks for the unified view of every account or of one profile', () => {
        const view = {
            sort: {key: 'received', direction: 'desc'},
            filters: {unread: false, flagged: false, attachments: false},
            search: '',
        } as const;
        expect(buildQuery({...view, folderId: unifiedFolderId('inbox', null)}, 50)).toEqual({
            virtual: 'unified_inbox',
            sort: 'received_desc',
            offset: 0,
            limit: 50,
        });
        expect(buildQuery({...view, folderId: unifiedFolderId('trash', '12')}, 50)).toEqual({
            virtual: 'unified_trash',
            profile_id: '12',
            sort: 'received_desc',
            offset: 0,
            limit: 50,
        });
        expect(buildQuery({...view, folderId: '12'}, 50).folder_id).toBe('12');
    });

    it('offers the budgets the device allows, with the current one among them', () => {
        const gib = 1024 ** 3;
        expect(budgetChoices({cache_limit: 3 * gib, cached_bytes: 0, max_limit: 4 * gib, over_limit: false})).toEqual([
            gib / 2,
            gib,
            2 * gib,
            3 * gib,
        ]);
    });
});
