// The folder pane as one tree for the keyboard: a single Tab stop, arrows that move the focus and the selection, the
// ends, a folder's subfolders and its parent, across the unified folders and every account's folders.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import {FolderPane} from '../src/App';
import {deferred, fakeBridge, row} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const folder = (id: string, account: string, name: string, role: string | null, children: unknown[] = []) => ({
    folder: {id, account_id: account, parent_id: null, name, role, counts: {total: 0, unread: 0}},
    children,
});

async function pane(accounts: number) {
    const {bridge} = fakeBridge({
        'accounts.list': () =>
            [
                {id: '1', display_name: 'Local Folders', email: '', kind: 'Local'},
                {id: '2', display_name: 'Work', email: 'me@work.example', kind: 'Imap'},
            ].slice(0, accounts),
        'folders.tree': () => [
            folder('10', '1', 'Inbox', 'inbox'),
            folder('11', '1', 'Projects', null, [folder('12', '1', 'Garden', null), folder('13', '1', 'House', null)]),
            folder('14', '1', 'Trash', 'trash'),
            ...(accounts > 1 ? [folder('20', '2', 'Inbox', 'inbox')] : []),
        ],
        'messages.folder_counts': () => ({inbox: 0, drafts: 0, sent: 0, trash: 0}),
    });
    let selected: string | null = null;
    const pane = () => (
        <FolderPane
            bridge={bridge}
            selected={selected}
            onSelect={(id) => {
                selected = id;
                mounted!.root.render(pane());
            }}
        />
    );
    mounted = await mount(pane());
    return {selected: () => selected};
}

const items = () => [...mounted!.container.querySelectorAll<HTMLElement>('[role="treeitem"]')];
const names = (list: HTMLElement[]) => list.map((item) => item.querySelector('.folder-name')!.textContent);
const stops = () => items().filter((item) => item.tabIndex === 0);
const focused = () => (document.activeElement as HTMLElement).querySelector('.folder-name')?.textContent;
const press = (key: string) =>
    act(async () => {
        document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
    });

describe('folder tree keyboard', () => {
    it('is one Tab stop, the first folder until one is selected, then the selected one', async () => {
        const at = await pane(2);
        // The unified folders, Local Folders' five and Work's Inbox, and no control inside a folder.
        expect(items()).toHaveLength(4 + 5 + 1);
        expect(
            mounted!.container.querySelectorAll('[role="treeitem"] button, [role="treeitem"] [tabindex]'),
        ).toHaveLength(0);
        expect(names(stops())).toEqual(['All inboxes']);
        await act(async () => mounted!.container.querySelector<HTMLElement>('[data-folder-id="12"]')!.click());
        expect(at.selected()).toBe('12');
        expect(names(stops())).toEqual(['Garden']);
    });

    it.each([
        // From, keys, where the focus and the selection end.
        ['10', ['ArrowDown'], 'Trash'],
        ['10', ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], 'House'],
        ['13', ['ArrowDown'], 'Inbox'], // on into the next account's tree
        ['10', ['ArrowUp'], 'All trash'], // back into the unified folders
        ['13', ['Home'], 'All inboxes'],
        ['10', ['End'], 'Inbox'],
        ['11', ['ArrowRight'], 'Garden'],
        ['13', ['ArrowLeft'], 'Projects'],
        ['10', ['ArrowLeft'], 'Inbox'], // a top folder has no parent: the key does nothing
    ])('from folder %s, %j go to %s', async (from, keys, to) => {
        const at = await pane(2);
        const start = mounted!.container.querySelector<HTMLElement>(`[data-folder-id="${from}"]`)!;
        await act(async () => start.click());
        start.focus();
        for (const key of keys) await press(key);
        expect(focused()).toBe(to);
        expect(mounted!.container.querySelector(`[data-folder-id="${at.selected()}"] .folder-name`)!.textContent).toBe(
            to,
        );
        expect(names(stops())).toEqual([to]);
    });

    it('selects the focused folder with Enter and leaves Tab to the browser', async () => {
        const at = await pane(1);
        expect(names(items())).toEqual(['Inbox', 'Trash', 'Projects', 'Garden', 'House']);
        items()[1].focus();
        await press('Enter');
        expect(at.selected()).toBe('14');
        const tab = new KeyboardEvent('keydown', {key: 'Tab', bubbles: true, cancelable: true});
        items()[4].dispatchEvent(tab);
        expect(tab.defaultPrevented).toBe(false);
    });
});

describe('an account’s Outbox in the folder pane', () => {
    it('is marked while a send in it stopped, and not while its sends wait their turn', async () => {
        let state = 'Pending';
        const {bridge} = fakeBridge({
            'accounts.list': () => [{id: '2', display_name: 'Work', email: 'me@work.example', kind: 'Imap'}],
            'folders.tree': () => [
                folder('20', '2', 'Inbox', 'inbox'),
                {
                    folder: {...folder('21', '2', 'Outbox', 'outbox').folder, counts: {total: 1, unread: 0}},
                    children: [],
                },
            ],
            'messages.folder_counts': () => ({inbox: 0, drafts: 0, sent: 0, trash: 0}),
            'messages.list': () => ({rows: [row('5', {account_id: '2', folder_id: '21'})], total: 1}),
            'outbox.get': () => ({
                draft_id: '5',
                state,
                reason: state === 'Failed' ? 'Mailbox unavailable' : null,
                attempts: 1,
                can_retry: state === 'Failed',
                can_discard: true,
            }),
        });
        mounted = await mount(<FolderPane bridge={bridge} selected={null} onSelect={() => undefined} />);
        await settle();
        const mark = () => document.querySelector('.folder[data-role="outbox"] .folder-send-failed');
        expect(mark()).toBeNull();
        state = 'Failed';
        await act(async () =>
            bridge.emit('store:changed', {scope: 'messages', account_id: '2', folder_id: '21', ids: ['5']}),
        );
        await settle();
        expect(mark()?.getAttribute('aria-label')).toBe('This message could not be sent.');
    });
});

describe('the folder pane during a burst of changes', () => {
    it('reads the folders and the unified counts once more after the reading under way, never once a change', async () => {
        let name = 'Inbox';
        let held: ReturnType<typeof deferred<void>> | null = null;
        const back = fakeBridge({
            'accounts.list': () => [
                {id: '1', display_name: 'Local Folders', email: '', kind: 'Local'},
                {id: '2', display_name: 'Work', email: 'me@work.example', kind: 'Imap'},
            ],
            'folders.tree': async () => {
                const shown = name;
                if (held) await held.promise;
                return [folder('10', '1', shown, null), folder('20', '2', 'Inbox', 'inbox')];
            },
            'messages.folder_counts': async () => {
                if (held) await held.promise;
                return {inbox: 0, drafts: 0, sent: 0, trash: 0};
            },
        });
        mounted = await mount(<FolderPane bridge={back.bridge} selected={null} onSelect={() => undefined} />);
        await settle();
        const count = (cmd: string) => back.names().filter((n) => n === cmd).length;
        const [trees, counts] = [count('folders.tree'), count('messages.folder_counts')];
        // A large move settles job after job: each change arrives while the reading of the one before is under way.
        held = deferred<void>();
        const release = held;
        for (let change = 1; change <= 12; ++change) {
            name = `Inbox ${change}`;
            await act(async () =>
                back.bridge.emit('store:changed', {scope: 'messages', account_id: '1', folder_id: '10', ids: null}),
            );
        }
        held = null;
        await act(async () => release.resolve());
        await settle();
        expect(count('folders.tree') - trees).toBe(2);
        expect(count('messages.folder_counts') - counts).toBe(2);
        // The reading after the burst follows its last change.
        expect([...document.querySelectorAll('.folder-name')].map((n) => n.textContent)).toContain('Inbox 12');
    });
});
