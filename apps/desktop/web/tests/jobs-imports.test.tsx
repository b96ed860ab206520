// The Jobs window shows an import of many files, which goes in as several jobs, as one card.
import {act} from 'react';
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

function job(
    id: number,
    kind: string,
    folder: string,
    createdAt: string,
    total: number,
    done: number,
    state: string,
    options: object = {},
) {
    return {
        id: String(id),
        kind,
        source: scope(folder),
        target: scope(folder),
        options,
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
        expect(cards('.jobs-running')).toEqual([['Importing messages', 'Running', '2,048 of 3,000 done']]);
        expect(cards('.jobs-ended')).toEqual([
            ['Importing messages', 'Done', '40 of 40 done'],
            ['Copying messages', 'Done', '3 of 3 done'],
            ['Importing messages', 'Done', '7 of 7 done'],
        ]);
    });

    it('shows each pick as one card of its whole total, two picks into one folder at the same moment apart', async () => {
        // Each pick's jobs were stored together, their ids following each other, each naming its part of the pick;
        // the jobs of the second pick run first, and the first pick's last job has not started.
        const at = '2026-12-29T09:00:00Z';
        const pick = (first: number, totals: number[], done: (part: number) => boolean) =>
            totals.map((total, part) =>
                job(
                    first + part,
                    'ImportFile',
                    '10',
                    at,
                    total,
                    done(part) ? total : 0,
                    done(part) ? 'done' : 'queued',
                    {
                        files: [],
                        part,
                    },
                ),
            );
        const jobs = [...pick(30, [256, 256, 88], (part) => part < 2), ...pick(33, [256, 44], () => true)];
        const {bridge} = fakeBridge({'jobs.list': () => jobs, 'jobs.get': () => null});
        mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
        for (let i = 0; i < 50 && mounted.container.querySelector('.job') === null; i++) await settle();
        const counts = (section: string) =>
            [...mounted!.container.querySelectorAll(`${section} .job .job-counts`)].map((card) => card.textContent);
        expect(counts('.jobs-running')).toEqual(['512 of 600 done']);
        expect(counts('.jobs-ended')).toEqual(['300 of 300 done']);
    });

    it('shows a large export as one card of its whole total, and exports of an earlier version apart', async () => {
        const at = '2026-12-29T09:00:00Z';
        const jobs = [
            ...[256, 256, 88].map((total, part) =>
                job(50 + part, 'ExportFile', '10', at, total, part < 2 ? total : 0, part < 2 ? 'done' : 'queued', {
                    completed: 0,
                    dir: '/home/ann/export',
                    ids: [],
                    part,
                }),
            ),
            // Without a place: one export each, as an earlier version queued them.
            job(60, 'ExportFile', '10', at, 3, 3, 'done', {completed: 3, dir: '/home/ann/export', ids: []}),
            job(61, 'ExportFile', '10', at, 2, 2, 'done', {completed: 2, dir: '/home/ann/export', ids: []}),
        ];
        const {bridge} = fakeBridge({'jobs.list': () => jobs, 'jobs.get': () => null});
        mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
        for (let i = 0; i < 50 && mounted.container.querySelector('.job') === null; i++) await settle();
        const counts = (section: string) =>
            [...mounted!.container.querySelectorAll(`${section} .job .job-counts`)].map((card) => card.textContent);
        expect(counts('.jobs-running')).toEqual(['512 of 600 done']);
        expect(counts('.jobs-ended')).toEqual(['3 of 3 done', '2 of 2 done']);
    });

    it('shows a large move or copy as one card of its whole total, and single moves apart', async () => {
        const at = '2026-12-29T09:00:00Z';
        const plan = (part?: number) => ({
            version: 1,
            target: {account_id: '3', remote_id: 'Trash'},
            sources: [],
            part,
        });
        const jobs = [
            // A deletion of 1,000 into Trash, stored as four moves, and a copy of 300 as two copies.
            ...[256, 256, 256, 232].map((total, part) =>
                job(
                    70 + part,
                    'MoveMessages',
                    '10',
                    at,
                    total,
                    part === 0 ? total : 0,
                    part === 0 ? 'done' : 'queued',
                    plan(part),
                ),
            ),
            ...[256, 44].map((total, part) => job(80 + part, 'CopyMessages', '10', at, total, 0, 'queued', plan(part))),
            // Moves of a message each, made on their own: apart.
            job(90, 'MoveMessages', '10', at, 1, 1, 'done', plan()),
            job(91, 'MoveMessages', '10', at, 1, 1, 'done', plan()),
        ];
        const {bridge} = fakeBridge({'jobs.list': () => jobs, 'jobs.get': () => null});
        mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
        for (let i = 0; i < 50 && mounted.container.querySelector('.job') === null; i++) await settle();
        const counts = (section: string) =>
            [...mounted!.container.querySelectorAll(`${section} .job .job-counts`)].map((card) => card.textContent);
        expect(counts('.jobs-running')).toEqual(['256 of 1,000 done', '0 of 300 done']);
        expect(counts('.jobs-ended')).toEqual(['1 of 1 done', '1 of 1 done']);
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

    it("names a failed item by its appointment's title or its message's subject, as queued when its record is gone, an empty one as the list does, by number when neither is known", async () => {
        const failed = {
            ...job(8, 'MoveEvents', '10', '2026-12-29T08:00:00Z', 7, 0, 'done'),
            progress: {total: 7, done: 0, failed: 7, skipped: 0},
        };
        const item = (seq: number, kind: string, localId: string, title?: string) => ({
            job_id: '8',
            seq,
            kind,
            local_id: localId,
            fingerprint: null,
            state: 'Failed',
            target_remote_id: null,
            attempts: 1,
            last_error: 'Refused',
            ...(title === undefined ? {} : {title}),
        });
        const {bridge} = fakeBridge({
            'jobs.list': () => [failed],
            'jobs.get': () => ({
                job: failed,
                items_failed: [
                    item(0, 'Event', '31'),
                    item(1, 'Message', '32'),
                    item(2, 'Event', '33'),
                    item(3, 'Message', '34', 'Minutes of Tuesday'),
                    // Read, with no subject or title of their own.
                    item(4, 'Message', '35'),
                    item(5, 'Event', '36'),
                    // Gone, and queued with a title: named by it.
                    item(6, 'Event', '37', 'Board meeting'),
                ],
                items_skipped: [],
            }),
            'events.get': ({id}) => {
                if (id !== '31' && id !== '36') throw new Error('Item not found');
                return {event: {id, title: id === '31' ? 'Dentist' : ''}, revision: 'r'};
            },
            // The fourth item's row is gone (its server renumbered the folder): only the job names it.
            'messages.get': ({id}) => {
                if (id !== '32' && id !== '35') throw new Error('Item not found');
                return {headers: {subject: id === '32' ? 'Quarterly figures' : ''}};
            },
        });
        mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
        for (let i = 0; i < 50 && mounted.container.querySelector('.job') === null; i++) await settle();
        await act(async () => mounted!.container.querySelector<HTMLElement>('.job-details-toggle')!.click());
        for (let i = 0; i < 20; i++) await settle();
        expect([...mounted.container.querySelectorAll('.job-item-name')].map((name) => name.textContent)).toEqual([
            'Dentist',
            'Quarterly figures',
            'Appointment 3',
            'Minutes of Tuesday',
            '(No subject)',
            '(No title)',
            'Board meeting',
        ]);
    });

    it('lists each file of a failed import by its name with its reason, and the bar shows the failed part', async () => {
        const paths = ['/home/u/mail/a.eml', '/home/u/mail/notes.eml', '/home/u/mail/c.eml', '/home/u/gone.eml'];
        const failed = {
            ...job(9, 'ImportFile', '10', '2026-12-29T08:00:00Z', 4, 2, 'done'),
            options: {files: paths.map((path, i) => ({path, done: i % 2 === 0, error: null, blob: null}))},
            progress: {total: 4, done: 2, failed: 2, skipped: 0},
            error: 'This file is not an email message',
        };
        const item = (seq: number, reason: string) => ({
            job_id: '9',
            seq,
            kind: 'Message',
            local_id: '0',
            fingerprint: null,
            state: {Failed: reason},
            target_remote_id: null,
            attempts: 1,
            last_error: reason,
        });
        const read: string[] = [];
        const {bridge} = fakeBridge({
            'jobs.list': () => [failed],
            'jobs.get': () => ({
                job: failed,
                items_failed: [item(1, 'This file is not an email message'), item(3, 'Selected file is unavailable')],
                items_skipped: [],
            }),
            'messages.get': ({id}) => {
                read.push(String(id));
                throw new Error('Item not found');
            },
        });
        mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
        for (let i = 0; i < 50 && mounted.container.querySelector('.job') === null; i++) await settle();
        const card = mounted.container.querySelector<HTMLElement>('.job')!;
        expect(card.dataset.state).toBe('failed');
        // Half done in the accent, half failed after it, in the failure's colour: not a full bar of progress.
        expect(card.querySelector<HTMLElement>('.ui-progress-fill')?.style.width).toBe('50%');
        const lost = card.querySelector<HTMLElement>('.ui-progress-failed');
        expect([lost?.style.left, lost?.style.width]).toEqual(['50%', '50%']);
        expect(card.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('4');
        await act(async () => card.querySelector<HTMLElement>('.job-details-toggle')!.click());
        for (let i = 0; i < 20; i++) await settle();
        const listed = [...card.querySelectorAll('.job-failed-items .job-item')].map((entry) => [
            entry.querySelector('.job-item-name')?.textContent,
            entry.querySelector('.job-item-reason')?.textContent,
        ]);
        expect(listed).toEqual([
            ['notes.eml', 'This file is not an email message'],
            ['gone.eml', 'Selected file is unavailable'],
        ]);
        expect(read).toEqual([]);
    });
});
