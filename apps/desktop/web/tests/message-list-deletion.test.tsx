// Deleting from the message list, with the Delete key and from a message's menu, by what the message's account has:
// into its Trash; without a Trash folder (a new user of some servers has only an Inbox, where a move to Trash
// answered "Item not found") for good, after its confirmation; on POP3 not at all.
import {act, useState} from 'react';
import {BridgeProvider} from '../src/bridgeContext';
import {afterEach, describe, expect, it} from 'vitest';

import {MessageList} from '../src/mail/MessageList';
import {kDefaultSort, kNoFilters} from '../src/mail/query';
import type {MessageRow} from '../src/mailTypes';
import {fakeBridge, row} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

// Three messages in the Inbox (10) of account 1 of `kind`, whose folders have `roles`.
function folder(kind: string, roles: string[]) {
    return fakeBridge({
        'messages.list': () => ({rows: ['1', '2', '3'].map((id) => row(id, {subject: `Message ${id}`})), total: 3}),
        'messages.delete': () => null,
        'accounts.list': () => [{id: '1', display_name: 'Ann', email: 'ann@example.org', kind}],
        'folders.tree': () =>
            roles.map((role, index) => ({
                folder: {
                    id: String(10 + index),
                    account_id: '1',
                    parent_id: null,
                    name: role,
                    role,
                    counts: {total: 0, unread: 0},
                },
                children: [],
            })),
    });
}

function List({bridge}: {bridge: ReturnType<typeof folder>['bridge']}) {
    const [selected, setSelected] = useState<MessageRow | null>(null);
    return (
        <BridgeProvider bridge={bridge}>
            <MessageList
                folderId="10"
                initialSort={kDefaultSort}
                initialFilters={kNoFilters}
                selectedId={selected?.id ?? null}
                onSelect={setSelected}
                onOpen={() => undefined}
            />
        </BridgeProvider>
    );
}

const rowOf = (id: string) => document.querySelector<HTMLElement>(`.message-row[data-message-id="${id}"]`);
const rowsShown = () => [...document.querySelectorAll('.message-row')].map((e) => e.getAttribute('data-message-id'));

async function open(kind: string, roles: string[]) {
    const fake = folder(kind, roles);
    mounted = await mount(<List bridge={fake.bridge} />);
    await settle(8);
    await act(async () => {
        rowOf('2')!.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));
    });
    await settle(8);
    const deletes = () => fake.calls.filter((call) => call.cmd === 'messages.delete').map((call) => call.args);
    return {deletes};
}

async function pressDelete() {
    await act(async () => {
        document
            .querySelector('.list-rows')!
            .dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true, cancelable: true}));
    });
    await settle(8);
}

async function menuOf(id: string): Promise<string[]> {
    await act(async () => {
        rowOf(id)!.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
    });
    await settle();
    return [...document.querySelectorAll('[data-menu-id]')]
        .map((e) => e.getAttribute('data-menu-id')!)
        .filter((id) => id.startsWith('delete'));
}

const confirmButton = () => document.querySelector<HTMLElement>('.confirm-delete-permanently');

describe('deleting from the message list', () => {
    it.each([
        {kind: 'Imap', roles: ['inbox', 'trash'], menu: ['delete']},
        {kind: 'Ruzuvir', roles: ['inbox'], menu: ['delete-permanently']},
        {kind: 'Imap', roles: ['inbox', 'sent'], menu: ['delete-permanently']},
        {kind: 'Pop3', roles: ['inbox'], menu: []},
    ])('$kind with folders $roles offers $menu in the menu', async ({kind, roles, menu}) => {
        await open(kind, roles);
        expect(await menuOf('2')).toEqual(menu);
    });

    it('moves to the Trash with the Delete key where the account has one', async () => {
        const {deletes} = await open('Imap', ['inbox', 'trash']);
        await pressDelete();
        expect(confirmButton()).toBeNull();
        // Out of the folder shown, which may only file the message besides the folder its row belongs to.
        expect(deletes()).toEqual([{ids: ['2'], permanent: false, sourceFolderId: '10', sourceRole: null}]);
        expect(rowsShown()).toEqual(['1', '3']);
    });

    it('deletes for good with the Delete key only after its confirmation where there is no Trash', async () => {
        const {deletes} = await open('Ruzuvir', ['inbox']);
        await pressDelete();
        expect(deletes()).toEqual([]);
        expect(rowsShown()).toEqual(['1', '2', '3']);
        // Cancelled, nothing happens.
        await act(async () => document.querySelector<HTMLElement>('.cancel-delete-permanently')!.click());
        await settle();
        expect(confirmButton()).toBeNull();
        expect(deletes()).toEqual([]);
        await pressDelete();
        await act(async () => confirmButton()!.click());
        await settle(8);
        expect(deletes()).toEqual([{ids: ['2'], permanent: true, sourceFolderId: null, sourceRole: null}]);
        expect(rowsShown()).toEqual(['1', '3']);
    });

    it('deletes for good from the menu after its confirmation where there is no Trash', async () => {
        const {deletes} = await open('Imap', ['inbox']);
        await menuOf('3');
        await act(async () => document.querySelector<HTMLElement>('[data-menu-id="delete-permanently"]')!.click());
        await settle();
        expect(deletes()).toEqual([]);
        await act(async () => confirmButton()!.click());
        await settle(8);
        expect(deletes()).toEqual([{ids: ['3'], permanent: true, sourceFolderId: null, sourceRole: null}]);
    });

    it('does nothing with the Delete key on POP3', async () => {
        const {deletes} = await open('Pop3', ['inbox']);
        await pressDelete();
        expect(confirmButton()).toBeNull();
        expect(deletes()).toEqual([]);
        expect(rowsShown()).toEqual(['1', '2', '3']);
    });
});
