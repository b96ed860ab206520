// Address books and task lists of several accounts, which often share a name ("Contacts", "Tasks"), are listed
// under their account's name.
import {afterEach, describe, expect, it} from 'vitest';

import {PeopleView} from '../src/people/PeopleView';
import {TasksView} from '../src/tasks/TasksView';
import {commandBridge} from './commandFake';
import {mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const remote = (account: string) => ({account_id: account, remote_id: 'x', remote_rev: null});
const accounts = () => [
    {id: '2', kind: 'Gmail', display_name: 'Ann at Gmail', email: 'ann@gmail.example'},
    {id: '3', kind: 'CalDav', display_name: '', email: 'ann@dav.example'},
    {id: '1', kind: 'Local', display_name: 'Local Folders', email: ''},
];
const shown = (selector: string) =>
    [...document.querySelectorAll(selector)].map((item) =>
        item.classList.contains('collection-account') ? `[${item.textContent}]` : item.textContent?.trim(),
    );

describe('collections by account', () => {
    it('lists the address books under their accounts in the accounts’ order', async () => {
        const book = (id: string, account: string) => ({
            id,
            account_id: account,
            name: 'Contacts',
            remote: remote(account),
            sync_token: null,
            is_default: true,
            can_write: true,
            kind: 'Personal',
        });
        const {bridge} = commandBridge({
            'accounts.list': accounts,
            'addressbooks.list': () => [book('7', '1'), book('8', '2'), book('9', '3')],
            'contacts.list': () => [],
        });
        mounted = await mount(<PeopleView bridge={bridge} />);
        expect(shown('.people-pane ul li:not(:first-child)')).toEqual([
            '[Ann at Gmail]',
            'Contacts',
            '[ann@dav.example]',
            'Contacts',
            '[Local Folders]',
            'Contacts',
        ]);
    });

    it('lists the task lists under their accounts', async () => {
        const list = (id: string, account: string, name: string) => ({
            id,
            account_id: account,
            remote: remote(account),
            name,
            colour: '#367ac4',
            can_write: true,
            sync_token: null,
        });
        const {bridge} = commandBridge({
            'accounts.list': accounts,
            'tasklists.list': () => [list('4', '2', 'Tasks'), list('5', '1', 'Tasks'), list('6', '2', 'Errands')],
            'tasks.list': () => [],
        });
        mounted = await mount(<TasksView bridge={bridge} />);
        expect(shown('.tasks-pane ul li:not(:first-child)')).toEqual([
            '[Ann at Gmail]',
            'Tasks',
            'Errands',
            '[Local Folders]',
            'Tasks',
        ]);
    });

    it('shows a collected contact, named by its address, with the address once', async () => {
        const contact = (id: string, name: string, email: string) => ({
            id,
            addressbook_id: '7',
            display_name: name,
            emails: [{label: 'other', value: email}],
        });
        const {bridge} = commandBridge({
            'accounts.list': accounts,
            'addressbooks.list': () => [],
            'contacts.list': () => [
                contact('1', 'alice@example.test', 'alice@example.test'),
                contact('2', 'Bob Smith', 'bob@example.test'),
            ],
        });
        mounted = await mount(<PeopleView bridge={bridge} />);
        expect(
            [...document.querySelectorAll('.contact-text')].map((text) => text.textContent?.replace(/\s+/g, ' ')),
        ).toEqual(['alice@example.test', 'Bob Smith bob@example.test']);
    });
});
