import {describe, expect, it} from 'vitest';

import {importMessageFiles, kImportBatch} from '../src/mail/actions';
import {listKeyAction, selectionAfterRemoval} from '../src/mail/keys';
import {changeConcernsFolder, MessageListModel} from '../src/mail/listModel';
import {kOverscanRows, kUnmeasuredBoxHeight, rowWindow, scrollToShow, type RowWindow} from '../src/mail/listWindow';
import {buildQuery, kDefaultSort, kNoFilters, listPreferences, parseSort, type ListView} from '../src/mail/query';
import {deferred, fakeBridge, Refusal, row} from './fakeBridge';

const inbox: ListView = {
    folderId: '10',
    sort: kDefaultSort,
    filters: kNoFilters,
    search: '',
};

// Pages of `size` rows over ids 1..total, the cursor being the index of the next row.
function pagedFolder(total: number) {
    return (args: Record<string, unknown>) => {
        const query = args.query as {limit: number};
        const start = args.cursor === null ? 0 : Number(args.cursor);
        const end = Math.min(total, start + query.limit);
        const rows = [];
        for (let i = start; i < end; i++) rows.push(row(String(i + 1)));
        return {rows, next_cursor: end < total ? String(end) : null};
    };
}

describe('message list paging', () => {
    it('reads the first page, then each next page with the cursor the last one gave, until none is left', async () => {
        const fake = fakeBridge({'messages.page': pagedFolder(5)});
        const model = new MessageListModel(fake.bridge, 2);
        await model.show(inbox);
        expect(model.snapshot().rows.map((r) => r.id)).toEqual(['1', '2']);
        expect(model.snapshot().more).toBe(true);
        await model.loadMore();
        await model.loadMore();
        expect(model.snapshot().rows.map((r) => r.id)).toEqual(['1', '2', '3', '4', '5']);
        expect(model.snapshot().more).toBe(false);
        await model.loadMore(); // nothing left: no call
        expect(fake.calls.map((call) => call.args.cursor)).toEqual([null, '2', '4']);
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
            limit: 2,
        });
    });

    it('asks for one next page at a time, and shows a row that slid into the next page once', async () => {
        const hold = deferred<unknown>();
        let call = 0;
        const fake = fakeBridge({
            'messages.page': () => {
                call++;
                if (call === 1) return {rows: [row('1'), row('2')], next_cursor: 'c1'};
                return hold.promise;
            },
        });
        const model = new MessageListModel(fake.bridge, 2);
        await model.show(inbox);
        const first = model.loadMore();
        const second = model.loadMore();
        hold.resolve({rows: [row('2'), row('3')], next_cursor: null});
        await Promise.all([first, second]);
        expect(fake.names()).toEqual(['messages.page', 'messages.page']);
        expect(model.snapshot().rows.map((r) => r.id)).toEqual(['1', '2', '3']);
    });

    it('drops the answer of a view the user has left', async () => {
        const slow = deferred<unknown>();
        const fake = fakeBridge({
            'messages.page': (args) =>
                (args.query as {folder_id: string}).folder_id === '10'
                    ? slow.promise
                    : {rows: [row('7')], next_cursor: null},
        });
        const model = new MessageListModel(fake.bridge);
        const leaving = model.show(inbox);
        await model.show({...inbox, folderId: '11'});
        slow.resolve({rows: [row('1')], next_cursor: null});
        await leaving;
        expect(model.snapshot().rows.map((r) => r.id)).toEqual(['7']);
        expect(model.snapshot().view?.folderId).toBe('11');
    });

    it('reloads the whole loaded stretch on a change, in store pages, without losing the place', async () => {
        const fake = fakeBridge({'messages.page': pagedFolder(10000)});
        const model = new MessageListModel(fake.bridge, 300);
        await model.show(inbox);
        await model.loadMore();
        await model.loadMore();
        expect(model.snapshot().rows).toHaveLength(900);
        const before = fake.calls.length;
        await model.refresh();
        const reads = fake.calls.slice(before);
        expect(reads.map((call) => call.args.cursor)).toEqual([null, '500']);
        expect(reads.map((call) => (call.args.query as {limit: number}).limit)).toEqual([500, 400]);
        expect(model.snapshot().rows.map((r) => r.id)).toEqual(Array.from({length: 900}, (_, i) => String(i + 1)));
        expect(model.snapshot().more).toBe(true);
        // The next page follows on from where the reloaded stretch ends.
        await model.loadMore();
        expect(fake.calls.at(-1)!.args.cursor).toBe('900');
        expect(model.snapshot().rows).toHaveLength(1200);
    });

    it('shows a refusal as the list error and keeps the rows it had', async () => {
        let refuse = false;
        const fake = fakeBridge({
            'messages.page': () => {
                if (refuse) throw new Refusal('Protocol', 'Invalid page cursor');
                return {rows: [row('1')], next_cursor: 'x'};
            },
        });
        const model = new MessageListModel(fake.bridge);
        await model.show(inbox);
        refuse = true;
        await model.loadMore();
        expect(model.snapshot()).toMatchObject({error: 'Invalid page cursor', loading: false});
        expect(model.snapshot().rows).toHaveLength(1);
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

describe('the window of rows in the document', () => {
    it('keeps the visible rows and a margin on either side, never past the ends', () => {
        const cases: Array<[number, number, number, number, RowWindow]> = [
            // rows, row height, scroll top, box height, window
            [0, 50, 0, 500, {first: 0, end: 0}],
            [5, 50, 0, 500, {first: 0, end: 5}],
            [1000, 50, 0, 500, {first: 0, end: 10 + kOverscanRows}],
            [1000, 50, 25_000, 500, {first: 500 - kOverscanRows, end: 510 + kOverscanRows}],
            [1000, 50, 25_010, 500, {first: 500 - kOverscanRows, end: 511 + kOverscanRows}],
            [1000, 50, 49_900, 500, {first: 998 - kOverscanRows, end: 1000}],
            [1000, 50, 99_999, 500, {first: 999 - kOverscanRows, end: 1000}],
            [1000, 50, -40, 500, {first: 0, end: 10 + kOverscanRows}],
        ];
        for (const [count, height, top, box, expected] of cases) {
            expect(rowWindow(count, height, top, box), `${count} ${top} ${box}`).toEqual(expected);
        }
    });

    it('lays out a screenful before the box has been measured', () => {
        expect(rowWindow(1000, 50, 0, 0).end).toBe(Math.ceil(kUnmeasuredBoxHeight / 50) + kOverscanRows);
    });

    it('scrolls only as far as needed to show a row whole', () => {
        expect(scrollToShow(3, 50, 0, 500)).toBe(0);
        expect(scrollToShow(10, 50, 0, 500)).toBe(50);
        expect(scrollToShow(2, 50, 200, 500)).toBe(100);
        expect(scrollToShow(2, 50, 100, 0)).toBe(100);
    });
});

describe('importing message files', () => {
    it('imports a choice of more files than one job takes as several jobs, in order', async () => {
        const chosen = Array.from({length: 2 * kImportBatch + 88}, (_, i) => `/mail/${i}.eml`);
        let next = 0;
        const fake = fakeBridge({
            'shell.choose_files': () => chosen,
            'messages.import_files': (args) => ({
                id: String(++next),
                kind: 'ImportFile',
                state: 'Queued',
                progress: {total: (args.paths as string[]).length, done: 0, failed: 0, skipped: 0},
                error: null,
            }),
        });
        const jobs = await importMessageFiles(fake.bridge, '10');
        expect(jobs.map((job) => job.progress.total)).toEqual([kImportBatch, kImportBatch, 88]);
        const batches = fake.calls.filter((call) => call.cmd === 'messages.import_files');
        expect(batches.flatMap((call) => call.args.paths as string[])).toEqual(chosen);
        expect(batches.every((call) => call.args.folderId === '10')).toBe(true);
    });

    it('queues nothing when the user chooses nothing', async () => {
        const fake = fakeBridge({'shell.choose_files': () => []});
        expect(await importMessageFiles(fake.bridge, '10')).toEqual([]);
        expect(fake.names()).toEqual(['shell.choose_files']);
    });
});
