// Copying or moving an appointment (a series whole) to another calendar, of this account or another one, and the
// progress of the background job that does it.
import {accountName, collectionName, inAccountOrder} from '../accountNames';
import {useCallback, useEffect, useRef, useState} from 'react';
import type {Bridge} from '../bridge';
import type {Account} from '../generated/bindings';
import {kindsWith} from '../accountKinds';
import {t} from '../i18n';
import {Dialog, FormField} from '../ui';
import type {Job, JobProgressEvent} from '../mailTypes';
import {CalendarApi, type CalendarView as CalendarRow, type EventInstance} from './api';

export interface TransferRequest {
    instance: EventInstance;
}

// The kinds of account whose calendars take part in transfers; the back end refuses the others after the choice.
const kTransferKinds = kindsWith('calendarTransfers');

// The accounts, by id, whose calendars can send and receive appointments.
export function transferAccounts(accounts: readonly Account[]): ReadonlySet<string> {
    return new Set(
        accounts
            .filter((account) => kTransferKinds.has(account.kind) && account.capabilities.calendar)
            .map((a) => a.id),
    );
}

// The calendars an appointment can go to: writable ones other than its own, of accounts that take transfers, and
// none when the appointment's own account takes none.
export function transferTargets(
    calendars: readonly CalendarRow[],
    eligible: ReadonlySet<string>,
    instance: EventInstance,
): CalendarRow[] {
    const own = calendars.find((row) => row.calendar.id === instance.event.calendar_id);
    if (own === undefined || !eligible.has(own.calendar.account_id)) return [];
    return calendars.filter(
        (row) =>
            row.calendar.can_write &&
            row.calendar.id !== instance.event.calendar_id &&
            eligible.has(row.calendar.account_id),
    );
}

// The keys that open an element's menu from the keyboard.
export function isMenuKey(event: {key: string; shiftKey: boolean}): boolean {
    return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
}

export function TransferDialog({
    request,
    targets,
    accounts = [],
    onChoose,
}: {
    request: TransferRequest;
    targets: CalendarRow[];
    // The accounts, to name Local Folders' own calendar in the interface language.
    accounts?: readonly Account[];
    onChoose: (choice: {targetCalendarId: string; move: boolean} | null) => void;
}) {
    const [target, setTarget] = useState(targets[0]?.calendar.id ?? '');
    // Calendars of several accounts share names ("Work", "calendar"): each stands under its account's name.
    const groups: {accountId: string; label: string; rows: CalendarRow[]}[] = [];
    const ordered = inAccountOrder(
        targets.map((row) => ({account_id: row.calendar.account_id, row})),
        accounts,
    );
    for (const {account_id: accountId, row} of ordered) {
        const last = groups.at(-1);
        if (last !== undefined && last.accountId === accountId) last.rows.push(row);
        else groups.push({accountId, label: accountName(accounts, accountId), rows: [row]});
    }
    const title = request.instance.event.title || t('(No title)');
    return (
        <Dialog
            className="event-transfer"
            title={t('Copy or move appointment')}
            cancelLabel={t('Cancel')}
            cancelClassName="transfer-cancel"
            onCancel={() => onChoose(null)}
            actions={[
                {
                    label: t('Copy'),
                    className: 'transfer-copy',
                    disabled: target === '',
                    onClick: () => onChoose({targetCalendarId: target, move: false}),
                },
                {
                    label: t('Move'),
                    className: 'transfer-move',
                    disabled: target === '',
                    onClick: () => onChoose({targetCalendarId: target, move: true}),
                },
            ]}
        >
            <p>
                {t(
                    'Copy or move “{0}” to another calendar. A recurring appointment goes with its whole series.',
                    title,
                )}
            </p>
            <FormField label={t('Calendar')}>
                <select
                    className="transfer-target"
                    value={target}
                    data-autofocus
                    onChange={(e) => setTarget(e.target.value)}
                >
                    {groups.map(({accountId, label, rows}) => {
                        const options = rows.map((row) => (
                            <option key={row.calendar.id} value={row.calendar.id}>
                                {collectionName(row.calendar, accounts)}
                            </option>
                        ));
                        return label === '' ? (
                            options
                        ) : (
                            <optgroup key={accountId} label={label}>
                                {options}
                            </optgroup>
                        );
                    })}
                </select>
            </FormField>
        </Dialog>
    );
}

type Progress = JobProgressEvent['progress'];

interface Seen {
    state: string;
    progress: Progress;
}

interface Shown {
    jobId: string;
    move: boolean;
    seen: Seen;
}

const kEnded = new Set(['done', 'failed', 'cancelled']);
const ended = (seen: Seen) => kEnded.has(seen.state.toLowerCase());

// Of two reports of one job that may arrive in either order, the later one: an ended job stays ended, and counts
// only grow.
function later(a: Seen, b: Seen): Seen {
    if (ended(a)) return a;
    if (ended(b)) return b;
    const settled = (seen: Seen) => seen.progress.done + seen.progress.failed + seen.progress.skipped;
    return settled(b) >= settled(a) ? b : a;
}

// The latest transfer job's progress as one line, until the user starts another. The job's reports are listened to
// before the job is asked for, since its worker may finish before the answer reaches the page, and the job is read
// once more after the answer: the line never waits for a report that already went by.
export function useTransferProgress(bridge: Bridge, canReadJob: boolean) {
    const [shown, setShown] = useState<Shown | null>(null);
    // Reports that came while a request was on its way, by job; and the job the line follows.
    const early = useRef(new Map<string, Seen>());
    const asking = useRef(0);
    const following = useRef<string | null>(null);
    const report = useCallback((jobId: string, seen: Seen) => {
        if (jobId === following.current) {
            setShown((now) => (now !== null && now.jobId === jobId ? {...now, seen: later(now.seen, seen)} : now));
        } else if (asking.current > 0) {
            const before = early.current.get(jobId);
            early.current.set(jobId, before === undefined ? seen : later(before, seen));
        }
    }, []);
    useEffect(
        () =>
            bridge.listen<JobProgressEvent>('job:progress', (event) =>
                report(event.job_id, {state: event.state, progress: event.progress}),
            ),
        [bridge, report],
    );
    // Queues the job through `queue` and follows it; a refusal rejects as `queue` does.
    const follow = async (move: boolean, queue: () => Promise<Job>): Promise<void> => {
        asking.current += 1;
        let job: Job;
        try {
            job = await queue();
        } finally {
            asking.current -= 1;
        }
        const first: Seen = {state: job.state, progress: job.progress};
        const before = early.current.get(job.id);
        early.current.clear();
        following.current = job.id;
        setShown({jobId: job.id, move, seen: before === undefined ? first : later(first, before)});
        if (canReadJob) {
            new CalendarApi(bridge).job(job.id).then(
                (detail) => report(job.id, {state: detail.job.state, progress: detail.job.progress}),
                () => undefined,
            );
        }
    };
    const line =
        shown === null
            ? null
            : ended(shown.seen)
              ? endedText(shown, shown.seen.state.toLowerCase())
              : t(
                    shown.move ? 'Moving appointments: {0} of {1}…' : 'Copying appointments: {0} of {1}…',
                    shown.seen.progress.done,
                    shown.seen.progress.total,
                );
    // A transfer that ended with failed items: its job's items and their reasons are in the Jobs window.
    const failed =
        shown !== null &&
        ended(shown.seen) &&
        (shown.seen.progress.failed > 0 || shown.seen.state.toLowerCase() === 'failed');
    return {line, follow, failed};
}

function endedText(job: Shown, state: string): string {
    const {done, total, failed} = job.seen.progress;
    if (state === 'cancelled')
        return t('The transfer was cancelled. {0} of {1} appointments were transferred.', done, total);
    if (failed > 0 || state === 'failed')
        return t(
            '{0} of {1} appointments were transferred; {2} failed. The originals were kept; see the job details.',
            done,
            total,
            failed,
        );
    // One appointment is what the calendar transfers from its menu and its editor.
    if (done === 1) return job.move ? t('Moved the appointment.') : t('Copied the appointment.');
    return t(job.move ? 'Moved {0} appointments.' : 'Copied {0} appointments.', done);
}
