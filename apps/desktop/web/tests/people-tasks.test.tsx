import {afterAll, afterEach, describe, expect, it} from 'vitest';

import {contactDraft, emptyForm, kInvalidLabel, kNameRequired, type Contact} from '../src/people/api';
import {PeopleView} from '../src/people/PeopleView';
import {dueForm, dueOf, kInvalidDue, toggledDraft, type TaskDetail} from '../src/tasks/api';
import {TasksView} from '../src/tasks/TasksView';
import {commandBridge} from './commandFake';
import {act} from 'react';
import {click, enter, mount, settle, type Mounted} from './mount';
import {inZone} from './zone';

const restoreZone = inZone('America/New_York');
afterAll(restoreZone);

const kRevision = Array.from({length: 32}, () => 3);
const kRemote = {account_id: '1', remote_id: 'x', remote_rev: null};

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

describe('contact drafts', () => {
    it('creates under the token, names the contact from its parts and leaves out empty rows', () => {
        const form = {
            ...emptyForm('4'),
            given: 'Ann',
            family: 'Lee',
            emails: [
                {label: 'work', value: ' ann@example.test '},
                {label: 'home', value: '  '},
            ],
        };
        expect(contactDraft(form, null, 'token-0123456789abcdef')).toMatchObject({
            id: null,
            addressbook_id: '4',
            expected_revision: null,
            creation_token: 'token-0123456789abcdef',
            display_name: 'Ann Lee',
            emails: [{label: 'work', value: 'ann@example.test'}],
        });
    });

    it('changes a stored contact under its revision and in its own address book', () => {
        const stored = {id: '9', addressbook_id: '4', vcard_blob_ref: kRevision} as Contact;
        const draft = contactDraft({...emptyForm('5'), display_name: 'Ann'}, stored, 'unused');
        expect(draft).toMatchObject({id: '9', addressbook_id: '4', expected_revision: kRevision, creation_token: null});
    });

    it('saves back a contact read from a card with multi-valued types', () => {
        // The labels a server card's TEL;TYPE="work,voice" and EMAIL;TYPE=INTERNET,PREF read as.
        const stored = {id: '9', addressbook_id: '4', vcard_blob_ref: kRevision} as Contact;
        const form = {
            ...emptyForm('4'),
            display_name: 'Frank Dawson',
            title: 'Engineer',
            phones: [{label: 'work,voice', value: '+1-418-656-9254'}],
            emails: [{label: 'INTERNET,PREF', value: 'Frank_Dawson@Lotus.com'}],
        };
        expect(contactDraft(form, stored, 'unused')).toMatchObject({
            phones: [{label: 'work,voice', value: '+1-418-656-9254'}],
            emails: [{label: 'INTERNET,PREF', value: 'Frank_Dawson@Lotus.com'}],
        });
    });

    it.each([
        [{display_name: ' ', given: '', family: ''}, kNameRequired],
        [{display_name: 'Ann', phones: [{label: 'mobile phone', value: '1'}]}, kInvalidLabel],
        [{display_name: 'Ann', emails: [{label: 'wörk', value: 'a@b.test'}]}, kInvalidLabel],
        [{display_name: 'Ann', emails: [{label: 'work,', value: 'a@b.test'}]}, kInvalidLabel],
        [{display_name: 'Ann', emails: [{label: 'work,,voice', value: 'a@b.test'}]}, kInvalidLabel],
    ])('refuses %o', (change, message) => {
        expect(() => contactDraft({...emptyForm('4'), ...change}, null, 'token-0123456789abcdef')).toThrow(message);
    });
});

describe('the people view', () => {
    it('creates a contact in the writable address book and lists it', async () => {
        const saved: Contact[] = [];
        const {bridge, calls} = commandBridge({
            'addressbooks.list': () => [
                {
                    id: '4',
                    account_id: '1',
                    name: 'Contacts',
                    remote: kRemote,
                    sync_token: null,
                    is_default: true,
                    can_write: true,
                    kind: 'Personal',
                },
            ],
            'contacts.list': () => saved,
            'contacts.upsert': (args) => {
                const draft = args.contact as Contact;
                saved.push({...draft, id: '12', vcard_blob_ref: kRevision});
                return saved[0];
            },
        });
        mounted = await mount(<PeopleView bridge={bridge} />);
        // An empty address book says what to do.
        expect(mounted.container.querySelector('.empty-state')?.textContent).toBe(
            'No contacts yet. Choose New contact to add one.',
        );
        await click(mounted.container.querySelector('.new-contact'));
        await enter(document.querySelector('input[name="display_name"]'), 'Ann Lee');
        await click(document.querySelector('.add-emails'));
        await enter(document.querySelector('.emails .row-value'), 'ann@example.test');
        await click(document.querySelector('.save-contact'));
        const upsert = calls.find((call) => call.cmd === 'contacts.upsert')?.args.contact as Record<string, unknown>;
        expect(upsert).toMatchObject({
            addressbook_id: '4',
            display_name: 'Ann Lee',
            emails: [{label: '', value: 'ann@example.test'}],
        });
        expect(String(upsert.creation_token).length).toBeGreaterThanOrEqual(16);
        expect(document.querySelector('.contact-editor')).toBeNull();
        expect([...mounted.container.querySelectorAll('.contact-name')].map((e) => e.textContent)).toEqual(['Ann Lee']);
        expect(mounted.container.querySelector('.empty-state')).toBeNull();
        // Searching asks again with the text.
        await enter(mounted.container.querySelector('.contact-search'), 'ann');
        expect(calls.filter((call) => call.cmd === 'contacts.list').at(-1)?.args).toEqual({
            abIds: null,
            query: 'ann',
            offset: 0,
            limit: 200,
        });
        saved.length = 0;
        await enter(mounted.container.querySelector('.contact-search'), 'bob');
        expect(mounted.container.querySelector('.empty-state')?.textContent).toBe('No contacts match your search.');
    });
});

function task(change: Partial<TaskDetail['task']> = {}): TaskDetail {
    return {
        task: {
            id: '21',
            list_id: '2',
            uid: 'u',
            remote: kRemote,
            vtodo_blob_ref: kRevision,
            title: 'Report',
            description: '',
            start: null,
            due: null,
            tz: null,
            status: 'NeedsAction',
            percent_complete: 0,
            priority: 0,
            completed_at: null,
            ...change,
        },
        revision: kRevision,
        sync_state: 'local',
    };
}

describe('task dates and completion', () => {
    it('keeps a due day as a day and a due time as its UTC instant', () => {
        expect(dueOf({date: '', time: '10:00'})).toBeNull();
        expect(dueOf({date: '2026-07-01', time: ''})).toEqual({Date: '2026-07-01'});
        expect(dueOf({date: '2026-07-01', time: '10:30'})).toEqual({Instant: '2026-07-01T14:30:00Z'});
        expect(() => dueOf({date: '2026-02-30', time: ''})).toThrow(kInvalidDue);
        expect(dueForm({Instant: '2026-07-01T14:30:00Z'})).toEqual({date: '2026-07-01', time: '10:30'});
        expect(dueForm({Date: '2026-07-01'})).toEqual({date: '2026-07-01', time: ''});
    });

    it('completes all or nothing under the task revision', () => {
        const done = toggledDraft(task({percent_complete: 40, status: 'InProgress'}));
        expect(done).toMatchObject({
            id: '21',
            expected_revision: kRevision,
            creation_token: null,
            status: 'Completed',
            percent_complete: 100,
        });
        expect(toggledDraft(task({status: 'Completed', percent_complete: 100}))).toMatchObject({
            status: 'NeedsAction',
            percent_complete: 0,
        });
    });
});

describe('the tasks view', () => {
    it('shows due dates by the regional pattern, marks overdue tasks and completes a task', async () => {
        (window as unknown as {__quillpostRegional: unknown}).__quillpostRegional = {
            locale: 'en-US',
            hourCycle: 'h23',
            datePattern: 'yyyy-MM-dd',
        };
        const {bridge, calls} = commandBridge({
            'settings.get': () => ({'appearance.language': 'system'}),
            'tasklists.list': () => [
                {
                    id: '2',
                    account_id: '1',
                    remote: kRemote,
                    name: 'My tasks',
                    colour: '#367ac4',
                    can_write: true,
                    sync_token: null,
                },
            ],
            'tasks.list': () => [
                task({due: {Date: '2020-01-31'}}),
                task({id: '22', title: 'Later', due: {Instant: '2099-03-01T17:05:00Z'}}),
            ],
            'tasks.upsert': (args) => ({...task(), task: {...task().task, ...(args.draft as object)}}),
        });
        mounted = await mount(<TasksView bridge={bridge} />);
        const dues = [...mounted.container.querySelectorAll('.task-due')];
        expect(dues.map((e) => e.textContent)).toEqual(['2020-01-31', '2099-03-01 12:05']);
        expect(dues.map((e) => e.classList.contains('overdue'))).toEqual([true, false]);
        await click(mounted.container.querySelector('li[data-task-id="21"] .complete'));
        expect(calls.find((call) => call.cmd === 'tasks.upsert')?.args.draft).toMatchObject({
            id: '21',
            status: 'Completed',
            percent_complete: 100,
            due: {Date: '2020-01-31'},
        });
    });

    it('creates a task with a due day in the first writable list', async () => {
        const {bridge, calls} = commandBridge({
            'tasklists.list': () => [
                {
                    id: '1',
                    account_id: '1',
                    remote: kRemote,
                    name: 'Shared',
                    colour: '#367ac4',
                    can_write: false,
                    sync_token: null,
                },
                {
                    id: '2',
                    account_id: '1',
                    remote: kRemote,
                    name: 'My tasks',
                    colour: '#367ac4',
                    can_write: true,
                    sync_token: null,
                },
            ],
            'tasks.list': () => [],
            'tasks.upsert': () => task(),
        });
        mounted = await mount(<TasksView bridge={bridge} />);
        expect(mounted.container.querySelector('.empty-state')?.textContent).toBe(
            'No tasks yet. Choose New task to add one.',
        );
        // The read-only list has nothing to add to.
        await click(mounted.container.querySelector('button[data-list-id="1"]'));
        expect(mounted.container.querySelector('.empty-state')?.textContent).toBe('No tasks in this list.');
        await click(mounted.container.querySelector('.new-task'));
        await enter(document.querySelector('.task-editor input[name="title"]'), 'Pay rent');
        await enter(document.querySelector('.task-editor input[name="due-date"]'), '2026-06-01');
        await click(document.querySelector('.save-task'));
        expect(calls.find((call) => call.cmd === 'tasks.upsert')?.args.draft).toMatchObject({
            id: null,
            list_id: '2',
            title: 'Pay rent',
            due: {Date: '2026-06-01'},
            status: 'NeedsAction',
            percent_complete: 0,
        });
    });
});

describe('the pane headers of the people and tasks views', () => {
    const collection = {account_id: '1', remote: kRemote, sync_token: null, can_write: true};
    it.each([
        [
            'people',
            () => <PeopleView bridge={peopleBridge()} />,
            'All contacts',
            'button[data-addressbook-id="4"]',
            'Work contacts',
        ],
        ['tasks', () => <TasksView bridge={tasksBridge()} />, 'All tasks', 'button[data-list-id="2"]', 'Errands'],
    ])('name what the %s pane shows and follow the choice in the sidebar', async (_, view, all, entry, chosen) => {
        mounted = await mount(view());
        const title = () => mounted!.container.querySelector('.pane-bar h2')?.textContent;
        expect(title()).toBe(all);
        await click(mounted.container.querySelector(entry));
        expect(title()).toBe(chosen);
    });

    function peopleBridge() {
        return commandBridge({
            'addressbooks.list': () => [
                {...collection, id: '4', name: 'Work contacts', is_default: true, kind: 'Personal'},
            ],
            'contacts.list': () => [],
        }).bridge;
    }
    function tasksBridge() {
        return commandBridge({
            'tasklists.list': () => [{...collection, id: '2', name: 'Errands', colour: '#367ac4'}],
            'tasks.list': () => [],
        }).bridge;
    }
});

describe('the contact and task editors', () => {
    const collection = {account_id: '1', remote: kRemote, sync_token: null, can_write: true};
    const stored = {
        ...emptyForm('4'),
        id: '12',
        vcard_blob_ref: kRevision,
        display_name: 'Ann Lee',
    } as unknown as Contact;
    function peopleBridge(contacts: Contact[]) {
        return commandBridge({
            'addressbooks.list': () => [{...collection, id: '4', name: 'Contacts', is_default: true, kind: 'Personal'}],
            'contacts.list': () => contacts,
            'contacts.upsert': () => stored,
            'contacts.delete': () => null,
        });
    }
    function tasksBridge(tasks: TaskDetail[]) {
        return commandBridge({
            'tasklists.list': () => [{...collection, id: '2', name: 'Errands', colour: '#367ac4'}],
            'tasks.list': () => tasks,
            'tasks.upsert': () => task(),
            'tasks.delete': () => null,
        });
    }
    const key = async (name: string) => {
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key: name, bubbles: true}));
        });
        await settle();
    };

    it.each([
        [
            'a new contact',
            () => peopleBridge([]),
            '.new-contact',
            '.contact-editor',
            'display_name',
            'Display name',
            [],
        ],
        [
            'a stored contact',
            () => peopleBridge([stored]),
            'button[data-contact-id="12"]',
            '.contact-editor',
            'display_name',
            'Display name',
            ['Delete'],
        ],
        ['a new task', () => tasksBridge([]), '.new-task', '.task-editor', 'title', 'Title', []],
        [
            'a stored task',
            () => tasksBridge([task()]),
            'li[data-task-id="21"] button.item',
            '.task-editor',
            'title',
            'Title',
            ['Delete'],
        ],
    ])(
        '%s opens in the design system dialog: the first field focused, Save last and taken by Enter, Escape cancels',
        async (_, backEnd, opener, editor, field, label, between) => {
            const {bridge, calls} = backEnd();
            mounted = await mount(tasksOrPeople(editor, bridge));
            await click(mounted.container.querySelector(opener));
            const dialog = document.querySelector(editor)!;
            // A dialog even with its Delete (not an alert), modal, named by its title, over the window's one backdrop.
            expect(dialog.getAttribute('role')).toBe('dialog');
            expect(dialog.getAttribute('aria-modal')).toBe('true');
            expect(dialog.classList.contains('ui-form')).toBe(true);
            expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe(
                dialog.querySelector('.ui-dialog-title')?.textContent,
            );
            expect(dialog.parentElement?.className).toBe('ui-dialog-backdrop');
            expect(document.querySelector('.dialog-backdrop')).toBeNull();
            // The first field has the focus and its label names it.
            const first = dialog.querySelector<HTMLInputElement>(`input[name="${field}"]`)!;
            expect(document.activeElement).toBe(first);
            expect(first.labels?.[0]?.textContent).toBe(label);
            // The fields lie between the title and the buttons: Delete apart at the start, then Cancel, the
            // suggested Save last.
            const parts = [...dialog.children].map((child) => child.className);
            const row = between.length > 0 ? 'ui-dialog-actions ui-apart' : 'ui-dialog-actions';
            expect(parts).toEqual(['ui-dialog-title', 'ui-dialog-body', row]);
            expect(dialog.querySelector('.ui-dialog-body')?.contains(first)).toBe(true);
            const buttons = [...dialog.querySelectorAll('.ui-dialog-actions button')];
            expect(buttons.map((button) => button.textContent)).toEqual([...between, 'Cancel', 'Save']);
            expect(dialog.querySelector('.ui-dialog-actions-start')?.textContent ?? '').toBe(between.join(''));
            expect(buttons.at(-1)?.classList.contains('ui-suggested')).toBe(true);
            // Escape closes without saving.
            await key('Escape');
            expect(document.querySelector(editor)).toBeNull();
            const saves = () => calls.filter((call) => call.cmd.endsWith('.upsert'));
            expect(saves()).toEqual([]);
            // Enter in a field takes the suggested button.
            await click(mounted.container.querySelector(opener));
            await enter(document.querySelector(`${editor} input[name="${field}"]`), 'Pay rent');
            await key('Enter');
            expect(saves()).toHaveLength(1);
            expect(document.querySelector(editor)).toBeNull();
        },
    );

    function tasksOrPeople(editor: string, bridge: ReturnType<typeof commandBridge>['bridge']) {
        return editor === '.task-editor' ? <TasksView bridge={bridge} /> : <PeopleView bridge={bridge} />;
    }
});
