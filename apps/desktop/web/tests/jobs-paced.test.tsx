// The Jobs window says of a job under way on a Gmail account that its requests are paced, with how many of its
// requests wait in the transport's pacing queue (or, where that is not known, how many of the jobs under way touch
// that account); a job of another account, or one that has ended, says nothing of it.
import {afterEach, describe, expect, it} from 'vitest';

import type {AccountRecord} from '../src/accounts/api';
import {Root} from '../src/surfaces';
import {fakeBridge, type Handler} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const account = (id: string, kind: AccountRecord['kind'], name: string): AccountRecord => ({
    id,
    kind,
    display_name: name,
    email: `${name.toLowerCase()}@example.test`,
    colour: '#0078d4',
    order: Number(id),
    sync_window: 'All',
    identities: [],
});

const scope = (accountId: string) => ({
    account_id: accountId,
    folder_ids: [],
    calendar_ids: [],
    addressbook_ids: [],
    recursive: false,
});

const job = (id: number, from: string, to: string, state: string) => ({
    id: String(id),
    kind: 'MoveMessages',
    source: scope(from),
    target: scope(to),
    options: {},
    state,
    created_at: '2027-01-01T09:00:00Z',
    updated_at: '2027-01-01T09:00:00Z',
    progress: {total: 1000, done: state === 'done' ? 1000 : 0, failed: 0, skipped: 0},
    error: null,
});

describe('the Jobs window', () => {
    const jobs = [
        job(1, '2', '2', 'running'),
        job(2, '1', '2', 'queued'),
        job(3, '1', '3', 'running'),
        job(4, '2', '2', 'done'),
    ];
    const cases: [string, Record<string, Handler>, string][] = [
        [
            'without the queue of requests, the jobs in it',
            {},
            'Requests to Home are paced to stay within its quota. Jobs of this account in the queue: 2',
        ],
        [
            "with the transport's queue of requests",
            {'jobs.paced_requests': (args) => (args.accountId === '2' ? 37 : null)},
            'Requests to Home are paced to stay within its quota. Requests waiting in its queue: 37',
        ],
    ];
    it.each(cases)(
        "says which jobs wait on a paced account's queue and how long it is: %s",
        async (_, queues, line) => {
            const {bridge, calls} = fakeBridge({
                'jobs.list': () => jobs,
                'jobs.get': () => null,
                'accounts.list': () => [
                    account('1', 'Imap', 'Work'),
                    account('2', 'Gmail', 'Home'),
                    account('3', 'Ruzuvir', 'Team'),
                ],
                'folders.tree': () => [],
                ...queues,
            });
            mounted = await mount(<Root choice={{view: 'jobs'}} bridge={bridge} />);
            const paced = () =>
                [...mounted!.container.querySelectorAll('.job')].map((card) => [
                    (card as HTMLElement).dataset.jobId,
                    card.querySelector('.job-paced')?.textContent ?? null,
                ]);
            for (let i = 0; i < 50 && !paced().some(([, text]) => text === line); i++) await settle();
            expect(paced()).toEqual([
                ['1', line],
                ['2', line],
                ['3', null],
                ['4', null],
            ]);
            // Only the paced account's queue is read.
            const asked = calls.filter((call) => call.cmd === 'jobs.paced_requests').map((call) => call.args.accountId);
            expect(new Set(asked)).toEqual(new Set(Object.keys(queues).length > 0 ? ['2'] : []));
        },
    );
});
