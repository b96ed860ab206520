import {describe, expect, it, vi} from 'vitest';

import {Bridge, BridgeError, installBridge} from '../src/bridge';

import {loadAccountTrees, sortTree, type FolderNode} from '../src/folders';

function recordingBridge() {
    const posted: Array<{id: number; cmd: string; args: Record<string, unknown>}> = [];
    const bridge = new Bridge({post: (message) => posted.push(JSON.parse(message))});
    return {bridge, posted};
}

describe('bridge', () => {
    it('posts one request per call and settles each by its id', async () => {
        const {bridge, posted} = recordingBridge();
        const first = bridge.invoke('accounts.list');
        const second = bridge.invoke('folders.tree', {accountId: '3'});
        expect(posted).toEqual([
            {id: 1, cmd: 'accounts.list', args: {}},
            {id: 2, cmd: 'folders.tree', args: {accountId: '3'}},
        ]);
        bridge.answer(2, true, ['tree']);
        bridge.answer(1, true, ['accounts']);
        bridge.answer(1, true, ['late']); // an answer for a settled request is dropped
        await expect(first).resolves.toEqual(['accounts']);
        await expect(second).resolves.toEqual(['tree']);
    });

    it('raises an error record as an error value and a frame error as a script error', async () => {
        const {bridge} = recordingBridge();
        const refused = bridge.invoke('messages.get');
        bridge.answer(1, false, {code: 'NotFound', message: 'Item not found', retryable: false});
        const error = (await refused.catch((e: unknown) => e)) as BridgeError;
        expect(error).toBeInstanceOf(BridgeError);
        expect({code: error.code, message: error.message, retryable: error.retryable}).toEqual({
            code: 'NotFound',
            message: 'Item not found',
            retryable: false,
        });

        const keyed = bridge.invoke('messages.get');
        bridge.answer(2, false, {
            code: 'Network',
            message: 'Network unavailable: offline',
            retryable: true,
            text: 'contracts.NetworkUnavailable',
            args: ['offline'],
        });
        const withText = (await keyed.catch((e: unknown) => e)) as BridgeError;
        expect([withText.text, withText.args]).toEqual(['contracts.NetworkUnavailable', ['offline']]);
        const badText = bridge.invoke('messages.get');
        bridge.answer(3, false, {code: 'NotFound', message: 'Item not found', retryable: false, text: 5});
        expect(((await badText.catch((e: unknown) => e)) as BridgeError).text).toBeUndefined();

        const unknown = bridge.invoke('no.such');
        bridge.answer(4, false, 'Command no.such not found');
        const frame = (await unknown.catch((e: unknown) => e)) as Error;
        expect(frame).not.toBeInstanceOf(BridgeError);
        expect(frame.message).toBe('Command no.such not found');
    });

    it('gives records for answers and rethrows script errors', async () => {
        const {bridge} = recordingBridge();
        const ok = bridge.call('settings.get');
        bridge.answer(1, true, {a: 1});
        await expect(ok).resolves.toEqual({status: 'ok', data: {a: 1}});
        const failed = bridge.call('settings.get');
        bridge.answer(2, false, {code: 'Busy', message: 'busy', retryable: true});
        await expect(failed).resolves.toEqual({
            status: 'error',
            error: {code: 'Busy', message: 'busy', retryable: true},
        });
        const script = bridge.call('x');
        bridge.answer(3, false, 'Command x not found');
        await expect(script).rejects.toThrow('Command x not found');
    });

    it('delivers events to listeners until they stop listening', () => {
        const {bridge} = recordingBridge();
        const listener = vi.fn();
        const stop = bridge.listen('store:changed', listener);
        bridge.emit('store:changed', {scope: 'folders'});
        bridge.emit('sync:status', {});
        stop();
        bridge.emit('store:changed', {scope: 'messages'});
        expect(listener.mock.calls).toEqual([[{scope: 'folders'}]]);
    });

    it('without the web view refuses every command', async () => {
        const bridge = installBridge(window);
        await expect(bridge.invoke('accounts.list')).rejects.toBeInstanceOf(BridgeError);
        expect((window as unknown as {__quillpostBridge: Bridge}).__quillpostBridge).toBe(bridge);
    });
});

function node(id: string, name: string, role: string | null, children: FolderNode[] = []): FolderNode {
    return {folder: {id, account_id: '1', parent_id: null, name, role, counts: {total: 0, unread: 0}}, children};
}

describe('folder pane', () => {
    it('puts role folders first in their order, then the others by name, at every level', () => {
        const sorted = sortTree([
            node('1', 'Zeta', null),
            node('2', 'Trash', 'trash'),
            node('3', 'Alpha', null, [node('5', 'b', null), node('6', 'a', null)]),
            node('4', 'Inbox', 'inbox'),
        ]);
        expect(sorted.map((n) => n.folder.name)).toEqual(['Inbox', 'Trash', 'Alpha', 'Zeta']);
        expect(sorted[2].children.map((n) => n.folder.name)).toEqual(['a', 'b']);
    });

    it('groups roots by account and shows nothing when a command is not available', async () => {
        const answers: Record<string, unknown> = {
            'accounts.list': [
                {id: '2', display_name: 'Work', email: 'w@example.org'},
                {id: '1', display_name: 'Local Folders', email: ''},
            ],
            'folders.tree': [
                node('10', 'Inbox', 'inbox'),
                {...node('11', 'Inbox', 'inbox'), folder: {...node('11', 'Inbox', 'inbox').folder, account_id: '2'}},
            ],
        };
        const bridge = new Bridge({
            post: (message) => {
                const {id, cmd} = JSON.parse(message);
                queueMicrotask(() =>
                    bridge.answer(id, cmd in answers, cmd in answers ? answers[cmd] : `Command ${cmd} not found`),
                );
            },
        });
        const trees = await loadAccountTrees(bridge);
        expect(trees?.map((t) => [t.account.display_name, t.roots.map((r) => r.folder.id)])).toEqual([
            ['Work', ['11']],
            ['Local Folders', ['10']],
        ]);
        delete answers['folders.tree'];
        await expect(loadAccountTrees(bridge)).rejects.toThrow('Command folders.tree not found');
    });
});
