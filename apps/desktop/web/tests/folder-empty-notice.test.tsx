// "Empty Junk…" of an account whose messages go to Trash as background moves: the notice counts what the moves
// have placed, and says the messages were moved only once the moves are done; a move that does not finish says so.
import {afterEach, describe, expect, it} from 'vitest';
import {act} from 'react';

import {BridgeProvider} from '../src/bridgeContext';
import {useFolderMenu} from '../src/mail/FolderMenu';
import {fakeBridge} from './fakeBridge';
import {click, mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const junk = {
    id: '52',
    account_id: '5',
    parent_id: null,
    name: 'Junk',
    role: 'junk',
    counts: {total: 300, unread: 0},
    can_remove_items: true,
};
const imap = {id: '5', display_name: 'Work', email: 'me@example.org', kind: 'Imap'};
const job = (id: string, folder: string, total: number) => ({
    id,
    kind: 'MoveMessages',
    state: 'queued',
    source: {account_id: '5', folder_ids: [folder], calendar_ids: [], addressbook_ids: [], recursive: false},
    target: {account_id: '5', folder_ids: ['53'], calendar_ids: [], addressbook_ids: [], recursive: false},
    progress: {total, done: 0, failed: 0, skipped: 0},
    error: null,
});
const progress = (jobId: string, state: string, total: number, done: number, failed = 0) => ({
    job_id: jobId,
    state,
    progress: {total, done, failed, skipped: 0},
});

// Empties the Junk through the menu's question; answers what the pane's notice line would show, read at each call.
async function emptyJunk(served: ('folders.empty' | 'jobs.list')[]) {
    let listed = 0;
    // An older move of the same folder, then the two this emptying queues (256 and 44 messages).
    const older = {...job('7', '52', 5), state: 'done'};
    const {bridge} = fakeBridge({
        'folders.empty': () => ({count: 300, pending: null}),
        'jobs.list': () =>
            ++listed === 1 ? [older] : [older, job('8', '52', 256), job('9', '52', 44), job('10', '60', 3)],
    });
    const notices: string[] = [];
    let menu!: ReturnType<typeof useFolderMenu>;
    function FolderPane() {
        menu = useFolderMenu(bridge, new Set(served), (notice) => notices.push(notice));
        return <div>{menu.element}</div>;
    }
    mounted = await mount(
        <BridgeProvider bridge={bridge}>
            <FolderPane />
        </BridgeProvider>,
    );
    const at = {preventDefault: () => undefined, clientX: 10, clientY: 10, currentTarget: null};
    await act(async () => menu.open(at as never, junk as never, imap as never));
    const item = [...document.querySelectorAll('.ui-menu-item')].find((entry) =>
        entry.textContent?.includes('Empty Junk'),
    );
    await click(item ?? null);
    await click(document.querySelector('button.folder-empty-confirm'));
    return {bridge, notices, shown: () => (menu.notice === null ? (notices.at(-1) ?? null) : menu.notice())};
}

describe('the notice of emptying Junk into Trash', () => {
    it('counts what the moves placed and says they moved only once both are done', async () => {
        const {bridge, notices, shown} = await emptyJunk(['folders.empty', 'jobs.list']);
        expect(document.querySelector('.folder-empty-dialog')).toBeNull();
        expect(notices).toEqual([]);
        expect(shown()).toBe('Moving messages from “Junk” to Trash: 0 of 300…');
        await act(async () => bridge.emit('job:progress', progress('8', 'done', 256, 256)));
        expect(shown()).toBe('Moving messages from “Junk” to Trash: 256 of 300…');
        // Another folder's move is none of this notice's business.
        await act(async () => bridge.emit('job:progress', progress('10', 'done', 3, 3)));
        expect(shown()).toBe('Moving messages from “Junk” to Trash: 256 of 300…');
        await act(async () => bridge.emit('job:progress', progress('9', 'running', 44, 20)));
        expect(shown()).toBe('Moving messages from “Junk” to Trash: 276 of 300…');
        await act(async () => bridge.emit('job:progress', progress('9', 'done', 44, 44)));
        expect(shown()).toBe('300 messages moved from “Junk” to Trash.');
    });

    it('says a move that did not finish, whatever the count asked', async () => {
        const {bridge, shown} = await emptyJunk(['folders.empty', 'jobs.list']);
        await act(async () => bridge.emit('job:progress', progress('8', 'done', 256, 256)));
        await act(async () => bridge.emit('job:progress', progress('9', 'done', 44, 40, 4)));
        expect(shown()).toBe('Moving messages from “Junk” to Trash did not finish; the Jobs window says why.');
    });

    it('reports the count at once where the jobs cannot be read', async () => {
        const {notices, shown} = await emptyJunk(['folders.empty']);
        expect(notices).toEqual(['300 messages moved from “Junk” to Trash.']);
        expect(shown()).toBe('300 messages moved from “Junk” to Trash.');
    });
});
