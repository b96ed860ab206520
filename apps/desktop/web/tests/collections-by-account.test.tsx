// Address books and task lists of several accounts, which often share a name ("Contacts", "Tasks"), are listed
// under their account's name.
import {afterEach, describe, expect, it} from 'vitest';

import {CalendarView} from '../src/calendar/CalendarView';
import {chooseLanguage} from '../src/i18n';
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
            'accounts.list': () => accounts().map((account) => ({...account, capabilities: {calendar: true}})),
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
            'accounts.list': () => accounts().map((account) => ({...account, capabilities: {calendar: true}})),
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

    it("shows Local Folders' own collections by their names in the interface language, and any other name as written", async () => {
        const local = (remoteId: string) => ({account_id: '1', remote_id: remoteId, remote_rev: null});
        const {bridge} = commandBridge({
            'settings.get': () => ({'appearance.language': 'de'}),
            'accounts.list': () => accounts().map((account) => ({...account, capabilities: {calendar: true}})),
            'addressbooks.list': () => [
                {
                    id: '7',
                    account_id: '1',
                    name: 'Contacts',
                    remote: local('contacts'),
                    sync_token: null,
                    is_default: true,
                    can_write: true,
                    kind: 'Personal',
                },
                {
                    id: '8',
                    account_id: '1',
                    name: 'Collected contacts',
                    remote: local('local-collected-contacts'),
                    sync_token: null,
                    is_default: false,
                    can_write: true,
                    kind: 'Personal',
                },
                // The same name on a server is the server's.
                {
                    id: '9',
                    account_id: '2',
                    name: 'Contacts',
                    remote: remote('2'),
                    sync_token: null,
                    is_default: true,
                    can_write: true,
                    kind: 'Personal',
                },
            ],
            'contacts.list': () => [],
            'tasklists.list': () => [
                {
                    id: '4',
                    account_id: '1',
                    remote: local('local-tasks'),
                    name: 'My tasks',
                    colour: '#367ac4',
                    can_write: true,
                },
                // Renamed by the user.
                {
                    id: '5',
                    account_id: '1',
                    remote: local('local-tasks'),
                    name: 'Errands',
                    colour: '#367ac4',
                    can_write: true,
                },
            ],
            'tasks.list': () => [],
            'calendars.list': () => [
                {
                    calendar: {
                        id: '3',
                        account_id: '1',
                        name: 'Calendar',
                        colour: '#0E78E1',
                        remote: local('calendar'),
                        sync_token: null,
                        is_default: true,
                        can_write: true,
                        is_shared: false,
                        owner: null,
                    },
                    is_visible: true,
                    display_colour: '#0E78E1',
                },
            ],
            'events.range': () => [],
        });
        await chooseLanguage('de');
        try {
            mounted = await mount(<PeopleView bridge={bridge} />);
            expect(shown('.people-pane ul li:not(:first-child)')).toEqual([
                '[Ann at Gmail]',
                'Contacts',
                '[Lokale Ordner]',
                'Kontakte',
                'Gesammelte Kontakte',
            ]);
            mounted.unmount();
            mounted = await mount(<TasksView bridge={bridge} />);
            expect(shown('.tasks-pane ul li:not(:first-child)')).toEqual([
                '[Lokale Ordner]',
                'Meine Aufgaben',
                'Errands',
            ]);
            mounted.unmount();
            mounted = await mount(<CalendarView bridge={bridge} />);
            expect(document.querySelector('.calendar-list .calendar-name')?.textContent).toBe('Kalender');
        } finally {
            await chooseLanguage('en');
        }
    });
});
