// Deleting from the reader by what the message's account has: Delete into its Trash; without a Trash folder (a new
// account of some servers, where the move has nowhere to go) Delete permanently, after its confirmation; on POP3,
// whose messages stay on the server as they are, no Delete at all; in Trash Delete permanently besides, where the
// account deletes messages for good.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import MessageWindow from '../src/mail/MessageWindow';
import {fakeBridge, messageDetail} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const detail = messageDetail('7');

const folder = (id: string, name: string, role: string | null) => ({
    folder: {id, account_id: '1', parent_id: null, name, role, counts: {total: 1, unread: 1}},
    children: [],
});

async function open(kind: string, roles: Array<string | null>, shown: string | null = null) {
    const fake = fakeBridge({
        'settings.get': () => ({'mail.mark_read_on_open': false}),
        'messages.get': () => detail,
        'messages.invitation': () => null,
        'messages.delete': () => null,
        'accounts.list': () => [{id: '1', kind, display_name: 'Ann', email: 'ann@example.org'}],
        'folders.tree': () =>
            roles.map((role, index) => folder(index === 0 ? '10' : `1${index}`, role ?? 'Receipts', role)),
    });
    mounted = await mount(<MessageWindow bridge={fake.bridge} id="7" folder={shown} />);
    await settle();
    const deletes = () => fake.calls.filter((call) => call.cmd === 'messages.delete').map((call) => call.args);
    return {fake, deletes};
}

const query = (selector: string) => mounted!.container.querySelector<HTMLElement>(selector);
const controls = () =>
    ['button.reader-delete', 'button.reader-delete-permanently'].filter((selector) => query(selector) !== null);

describe('deleting from the reader', () => {
    it.each([
        {kind: 'Ruzuvir', roles: ['inbox', 'trash'], shown: ['button.reader-delete']},
        {kind: 'Imap', roles: ['inbox', null, 'trash'], shown: ['button.reader-delete']},
        // A new user of the maker's service has only an Inbox.
        {kind: 'Ruzuvir', roles: ['inbox'], shown: ['button.reader-delete-permanently']},
        {kind: 'Imap', roles: ['inbox', null], shown: ['button.reader-delete-permanently']},
        {kind: 'Pop3', roles: ['inbox'], shown: []},
        // In Trash (the message's folder is the first) also for good, where the account deletes messages for good:
        // Microsoft 365 refuses every permanent deletion, and moves into its Deleted Items on the server even when
        // the trees have none yet.
        {kind: 'Imap', roles: ['trash', 'inbox'], shown: ['button.reader-delete', 'button.reader-delete-permanently']},
        {kind: 'MicrosoftGraph', roles: ['trash', 'inbox'], shown: ['button.reader-delete']},
        {kind: 'MicrosoftGraph', roles: ['inbox'], shown: ['button.reader-delete']},
    ])('$kind with folders $roles offers $shown', async ({kind, roles, shown}) => {
        await open(kind, roles);
        expect(query('.reader-subject')?.textContent).toBe('Subject 7');
        expect(controls()).toEqual(shown);
    });

    // A window opened from a list takes the message out of that list's folder, which may only file it (a Gmail
    // label) besides the folder its row belongs to; a unified folder by its role.
    it.each([
        {shown: null, from: {sourceFolderId: null, sourceRole: null}},
        {shown: '12', from: {sourceFolderId: '12', sourceRole: null}},
        {shown: 'unified:inbox', from: {sourceFolderId: null, sourceRole: 'inbox'}},
    ])('deletes into the Trash out of the folder $shown it was opened from', async ({shown, from}) => {
        const {deletes} = await open('Gmail', ['inbox', 'trash', null], shown);
        await act(async () => query('button.reader-delete')!.click());
        await settle();
        expect(deletes()).toEqual([{ids: ['7'], permanent: false, ...from}]);
    });

    it('deletes permanently without a Trash folder only after its confirmation', async () => {
        const {deletes} = await open('Ruzuvir', ['inbox']);
        await act(async () => query('button.reader-delete-permanently')!.click());
        await settle();
        expect(deletes()).toEqual([]);
        // The confirmation is a dialog over the window.
        const confirm = document.querySelector<HTMLElement>('.confirm-delete-permanently');
        expect(confirm).not.toBeNull();
        await act(async () => confirm!.click());
        await settle();
        expect(deletes()).toEqual([{ids: ['7'], permanent: true, sourceFolderId: null, sourceRole: null}]);
    });
});
