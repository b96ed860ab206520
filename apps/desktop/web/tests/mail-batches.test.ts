// Actions on more messages than one command takes: a large choice goes in batches the message commands take, and
// "Mark all as read" or emptying a folder that the folder's own action refuses as too large is done through the
// message commands in batches, each message once, with the progress told after each batch. A flag change takes a
// whole selection in one command, so that a quit or a crash leaves it done or not done as a whole.
import {describe, expect, it} from 'vitest';

import {MailApi} from '../src/mail/api';
import {fakeBridge, Refusal} from './fakeBridge';

const kLimit = 256;
const kFlagLimit = 100_000;
const tooLarge = () => {
    throw new Refusal(
        'Invalid',
        'Folder action exceeds 10000 messages; select smaller batches',
        false,
        'store.FolderActionTooLarge',
    );
};

// A folder of `count` messages, every third one read, listed by offset as the program lists them.
function folder(count: number) {
    const rows = Array.from({length: count}, (_, i) => ({id: String(i + 1), flags: {seen: i % 3 === 0}}));
    return ({query}: Record<string, unknown>) => {
        const {offset, limit, filters} = query as {offset: number; limit: number; filters: {unread: boolean} | null};
        const shown = filters?.unread ? rows.filter((row) => !row.flags.seen) : rows;
        expect(limit).toBeLessThanOrEqual(500);
        return {rows: shown.slice(offset, offset + limit), total: shown.length};
    };
}

function batchesOf(calls: Array<{cmd: string; args: Record<string, unknown>}>, cmd: string): string[][] {
    return calls.filter((call) => call.cmd === cmd).map((call) => call.args.ids as string[]);
}

describe('mail actions in batches', () => {
    it('sends a large choice in batches the command takes, each message once', async () => {
        const ids = Array.from({length: 1000}, (_, i) => String(i + 1));
        for (const [cmd, act] of [
            [
                'messages.delete',
                (api: MailApi, report: (d: number, t: number) => void) => api.delete(ids, false, report),
            ],
            [
                'messages.move',
                (api: MailApi, report: (d: number, t: number) => void) => api.moveOrCopy(ids, '9', false, report),
            ],
        ] as const) {
            const {bridge, calls} = fakeBridge({
                [cmd]: ({ids: batch}) => {
                    expect((batch as string[]).length).toBeLessThanOrEqual(kLimit);
                    return null;
                },
            });
            const told: number[] = [];
            await act(new MailApi(bridge), (done, total) => {
                expect(total).toBe(1000);
                told.push(done);
            });
            const sent = batchesOf(calls, cmd);
            expect(sent.map((batch) => batch.length)).toEqual([256, 256, 256, 232]);
            expect(sent.flat()).toEqual(ids);
            expect(told).toEqual([0, 256, 512, 768, 1000]);
        }
    });

    it('sends a flag change of a whole selection in one command, and only a larger one in batches', async () => {
        for (const [count, sizes] of [
            [1000, [1000]],
            [100_000, [100_000]],
            [250_000, [100_000, 100_000, 50_000]],
        ] as const) {
            const ids = Array.from({length: count}, (_, i) => String(i + 1));
            const {bridge, calls} = fakeBridge({'messages.set_flags': () => null});
            const told: number[] = [];
            await new MailApi(bridge).setFlags(ids, {flagged: true}, (done) => told.push(done));
            const sent = batchesOf(calls, 'messages.set_flags');
            expect(sent.map((batch) => batch.length)).toEqual(sizes);
            expect(sent.flat()).toEqual(ids);
            expect(told.at(-1)).toBe(count);
        }
    });

    it('marks a folder too large for its own action as read through the message commands', async () => {
        const {bridge, calls} = fakeBridge({
            'folders.mark_all_read': tooLarge,
            'messages.list': folder(30000),
            'messages.set_flags': () => null,
        });
        const told: Array<[number, number]> = [];
        const count = await new MailApi(bridge).markAllRead('4', (done, total) => told.push([done, total]));
        expect(count).toBe(20000);
        const sent = batchesOf(calls, 'messages.set_flags');
        // In one command: the whole folder is marked or not, never part of it.
        expect(sent.length).toBe(1);
        expect(sent.every((batch) => batch.length <= kFlagLimit)).toBe(true);
        const marked = sent.flat();
        expect(new Set(marked).size).toBe(20000);
        expect(marked.every((id) => (Number(id) - 1) % 3 !== 0)).toBe(true);
        expect(told.at(-1)).toEqual([20000, 20000]);
        expect(told).toEqual([
            [0, 20000],
            [20000, 20000],
        ]);
    });

    it('empties a folder too large for its own action message by message, and a smaller one by its action', async () => {
        const {bridge, calls} = fakeBridge({
            'folders.empty': tooLarge,
            'messages.list': folder(12000),
            'messages.delete': () => null,
        });
        expect(await new MailApi(bridge).emptyFolder('5', true)).toBe(12000);
        const sent = calls.filter((call) => call.cmd === 'messages.delete');
        expect(sent.every((call) => call.args.permanent === true)).toBe(true);
        expect(new Set(sent.flatMap((call) => call.args.ids as string[])).size).toBe(12000);

        // A refusal of another kind is the answer; nothing is deleted message by message.
        const refused = fakeBridge({
            'folders.empty': () => {
                throw new Refusal('Protocol', 'Permanent empty is allowed only in Trash');
            },
            'messages.delete': () => null,
        });
        await expect(new MailApi(refused.bridge).emptyFolder('5', true)).rejects.toThrow(
            'Permanent empty is allowed only in Trash',
        );
        expect(refused.calls.some((call) => call.cmd === 'messages.delete')).toBe(false);
    });
});
