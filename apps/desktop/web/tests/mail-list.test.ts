import {afterEach, describe, expect, it, vi} from 'vitest';

import {readAgainAfter} from '../src/folders';
import {MailApi} from '../src/mail/api';
import {listKeyAction, selectionAfterRemoval} from '../src/mail/keys';
import {changeConcernsFolder, MessageListModel} from '../src/mail/listModel';
import {buildQuery, kDefaultSort, kNoFilters, listPreferences, parseSort, type ListView} from '../src/mail/query';
import {deferred, fakeBridge, Refusal, row} from './fakeBridge';

// Lets the reads the model started answer, and the reads those answers start.
async function settleReads(): Promise<void> {
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

const inbox: ListView = {
    folderId: '10',
    sort: kDefaultSort,
    filters: kNoFilters,
    search: '',
};

// A folder of ids 1..total (newest first) answered by offset, each answer with the folder's total; `inserted`
// rows arrive above the others, as new mail does.
function folderByOffset(total: number, state: {inserted: number} = {inserted: 0}) {
    return (args: Record<string, unknown>) => {
        const query = args.query as {offset: number; limit: number};
        const all = total + state.inserted;
        const rows = [];
        for (let i = query.offset; i < Math.min(all, query.offset + query.limit); i++) {
            const id = i < state.inserted ? `new${state.inserted - i}` : String(i - state.inserted + 1);
            rows.push(row(id));
        }
        return {rows, total: all};
    };
}

const offsets = (fake: ReturnType<typeof fakeBridge>) =>
    fake.calls
        .filter((call) => call.cmd === 'messages.list')
        .map((call) => (call.args.query as {offset: number}).offset);

describe('message list paging', () => {
    afterEach(() => {
        vi.restoreAllMocks();
    });

    it('reads the first page with the total, then only the pages around what is shown', async () => {
        const fake = fakeBridge({'messages.list': folderByOffset(10000)});
        const model = new MessageListModel(fake.bridge, 100);
        await model.show(inbox);
        await settleReads();
        expect(model.snapshot().total).toBe(10000);
        // The first page, and the next two read ahead.
        expect([model.rowAt(0)?.id, model.rowAt(299)?.id, model.rowAt(300)]).toEqual(['1', '300', undefined]);
        expect(fake.calls[0].args.query).toEqual({
            filters: null,
            profile_id: null,
            folder_id: '10',
            virtual: null,
            search: null,
            sort: 'received_desc',
            group_by: null,
            conversation: false,
            offset: 0,
            limit: 100,
        });
        // Rows 5,000 to 5,020 shown: their page, one before and two after, nothing in between.
        model.want(5000, 5020);
        await settleReads();
        expect(offsets(fake)).toEqual([0, 100, 200, 4900, 5000, 5100, 5200]);
        expect(model.rowAt(5010)?.id).toBe('5011');
        // The last row of the folder, asked for directly, as End does.
        expect((await model.load(9999))?.id).toBe('10000');
        expect(offsets(fake).at(-1)).toBe(9900);
    });

    it('reads two pages at a time and, when one ends, goes on with what the user wants now', async () => {
        const held: Array<() => void> = [];
        const answer = folderByOffset(10000);
        const fake = fakeBridge({
            'messages.list': (args) =>
                (args.query as {offset: number}).offset < 1000
                    ? answer(args)
                    : new Promise((resolve) => held.push(() => resolve(answer(args)))),
        });
        const model = new MessageListModel(fake.bridge, 100);
        await model.show(inbox);
        await settleReads();
        model.want(3000, 3010);
        model.want(3010, 3020);
        await settleReads();
        expect(offsets(fake)).toEqual([0, 100, 200, 2900, 3000]);
        // The user scrolled on meanwhile: the pages at 8,000 follow, not the rest around 3,000.
        model.want(8000, 8010);
        held.shift()!();
        await settleReads();
        expect(offsets(fake).slice(5)).toEqual([7900]);
        held.shift()!();
        await settleReads();
        expect(offsets(fake).slice(5)).toEqual([7900, 8000]);
        held.splice(0).forEach((release) => release());
    });

    it('drops the answer of a view the user has left', async () => {
        const slow = deferred<unknown>();
        const fake = fakeBridge({
            'messages.list': (args) =>
                (args.query as {folder_id: string}).folder_id === '10' ? slow.promise : {rows: [row('7')], total: 1},
        });
        const model = new MessageListModel(fake.bridge);
        const leaving = model.show(inbox);
        await model.show({...inbox, folderId: '11'});
        slow.resolve({rows: [row('1')], total: 1});
        await leaving;
        expect(model.rowAt(0)?.id).toBe('7');
        expect(model.snapshot().view?.folderId).toBe('11');
    });

    it('reads the shown rows again on a change and says how far new rows pushed them', async () => {
        const arrivals = {inserted: 0};
        const fake = fakeBridge({'messages.list': folderByOffset(10000, arrivals)});
        const model = new MessageListModel(fake.bridge, 100);
        await model.show(inbox);
        model.want(650, 665);
        await settleReads();
        expect(model.rowAt(649)?.id).toBe('650');
        // Nothing new: the rows stay where they are.
        expect(await model.refresh(649)).toBe(0);
        expect(model.rowAt(649)?.id).toBe('650');
        // Three messages arrived at the top: row 650 is now three further down, and the total follows.
        arrivals.inserted = 3;
        expect(await model.refresh(649)).toBe(3);
        expect([model.snapshot().total, model.rowAt(652)?.id, model.indexOf('650')]).toEqual([10003, '650', 652]);
        // Rows far from the shown part were forgotten, to be read again when shown.
        expect(model.rowAt(0)).toBeUndefined();
    });

    it('reads the rows once more after a reading under way, however many changes come meanwhile', async () => {
        const arrivals = {inserted: 0};
        const answer = folderByOffset(10000, arrivals);
        const held: Array<ReturnType<typeof deferred<unknown>>> = [];
        let holding = false;
        const fake = fakeBridge({
            'messages.list': (args) => {
                if (!holding) return answer(args);
                const slow = deferred<unknown>();
                held.push(slow);
                return slow.promise.then(() => answer(args));
            },
        });
        const model = new MessageListModel(fake.bridge, 100);
        await model.show(inbox);
        model.want(650, 665);
        await settleReads();
        // The readings again of the shown part (the pages from 500 on); the pages read ahead are not counted.
        const readings = () => offsets(fake).filter((offset) => offset === 500).length;
        const before = readings();
        holding = true;
        // The clock stands still: the reading after waits the no time the one before took.
        vi.spyOn(performance, 'now').mockReturnValue(1000);
        const first = model.refresh(649);
        await settleReads();
        const waiting = [model.refresh(649), model.refresh(649), model.refresh(649)];
        await settleReads();
        // One reading under way; the three changes wait for it.
        expect(readings() - before).toBe(1);
        held[0].resolve(undefined);
        expect(await first).toBe(0);
        await settleReads();
        // Then one more reading for all three, which finds three new messages above the shown rows.
        expect(readings() - before).toBe(2);
        arrivals.inserted = 3;
        for (const slow of held.slice(1)) slow.resolve(undefined);
        expect(await Promise.all(waiting)).toEqual([0, 0, 3]);
        expect([model.snapshot().total, model.indexOf('650')]).toEqual([10003, 652]);
        expect(readings() - before).toBe(2);
    });

    // A read the test answers when it likes, whose start and end the test's clock places: it took `took` ms.
    const heldReads = (took: number) => {
        let clock = 0;
        vi.spyOn(performance, 'now').mockImplementation(() => clock);
        const held: Array<() => void> = [];
        const read = () =>
            new Promise<void>((resolve) => {
                const began = clock;
                held.push(() => {
                    clock = began + took;
                    resolve();
                });
            });
        return {held, read};
    };
    // Each re-reader, set up on the read given, and how a change asks it to read again.
    const readers: Array<[string, (read: () => Promise<void>, held: Array<() => void>) => Promise<() => void>]> = [
        ['the folders and the unified counts', async (read) => readAgainAfter(read)],
        [
            'the shown rows',
            async (read, held) => {
                const fake = fakeBridge({'messages.list': () => read().then(() => ({rows: [], total: 0}))});
                const model = new MessageListModel(fake.bridge, 100);
                void model.show(inbox);
                await settleReads();
                held.shift()?.();
                await settleReads();
                return () => void model.refresh(0);
            },
        ],
    ];
    it.each(readers)(
        'reads %s again after a steady stream of changes, waiting as long as the reading before took',
        async (_, reader) => {
            const {held, read} = heldReads(400);
            const ask = await reader(read, held);
            ask();
            await settleReads();
            expect(held).toHaveLength(1);
            // The changes during the reading wait for it, then for as long as it took, then read once.
            for (let i = 0; i < 5; i++) ask();
            held[0]();
            await settleReads();
            expect(held).toHaveLength(1);
            await new Promise((resolve) => setTimeout(resolve, 450));
            await settleReads();
            expect(held).toHaveLength(2);
            // Nothing asked meanwhile: the next change after it reads at once.
            held[1]();
            await settleReads();
            ask();
            await settleReads();
            expect(held).toHaveLength(3);
        },
    );

    it.each([
        ['before the change is read again', false],
        ['while the change is read again', true],
    ])('gives a row asked for far away %s', async (_, refreshFirst) => {
        const slow = deferred<unknown>();
        const answer = folderByOffset(10000);
        let lastPageReads = 0;
        const fake = fakeBridge({
            'messages.list': (args) =>
                (args.query as {offset: number}).offset === 9900 && ++lastPageReads === 1 ? slow.promise : answer(args),
        });
        const model = new MessageListModel(fake.bridge, 100);
        await model.show(inbox);
        model.want(650, 665);
        await settleReads();
        // End pressed: the last row is read, and before it comes, a change has the shown rows read again.
        const refreshing = refreshFirst ? model.refresh(650) : null;
        const last = model.load(9999);
        await (refreshing ?? model.refresh(650));
        slow.resolve(answer({query: {offset: 9900, limit: 100}}));
        await settleReads();
        expect((await last)?.id).toBe('10000');
    });

    it('takes a removed row out at once, the rows after it moving up', async () => {
        const fake = fakeBridge({'messages.list': folderByOffset(5)});
        const model = new MessageListModel(fake.bridge);
        await model.show(inbox);
        model.patchRows((item) => (item.id === '2' ? null : item));
        expect([model.snapshot().total, model.rowAt(1)?.id, model.indexOf('3'), model.indexOf('2')]).toEqual([
            4,
            '3',
            1,
            -1,
        ]);
    });

    it('shows a refusal as the list error and keeps the rows it had', async () => {
        let refuse = false;
        const fake = fakeBridge({
            'messages.list': (args) => {
                if (refuse) throw new Refusal('Protocol', 'Page offset out of range');
                return folderByOffset(1000)(args);
            },
        });
        const model = new MessageListModel(fake.bridge, 100);
        await model.show(inbox);
        refuse = true;
        model.want(500, 510);
        await settleReads();
        expect(model.snapshot()).toMatchObject({error: 'Page offset out of range', loading: false});
        expect(model.rowAt(0)?.id).toBe('1');
    });
});

describe('message list query', () => {
    it('sends only the filters that are on, the trimmed search and the order', () => {
        expect(
            buildQuery(
                {
                    folderId: '3',
                    sort: {key: 'subject', direction: 'asc'},
                    filters: {unread: true, flagged: false, attachments: true},
                    search: '  invoice ',
                },
                20,
            ),
        ).toEqual({
            folder_id: '3',
            sort: 'subject_asc',
            offset: 0,
            limit: 20,
            filters: {unread: true, attachments: true},
            search: 'invoice',
        });
        expect(buildQuery({...inbox, search: '   '})).not.toHaveProperty('search');
        expect(buildQuery(inbox)).not.toHaveProperty('filters');
    });

    it.each([
        ['size_asc', {key: 'size', direction: 'asc'}],
        ['importance_desc', {key: 'importance', direction: 'desc'}],
        ['subject_up', kDefaultSort],
        ['colour_asc', kDefaultSort],
        [42, kDefaultSort],
        [undefined, kDefaultSort],
    ])('reads the order %j', (value, expected) => {
        expect(parseSort(value)).toEqual(expected);
    });

    it('reads the list preferences, a value of another kind counting as off', () => {
        expect(
            listPreferences({'mail.view_sort': 'from_asc', 'mail.view_unread': true, 'mail.view_flagged': 'yes'}),
        ).toEqual({sort: {key: 'from', direction: 'asc'}, filters: {unread: true, flagged: false, attachments: false}});
        expect(listPreferences(null)).toEqual({sort: kDefaultSort, filters: kNoFilters});
    });

    it.each([
        [{scope: 'messages', account_id: '1', folder_id: '10', ids: ['4']}, true],
        [{scope: 'messages', account_id: '1', folder_id: '11', ids: ['4']}, false],
        [{scope: 'messages', account_id: '1', folder_id: null, ids: ['4']}, true],
        [{scope: 'settings', account_id: null, folder_id: null, ids: null}, true],
        [{scope: 'events', account_id: '1', folder_id: null, ids: ['4']}, false],
    ])('decides whether change %j reloads folder 10', (change, expected) => {
        expect(changeConcernsFolder(change, '10')).toBe(expected);
    });
});

describe('list keys', () => {
    it.each([
        [{key: 'ArrowDown'}, -1, {kind: 'select', index: 0}],
        [{key: 'ArrowDown'}, 4, {kind: 'select', index: 4}],
        [{key: 'j'}, 1, {kind: 'select', index: 2}],
        [{key: 'ArrowUp'}, 0, {kind: 'select', index: 0}],
        [{key: 'End'}, 0, {kind: 'select', index: 4}],
        [{key: 'PageDown'}, 0, {kind: 'select', index: 4}],
        [{key: 'PageUp'}, 3, {kind: 'select', index: 0}],
        [{key: 'Enter'}, 2, {kind: 'open'}],
        [{key: 'Enter'}, -1, {kind: 'none'}],
        [{key: 'Delete'}, 2, {kind: 'delete'}],
        [{key: 'r', ctrlKey: true}, 2, {kind: 'reply'}],
        [{key: 'R', ctrlKey: true, shiftKey: true}, 2, {kind: 'reply-all'}],
        [{key: 'l', ctrlKey: true}, 2, {kind: 'forward'}],
        [{key: 'j', altKey: true}, 2, {kind: 'none'}],
        [{key: '/'}, -1, {kind: 'search'}],
    ])('%j with row %i selected of five', (press, index, expected) => {
        expect(listKeyAction(press, index, 5, 10)).toEqual(expected);
    });

    it('moves nowhere in an empty list', () => {
        expect(listKeyAction({key: 'ArrowDown'}, -1, 0)).toEqual({kind: 'none'});
    });

    it("selects the row that takes a removed row's place, else the one before", () => {
        const ids = ['1', '2', '3', '4'];
        expect(selectionAfterRemoval(ids, '2', new Set(['2', '3']))).toBe('4');
        expect(selectionAfterRemoval(ids, '4', new Set(['3', '4']))).toBe('2');
        expect(selectionAfterRemoval(ids, '1', new Set(ids))).toBeNull();
        expect(selectionAfterRemoval(ids, '1', new Set(['2']))).toBe('1');
    });
});

describe('importing message files', () => {
    it('sends the whole choice in one command and answers the jobs it stored', async () => {
        const chosen = Array.from({length: 600}, (_, i) => `/mail/${i}.eml`);
        const fake = fakeBridge({
            'shell.choose_files': () => chosen,
            'messages.import_files': (args) =>
                [256, 256, 88].map((total, part) => ({
                    id: String(7 + part),
                    kind: 'ImportFile',
                    state: 'Queued',
                    progress: {total, done: 0, failed: 0, skipped: 0},
                    options: {files: [], part},
                    error: null,
                    folder: args.folderId,
                })),
        });
        const jobs = await new MailApi(fake.bridge).importFiles('10');
        expect(jobs.map((job) => job.progress.total)).toEqual([256, 256, 88]);
        const sent = fake.calls.filter((call) => call.cmd === 'messages.import_files');
        expect(sent).toHaveLength(1);
        expect(sent[0].args).toEqual({paths: chosen, folderId: '10'});
    });

    it('queues nothing when the user chooses nothing', async () => {
        const fake = fakeBridge({'shell.choose_files': () => []});
        expect(await new MailApi(fake.bridge).importFiles('10')).toEqual([]);
        expect(fake.names()).toEqual(['shell.choose_files']);
    });
});
