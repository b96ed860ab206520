// Actions on large choices: every message action (flags, deletion, moves, copies, "Not junk") takes a whole selection
// in one command, which the program stores in one transaction before it answers, so that a quit or a crash leaves
// it done or not done as a whole; only a choice beyond the command's bound goes in more than one. "Mark all as read"
// and emptying a folder are one folder command of any size, never a fallback through the message commands.
import {describe, expect, it} from 'vitest';

import {MailApi} from '../src/mail/api';
import {fakeBridge, Refusal} from './fakeBridge';

const kLimit = 100_000;

function batchesOf(calls: Array<{cmd: string; args: Record<string, unknown>}>, cmd: string): string[][] {
    return calls.filter((call) => call.cmd === cmd).map((call) => call.args.ids as string[]);
}

type Act = (api: MailApi, ids: string[], report: (done: number, total: number) => void) => Promise<unknown>;

const actions: Array<[string, Act, unknown]> = [
    ['messages.set_flags', (api, ids, report) => api.setFlags(ids, {flagged: true}, report), null],
    ['messages.delete', (api, ids, report) => api.delete(ids, false, report), null],
    ['messages.move', (api, ids, report) => api.moveOrCopy(ids, '9', false, report), []],
    ['messages.copy', (api, ids, report) => api.moveOrCopy(ids, '9', true, report), []],
    ['messages.mark_not_junk', (api, ids, report) => api.notJunk(ids, report), null],
];

describe('mail actions on large choices', () => {
    it('sends a whole selection in one command, and only a choice beyond its bound in more', async () => {
        for (const [cmd, act, answer] of actions) {
            for (const [count, sizes] of [
                [3000, [3000]],
                [kLimit, [kLimit]],
                [250_000, [kLimit, kLimit, 50_000]],
            ] as const) {
                const ids = Array.from({length: count}, (_, i) => String(i + 1));
                const {bridge, calls} = fakeBridge({[cmd]: () => answer});
                const told: number[] = [];
                await act(new MailApi(bridge), ids, (done, total) => {
                    expect(total).toBe(count);
                    told.push(done);
                });
                const sent = batchesOf(calls, cmd);
                expect(
                    sent.map((batch) => batch.length),
                    `${cmd} of ${count}`,
                ).toEqual(sizes);
                expect(sent.flat()).toEqual(ids);
                // Under way from the start, done at the end.
                expect(told[0]).toBe(0);
                expect(told.at(-1)).toBe(count);
            }
        }
    });

    it('answers every job of a move or a copy, in order', async () => {
        const job = (id: string) => ({id, kind: 'MoveMessages'});
        const {bridge} = fakeBridge({
            'messages.move': ({ids}) => ((ids as string[]).length > 1 ? [job('7'), job('8')] : []),
        });
        const api = new MailApi(bridge);
        expect(await api.moveOrCopy(['1', '2'], '9', false)).toEqual([job('7'), job('8')]);
        // A move inside Local Folders is done at once: no job.
        expect(await api.moveOrCopy(['1'], '9', false)).toEqual([]);
    });

    it('marks a folder read and empties it by the folder command alone, its refusal the answer', async () => {
        const {bridge, calls} = fakeBridge({
            'folders.mark_all_read': () => ({count: 20000, pending: null}),
            'folders.empty': () => ({count: 12000, pending: null}),
        });
        const api = new MailApi(bridge);
        expect(await api.markAllRead('4')).toEqual({count: 20000, pending: null});
        expect(await api.emptyFolder('5', true)).toEqual({count: 12000, pending: null});
        expect(calls.map((call) => call.cmd)).toEqual(['folders.mark_all_read', 'folders.empty']);

        // A folder beyond the bound is refused as a whole: nothing is deleted message by message.
        for (const refusal of [
            new Refusal(
                'Invalid',
                'Folder action exceeds 100000 messages; select smaller batches',
                false,
                'store.FolderActionTooLarge',
            ),
            new Refusal('Protocol', 'Permanent empty is allowed only in Trash'),
        ]) {
            const refused = fakeBridge({
                'folders.empty': () => {
                    throw refusal;
                },
                'messages.list': () => ({rows: [{id: '1'}], total: 1}),
                'messages.delete': () => null,
            });
            await expect(new MailApi(refused.bridge).emptyFolder('5', true)).rejects.toThrow(refusal.message);
            expect(refused.calls.map((call) => call.cmd)).toEqual(['folders.empty']);
        }
    });
});
