// "Empty Trash…" purged on the server and "Mark all as read", when the program's wait for the server ran out: the
// notice says the change is stored here, never that the messages were deleted or marked; once the server has the
// change it says so with the count, and a refusal of the server takes its place.
import {afterEach, describe, expect, it} from 'vitest';
import {act} from 'react';

import {BridgeProvider} from '../src/bridgeContext';
import {useFolderMenu} from '../src/mail/FolderMenu';
import {fakeBridge, Refusal} from './fakeBridge';
import {click, mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const trash = {
    id: '41',
    account_id: '4',
    parent_id: null,
    name: 'Trash',
    role: 'trash',
    counts: {total: 1002, unread: 400},
    can_remove_items: true,
    can_mark_seen: true,
};
const imap = {id: '4', display_name: 'Work', email: 'me@example.org', kind: 'Imap'};
const kPending = {accounts: ['4'], first: '9', last: '9'};
const kStored = 'Stored here; the change goes to the server when it answers';
const kRejected = 'Server rejected the folder action. The local view was restored.';

describe.each([
    ['"Empty Trash…"', 'Empty Trash', '1,002 messages deleted from “Trash”.'],
    ['"Mark all as read"', 'Mark all as read', '400 messages marked as read.'],
])('%s answered before its server has the change', (_name, entry, done) => {
    it.each([
        ['lands later', null],
        ['is refused later', kRejected],
    ])('says it is stored here until the change %s', async (_case, refusal) => {
        let land: () => void = () => undefined;
        const {bridge, calls} = fakeBridge({
            'folders.empty': () => ({count: 1002, pending: kPending}),
            'folders.mark_all_read': () => ({count: 400, pending: kPending}),
            'messages.changes_sent': async ({pending}) => {
                expect(pending).toEqual(kPending);
                await new Promise<void>((resolve) => (land = resolve));
                if (refusal !== null) throw new Refusal('Protocol', refusal, false, 'store.ServerRejectedFolderAction');
                return true;
            },
        });
        const notices: string[] = [];
        let menu!: ReturnType<typeof useFolderMenu>;
        function FolderPane() {
            menu = useFolderMenu(
                bridge,
                new Set(['folders.empty', 'folders.mark_all_read', 'messages.changes_sent']),
                (notice) => notices.push(notice),
            );
            return <div>{menu.element}</div>;
        }
        mounted = await mount(
            <BridgeProvider bridge={bridge}>
                <FolderPane />
            </BridgeProvider>,
        );
        const at = {preventDefault: () => undefined, clientX: 10, clientY: 10, currentTarget: null};
        await act(async () => menu.open(at as never, trash as never, imap as never));
        const item = [...document.querySelectorAll('.ui-menu-item')].find((each) => each.textContent?.includes(entry));
        await click(item ?? null);
        if (entry === 'Empty Trash') await click(document.querySelector('button.folder-empty-confirm'));
        await settle(10);
        expect(document.querySelector('.folder-empty-dialog')).toBeNull();
        expect(notices.at(-1)).toBe(kStored);
        expect(notices).not.toContain(done);
        expect(calls.filter((call) => call.cmd === 'messages.changes_sent')).toHaveLength(1);
        land();
        await settle(10);
        expect(notices.at(-1)).toBe(refusal ?? done);
        if (refusal !== null) expect(notices).not.toContain(done);
    });
});
