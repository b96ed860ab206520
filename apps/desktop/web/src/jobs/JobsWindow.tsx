// The Jobs window: the background jobs (transfers, imports, exports, saves to the drive) with their progress, the
// controls each job takes, and the failed and skipped items with the program's reason for each.
import {accountDisplayName} from '../accountNames';
import {useBridge, withBridge} from '../bridgeContext';
import {useCallback, useEffect, useRef, useState} from 'react';
import type {Bridge, StoreChanged} from '../bridge';
import {JobsApi, type JobControl} from './api';
import {folderLabel, loadAccountTrees, type AccountTree, type FolderNode} from '../folders';
import type {JobProgressEvent, Scope} from '../generated/bindings';
import {t, translator} from '../i18n';
import {fullDate} from '../format';
import {useServed, type Served} from '../served';
import {Button, EmptyState, HeaderBar, ProgressBar} from '../ui';
import {JobsIcon} from '../ui/icons';
import {
    groupImports,
    hasDetails,
    importedFileName,
    isFinished,
    itemReason,
    jobControls,
    jobState,
    jobKindLabel,
    kJobStateLabels,
    shownJobState,
    withProgress,
    type Job,
    type JobDetail,
    type JobItem,
    type JobGroup,
} from './jobs';
import './jobs.css';

const kJobCommands = [
    'jobs.list',
    'jobs.get',
    'jobs.pause',
    'jobs.resume',
    'jobs.cancel',
    'jobs.retry_failed',
    'jobs.paced_requests',
] as const;
// The most items of one list the details show.
const kShownItems = 100;
const kPollMs = 2000;

interface Names {
    accounts: Map<string, string>;
    folders: Map<string, string>;
    calendars: Map<string, string>;
    // The accounts whose server's requests go out paced to stay within its quota (Gmail's).
    paced: Set<string>;
}

function namesOf(trees: AccountTree[] | null, calendars: Map<string, string>): Names {
    const accounts = new Map<string, string>();
    const folders = new Map<string, string>();
    const paced = new Set<string>();
    const walk = (nodes: FolderNode[]) => {
        for (const node of nodes) {
            folders.set(node.folder.id, folderLabel(node.folder));
            walk(node.children);
        }
    };
    for (const tree of trees ?? []) {
        accounts.set(tree.account.id, accountDisplayName(tree.account));
        if (tree.account.kind === 'Gmail') paced.add(tree.account.id);
        walk(tree.roots);
    }
    return {accounts, folders, calendars, paced};
}

// "Account › Folder" for a scope of one folder or calendar, the account alone otherwise.
export function scopeText(scope: Scope, names: Names): string {
    const account = names.accounts.get(scope.account_id) ?? '';
    const places = [
        ...scope.folder_ids.map((id) => names.folders.get(id)),
        ...scope.calendar_ids.map((id) => names.calendars.get(id)),
    ].filter((name): name is string => name !== undefined);
    if (places.length === 1) return account === '' ? places[0] : `${account} › ${places[0]}`;
    return account;
}

// The paced account of a job under way, if it has one.
function pacedAccount(job: Job, names: Names): string | undefined {
    if (isFinished(jobState(job.state))) return undefined;
    return [job.source.account_id, job.target.account_id].find((id) => names.paced.has(id));
}

interface PacedQueue {
    account: string;
    // The jobs under way that touch the account, this one included.
    queued: number;
    // The account's requests waiting in its transport's pacing queue, where it is known.
    waiting: number | null;
}

// For a job under way on an account whose requests are paced: that account, how many of the jobs under way touch
// it, and how many of its requests wait in its pacing queue (`waiting`, by account id). Null for any other job.
export function pacedQueue(
    job: Job,
    jobs: readonly Job[],
    names: Names,
    waiting: ReadonlyMap<string, number> = new Map(),
): PacedQueue | null {
    const account = pacedAccount(job, names);
    if (account === undefined) return null;
    const queued = jobs.filter(
        (other) =>
            !isFinished(jobState(other.state)) &&
            (other.source.account_id === account || other.target.account_id === account),
    ).length;
    return {account: names.accounts.get(account) ?? '', queued, waiting: waiting.get(account) ?? null};
}

// The titles of the listed items: an appointment's title, a message's subject (empty where it has none), read once
// per item shown; an item whose record cannot be read (gone since, or not served) has none here.
function useItemTitles(bridge: Bridge, detail: JobDetail | null): ReadonlyMap<string, string> {
    const [titles, setTitles] = useState<ReadonlyMap<string, string>>(new Map());
    useEffect(() => {
        if (detail === null) return;
        let live = true;
        // An import's items are files, named by the job's own list; no stored record names them.
        if (detail.job.kind === 'ImportFile') return;
        const items = [...detail.items_failed.slice(0, kShownItems), ...detail.items_skipped.slice(0, kShownItems)];
        void Promise.all(
            items.map((item) =>
                new JobsApi(bridge).itemTitle(item).then(
                    (title) => [`${item.kind}/${item.local_id}`, title] as const,
                    () => null,
                ),
            ),
        ).then((read) => {
            if (live)
                setTitles(
                    new Map(
                        read.filter(
                            (entry): entry is NonNullable<typeof entry> =>
                                entry !== null && typeof entry[1] === 'string',
                        ),
                    ),
                );
        });
        return () => {
            live = false;
        };
    }, [bridge, detail]);
    return titles;
}

// What an item is called in the job's details: an imported file by its name; a message by its subject and an
// appointment by its title, as its record holds them now or else as the job was queued with them, one whose
// subject or title is empty as the message list and the calendar call it; by its number only where nothing names
// it (its record gone, and the job queued with no name for it).
function itemName(detail: JobDetail, item: JobItem, titles: ReadonlyMap<string, string>): string {
    const file = importedFileName(detail.job, item.seq);
    if (file !== null) return file;
    const read = titles.get(`${item.kind}/${item.local_id}`);
    if (read !== undefined && read.trim() !== '') return read;
    if (item.title !== undefined && item.title.trim() !== '') return item.title;
    if (read !== undefined) return item.kind === 'Event' ? t('(No title)') : t('(No subject)');
    return t(item.kind === 'Event' ? 'Appointment {0}' : 'Message {0}', item.seq + 1);
}

function JobDetails({job}: {job: Job}) {
    const bridge = useBridge();
    const [detail, setDetail] = useState<JobDetail | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const titles = useItemTitles(bridge, detail);
    // Read again whenever the job's counts change.
    const key = `${job.state}/${job.progress.done}/${job.progress.failed}/${job.progress.skipped}`;
    useEffect(() => {
        let live = true;
        new JobsApi(bridge).get(job.id).then(
            (read) => live && setDetail(read),
            (error: unknown) => live && setFailure(translator.error(error)),
        );
        return () => {
            live = false;
        };
    }, [bridge, job.id, key]);
    if (failure !== null)
        return (
            <p role="alert" className="job-failure">
                {failure}
            </p>
        );
    if (detail === null) return <p className="job-loading">{t('Loading…')}</p>;
    const lists = [
        ['job-failed-items', t('Failed items'), detail.items_failed],
        ['job-skipped-items', t('Skipped items'), detail.items_skipped],
    ] as const;
    return (
        <div className="job-details">
            {lists.map(([className, title, items]) =>
                items.length === 0 ? null : (
                    <section key={className} className={className}>
                        <h3>{title}</h3>
                        <ul>
                            {items.slice(0, kShownItems).map((item) => (
                                <li key={item.seq} className="job-item" data-local-id={item.local_id}>
                                    <span className="job-item-name">{itemName(detail, item, titles)}</span>
                                    <span className="job-item-reason">
                                        {translator.backEnd(itemReason(item) ?? '', item.reason_text, item.reason_args)}
                                    </span>
                                </li>
                            ))}
                        </ul>
                        {items.length > kShownItems && <p>{t('And {0} more.', items.length - kShownItems)}</p>}
                    </section>
                ),
            )}
            {detail.items_failed.length === 0 && detail.items_skipped.length === 0 && detail.job.error === null && (
                <p>{t('No item of this job failed.')}</p>
            )}
        </div>
    );
}

function JobRow({
    job,
    members,
    names,
    served,
    onChanged,
    paced,
}: {
    job: Job;
    // The jobs the row stands for: the one job, or the jobs of one import.
    members: Job[];
    names: Names;
    served: Served;
    onChanged: () => void;
    paced: PacedQueue | null;
}) {
    const bridge = useBridge();
    const [open, setOpen] = useState(false);
    const [busy, setBusy] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const state = shownJobState(job);
    const controls = jobControls(job);
    const {total, done, failed, skipped} = job.progress;
    const run = (command: JobControl) => {
        setBusy(true);
        setFailure(null);
        new JobsApi(bridge)
            .control(command, job.id)
            .then(onChanged, (error: unknown) => setFailure(translator.error(error)))
            .finally(() => setBusy(false));
    };
    const source = scopeText(job.source, names);
    const target = scopeText(job.target, names);
    const where =
        job.kind === 'ImportFile'
            ? target
            : job.kind === 'ExportFile'
              ? source
              : source !== '' && target !== ''
                ? t('From {0} to {1}', source, target)
                : source || target;
    const button = (shown: boolean, command: JobControl, label: string, className: string) =>
        shown &&
        served.has(command) && (
            <Button
                className={className}
                kind={command === 'jobs.cancel' ? 'destructive' : 'normal'}
                disabled={busy}
                onClick={() => run(command)}
            >
                {label}
            </Button>
        );
    return (
        <li className="job" data-job-id={job.id} data-state={state}>
            <div className="job-heading">
                <span className="job-title">{jobKindLabel(job.kind)}</span>
                <span className="job-state">{kJobStateLabels[state]()}</span>
                <time className="job-time" dateTime={job.created_at}>
                    {fullDate(job.created_at)}
                </time>
            </div>
            {where !== '' && <p className="job-where">{where}</p>}
            <ProgressBar
                className="job-progress"
                max={total}
                value={total > 0 ? done + skipped : undefined}
                failed={failed}
                label={t('Progress')}
            />
            <p className="job-counts">
                {t('{0} of {1} done', done, total)}
                {failed > 0 && ` · ${t('{0} failed', failed)}`}
                {skipped > 0 && ` · ${t('{0} skipped', skipped)}`}
            </p>
            {paced !== null && (
                <p className="job-paced">
                    {paced.waiting !== null
                        ? t(
                              'Requests to {0} are paced to stay within its quota. Requests waiting in its queue: {1}',
                              paced.account,
                              paced.waiting,
                          )
                        : t(
                              'Requests to {0} are paced to stay within its quota. Jobs of this account in the queue: {1}',
                              paced.account,
                              paced.queued,
                          )}
                </p>
            )}
            {job.error !== null && (
                <p className="job-error">{translator.backEnd(job.error, job.error_text, job.error_args)}</p>
            )}
            <div className="job-actions">
                {button(controls.pause, 'jobs.pause', t('Pause'), 'job-pause')}
                {button(controls.resume, 'jobs.resume', t('Resume'), 'job-resume')}
                {button(controls.retry, 'jobs.retry_failed', t('Retry failed items'), 'job-retry')}
                {button(controls.cancel, 'jobs.cancel', t('Cancel'), 'job-cancel')}
                {hasDetails(job) && served.has('jobs.get') && (
                    <Button
                        kind="flat"
                        className="job-details-toggle"
                        aria-expanded={open}
                        onClick={() => setOpen(!open)}
                    >
                        {t(open ? 'Hide details' : 'Details')}
                    </Button>
                )}
            </div>
            {failure !== null && (
                <p role="alert" className="job-failure">
                    {failure}
                </p>
            )}
            {open && members.filter(hasDetails).map((member) => <JobDetails key={member.id} job={member} />)}
        </li>
    );
}

function JobsWindowView({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, kJobCommands);
    const [jobs, setJobs] = useState<Job[] | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [names, setNames] = useState<Names>(() => namesOf(null, new Map()));
    const jobsNow = useRef<Job[] | null>(null);
    jobsNow.current = jobs;
    const listing = served.has('jobs.list');

    const reload = useCallback(() => {
        new JobsApi(bridge).list().then(
            (list) => {
                setJobs(list);
                setFailure(null);
            },
            (error: unknown) => setFailure(translator.error(error)),
        );
    }, [bridge]);

    useEffect(() => {
        if (!listing) return;
        reload();
        // Progress is shown as it comes; a new job or another state is read again whole, with its error.
        const stopProgress = bridge.listen<JobProgressEvent>('job:progress', (event) => {
            const known = jobsNow.current?.find((job) => job.id === event.job_id);
            const next = jobsNow.current && withProgress(jobsNow.current, event.job_id, event.state, event.progress);
            if (next === null || known === undefined || jobState(known.state) !== jobState(event.state)) reload();
            else setJobs(next);
        });
        window.addEventListener('focus', reload);
        return () => {
            stopProgress();
            window.removeEventListener('focus', reload);
        };
    }, [bridge, listing, reload]);

    // The places jobs name, kept current as accounts and folders change.
    useEffect(() => {
        let live = true;
        const read = async () => {
            const trees = await loadAccountTrees(bridge).catch(() => null);
            const calendarNames = await new JobsApi(bridge).calendarNames();
            if (live) setNames(namesOf(trees, calendarNames));
        };
        void read();
        const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'accounts' || change.scope === 'folders') void read();
        });
        return () => {
            live = false;
            stop();
        };
    }, [bridge]);

    // Not every change of a job comes as an event (a pause for a reason, an error): while one is under way, the
    // list is read again every few seconds.
    const underWay = (jobs ?? []).some((job) => !isFinished(jobState(job.state)));
    useEffect(() => {
        if (!underWay || !listing) return;
        const timer = window.setInterval(reload, kPollMs);
        return () => window.clearInterval(timer);
    }, [underWay, listing, reload]);

    // The length of each paced account's queue of requests, read every few seconds while a job of it is under way.
    const [waiting, setWaiting] = useState<ReadonlyMap<string, number>>(new Map());
    const pacedUnderWay = [
        ...new Set((jobs ?? []).map((job) => pacedAccount(job, names)).filter((id) => id !== undefined)),
    ]
        .sort()
        .join(' ');
    const readsQueues = served.has('jobs.paced_requests');
    useEffect(() => {
        if (pacedUnderWay === '' || !readsQueues) return;
        let live = true;
        const read = () => {
            const api = new JobsApi(bridge);
            const accounts = pacedUnderWay.split(' ');
            void Promise.all(accounts.map((id) => api.pacedRequests(id).catch(() => null))).then((counts) => {
                if (!live) return;
                const next = new Map<string, number>();
                accounts.forEach((id, at) => {
                    const count = counts[at];
                    if (typeof count === 'number') next.set(id, count);
                });
                setWaiting(next);
            });
        };
        read();
        const timer = window.setInterval(read, kPollMs);
        return () => {
            live = false;
            window.clearInterval(timer);
        };
    }, [bridge, pacedUnderWay, readsQueues]);

    const groups = groupImports(jobs ?? []);
    const running = groups.filter(({job}) => !isFinished(jobState(job.state)));
    const ended = groups.filter(({job}) => isFinished(jobState(job.state)));
    const list = (shown: JobGroup[]) => (
        <ul className="jobs-list">
            {shown.map(({job, members}) => (
                <JobRow
                    key={job.id}
                    job={job}
                    members={members}
                    names={names}
                    served={served}
                    onChanged={reload}
                    paced={pacedQueue(job, jobs ?? [], names, waiting)}
                />
            ))}
        </ul>
    );
    return (
        <main className="window-frame jobs-window" data-view="jobs">
            <HeaderBar className="window-headerbar" title={<h1 className="window-title">{t('Jobs')}</h1>} />
            <div className="jobs-body">
                {failure !== null && (
                    <p role="alert" className="pane-failure">
                        {failure}
                    </p>
                )}
                {jobs !== null && jobs.length === 0 && (
                    <EmptyState
                        className="jobs-empty"
                        icon={JobsIcon}
                        title={t('No background jobs')}
                        description={t(
                            'Copies and moves between accounts, imports, exports and saves to the drive show here.',
                        )}
                    />
                )}
                {running.length > 0 && (
                    <section className="jobs-running" aria-label={t('Running')}>
                        <h2>{t('Running')}</h2>
                        {list(running)}
                    </section>
                )}
                {ended.length > 0 && (
                    <section className="jobs-ended" aria-label={t('Finished')}>
                        <h2>{t('Finished')}</h2>
                        {list(ended)}
                    </section>
                )}
            </div>
        </main>
    );
}

export const JobsWindow = withBridge(JobsWindowView);

export default JobsWindow;
