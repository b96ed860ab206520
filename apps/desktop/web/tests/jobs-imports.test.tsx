// The Jobs window shows an import of many files, which goes in as several jobs, as one card.
import {afterEach, describe, expect, it} from 'vitest';

import {Root} from '../src/surfaces';
import {fakeBridge} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const scope = (folder: string) => ({
    account_id: '1',
    folder_ids: [folder],
    calendar_ids: [],
    addressbook_ids: [],
    recursive: false,
});

function job(id: number, kind: string, folder: string, createdAt: string, total: number, done: number, state: string) {
    return {
        id: String(id),
        kind,
        source: scope(folder),
        target: scope(folder),
        options: {},
        state,
        created_at: createdAt,
        updated_at: createdAt,
        progress: {total, done, failed: 0, skipped: 0},
        error: null,
    };
}

describe('the Jobs window', () => {
    it("shows one card for an import's jobs and keeps other imports and other jobs apart", async () => {
        // 3,000 files as 12 jobs queued over two seconds: the first eight done, the rest waiting.
        const batches = Array.from({length: 12}, (_, i) => {
            const total = i < 11 ? 256 : 3000 - 11 * 256;
            const at = i < 6 ? '2026-12-29T09:00:00Z' : '2026-12-29T09:00:01Z';
            return job(20 + i, 'ImportFile', '10', at, total, i < 8 ? total : 0, i < 8 ? 'done' : 'queued');
        });
        const jobs = [
            job(5, 'ImportFile', '10', '2026-12-29T07:00:00Z', 40, 40, 'done'),
            job(6, 'CopyMessages', '10', '2026-12-29T08:00:00Z', 3, 3, 'done'),
            ...batches,
            // Another folder at the same moment is another import.
            job(40, 'ImportFile', '11', '2026-12-29T09:00:01Z', 7, 7, 'done'),
        ];
        const {bridge} = fakeBridge({'jobs.list': () => jobs, 'jobs.get': () => null});
        mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
        for (let i = 0; i < 50 && mounted.container.querySelector('.job') === null; i++) await settle();
        const cards = (section: string) =>
            [...mounted!.container.querySelectorAll(`${section} .job`)].map((card) => [
                card.querySelector('.job-title')?.textContent,
                card.querySelector('.job-state')?.textContent,
                card.querySelector('.job-counts')?.textContent,
            ]);
        expect(cards('.jobs-running')).toEqual([['Importing messages', 'Running', '2048 of 3000 done']]);
        expect(cards('.jobs-ended')).toEqual([
            ['Importing messages', 'Done', '40 of 40 done'],
            ['Copying messages', 'Done', '3 of 3 done'],
            ['Importing messages', 'Done', '7 of 7 done'],
        ]);
    });

    it('shows a job that ended with failed items as failed, not done', async () => {
        const failedItems = (failed: number) => ({
            ...job(7, 'MoveEvents', '10', '2026-12-29T08:00:00Z', 2, 2 - failed, 'done'),
            progress: {total: 2, done: 2 - failed, failed, skipped: 0},
        });
        for (const [failed, shown] of [
            [1, 'failed'],
            [2, 'failed'],
            [0, 'done'],
        ] as const) {
            const {bridge} = fakeBridge({'jobs.list': () => [failedItems(failed)], 'jobs.get': () => null});
            mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
            for (let i = 0; i < 50 && mounted.container.querySelector('.job') === null; i++) await settle();
            const card = mounted.container.querySelector<HTMLElement>('.jobs-ended .job');
            expect(card?.dataset.state).toBe(shown);
            expect(card?.querySelector('.job-state')?.textContent).toBe(shown === 'failed' ? 'Failed' : 'Done');
            mounted.unmount();
            mounted = null;
        }
    });
});
