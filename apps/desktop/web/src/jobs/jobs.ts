// The background jobs as the Jobs window shows them: what each job does, how far it got, and which of pause,
// resume, cancel and retry the program takes for the job's kind and state. A control the program would refuse
// for a job is not offered.
import type {Job, JobItem, JobKind, JobState} from '../generated/bindings';
import {t} from '../i18n';

export type {Job, JobDetail, JobItem} from '../generated/bindings';

// The kinds of job this build makes; any other shows as a background job.
const kJobKindLabels: Partial<Record<JobKind, () => string>> = {
    CopyMessages: () => t('Copying messages'),
    MoveMessages: () => t('Moving messages'),
    CopyEvents: () => t('Copying appointments'),
    MoveEvents: () => t('Moving appointments'),
    ImportFile: () => t('Importing messages'),
    ExportFile: () => t('Exporting messages'),
    SaveDrive: () => t('Saving to Ruzuvir Drive'),
};

export function jobKindLabel(kind: JobKind): string {
    return kJobKindLabels[kind]?.() ?? t('Background job');
}

export const kJobStateLabels: Record<JobState, () => string> = {
    queued: () => t('Waiting'),
    running: () => t('Running'),
    paused: () => t('Paused'),
    failed: () => t('Failed'),
    done: () => t('Done'),
    cancelled: () => t('Cancelled'),
};

// The job events and some answers spell the state with a capital; the records in lower case.
export function jobState(state: string): JobState {
    const lower = state.toLowerCase();
    return lower in kJobStateLabels ? (lower as JobState) : 'queued';
}

// The state a job is shown in: one that ended with failed items says so ("Failed", in the failure's colour) rather
// than "Done", whatever the program records for the job itself.
export function shownJobState(job: Pick<Job, 'state' | 'progress'>): JobState {
    const state = jobState(job.state);
    return state === 'done' && job.progress.failed > 0 ? 'failed' : state;
}

export function isFinished(state: JobState): boolean {
    return state === 'done' || state === 'failed' || state === 'cancelled';
}

// Transfers of messages and appointments, saves to the drive and exports (which may download what they write) take
// pause, resume and cancel; an import runs to its end.
const kControlled = new Set<JobKind>([
    'CopyMessages',
    'MoveMessages',
    'CopyEvents',
    'MoveEvents',
    'SaveDrive',
    'ExportFile',
]);

export interface JobControls {
    pause: boolean;
    resume: boolean;
    cancel: boolean;
    retry: boolean;
}

export function jobControls(job: Pick<Job, 'kind' | 'state' | 'progress'>): JobControls {
    const state = jobState(job.state);
    const controlled = kControlled.has(job.kind);
    const failedItems = job.progress.failed > 0;
    let retry = false;
    if (failedItems) {
        if (job.kind === 'CopyEvents' || job.kind === 'MoveEvents') retry = state !== 'cancelled';
        else if (controlled && job.kind !== 'ExportFile')
            retry = state === 'failed' || state === 'paused' || state === 'done';
    }
    return {
        pause: controlled && (state === 'queued' || state === 'running'),
        resume: controlled && state === 'paused',
        cancel: controlled && (state === 'queued' || state === 'running' || state === 'paused' || state === 'failed'),
        retry,
    };
}

// Whether the job has items or an error worth listing.
export function hasDetails(job: Pick<Job, 'progress' | 'error'>): boolean {
    return job.progress.failed > 0 || job.progress.skipped > 0 || job.error !== null;
}

// The name of the file that an import's item stands for: the last part of its path among the paths the job keeps, in
// the order of the items' numbers; null for an item of another kind of job, or past the job's list.
export function importedFileName(job: Pick<Job, 'kind' | 'options'>, seq: number): string | null {
    if (job.kind !== 'ImportFile') return null;
    const files = (job.options as {files?: unknown} | null)?.files;
    const entry: unknown = Array.isArray(files) ? files[seq] : undefined;
    const path = (entry as {path?: unknown} | undefined)?.path;
    if (typeof path !== 'string' || path === '') return null;
    return path.slice(path.lastIndexOf('/') + 1) || path;
}

// The reason an item failed or was skipped, as the program recorded it.
export function itemReason(item: JobItem): string | null {
    if (typeof item.state === 'object') {
        if ('Failed' in item.state) return item.state.Failed;
        if ('Skipped' in item.state) return item.state.Skipped;
    }
    return item.last_error;
}

// The list with one job's new state and progress; null when the list does not hold that job yet.
export function withProgress(jobs: readonly Job[], id: string, state: string, progress: Job['progress']): Job[] | null {
    const at = jobs.findIndex((job) => job.id === id);
    if (at < 0) return null;
    const next = [...jobs];
    next[at] = {...jobs[at], state: jobState(state), progress};
    return next;
}

// A choice of many message files is imported as several jobs of at most 256 files, stored together with ids that
// follow each other, each job knowing its place in the pick (`part` of its options): the window shows them as one
// import, counting the pick's whole total. A large export, move or copy (a deletion into Trash, an emptying of Junk)
// is stored the same way and shown as one action. Imports an earlier version queued know no place: those into the
// same folder queued within this many seconds of each other are taken as one import.
const kImportRunSeconds = 10;
// The kinds of job whose large actions are stored in parts besides imports.
const kStoredInParts: ReadonlySet<string> = new Set(['ExportFile', 'MoveMessages', 'CopyMessages']);

// The id of the first job of the pick the job belongs to; null for a job that knows no place in a pick.
function pickOf(job: Job): string | null {
    const part = (job.options as {part?: unknown} | null)?.part;
    if (typeof part !== 'number' || !Number.isInteger(part) || part < 0) return null;
    return String(BigInt(job.id) - BigInt(part));
}

export interface JobGroup {
    // The jobs as one: the summed progress, the earliest creation, the state of the whole and its first error.
    job: Job;
    members: Job[];
}

function seconds(time: string): number {
    return Date.parse(time) / 1000;
}

function groupState(members: readonly Job[]): JobState {
    const states = members.map((member) => jobState(member.state));
    if (states.every(isFinished)) {
        if (states.includes('failed')) return 'failed';
        return states.includes('cancelled') ? 'cancelled' : 'done';
    }
    if (states.includes('running') || states.some(isFinished)) return 'running';
    return states.includes('paused') ? 'paused' : 'queued';
}

function asOne(members: Job[]): Job {
    if (members.length === 1) return members[0];
    const progress = {total: 0, done: 0, failed: 0, skipped: 0};
    for (const member of members) {
        progress.total += member.progress.total;
        progress.done += member.progress.done;
        progress.failed += member.progress.failed;
        progress.skipped += member.progress.skipped;
    }
    const erring = members.find((member) => member.error !== null);
    const byTime = [...members].sort((a, b) => seconds(a.created_at) - seconds(b.created_at));
    return {
        ...byTime[0],
        state: groupState(members),
        updated_at: members.reduce((latest, member) => (member.updated_at > latest ? member.updated_at : latest), ''),
        progress,
        error: erring?.error ?? null,
        error_text: erring?.error_text,
        error_args: erring?.error_args,
    };
}

// The jobs in their order, each import's jobs as one group at the place of its first.
export function groupImports(jobs: readonly Job[]): JobGroup[] {
    const groups: Job[][] = [];
    const open = new Map<string, Job[]>();
    for (const job of jobs) {
        const pick = pickOf(job);
        if (job.kind !== 'ImportFile' && !(kStoredInParts.has(job.kind) && pick !== null)) {
            groups.push([job]);
            continue;
        }
        const folder =
            pick !== null ? `pick ${job.kind} ${pick}` : `${job.target.account_id}/${job.target.folder_ids.join(',')}`;
        const group = open.get(folder);
        const near =
            group !== undefined &&
            (pick !== null ||
                group.some(
                    (member) => Math.abs(seconds(member.created_at) - seconds(job.created_at)) <= kImportRunSeconds,
                ));
        if (group !== undefined && near) {
            group.push(job);
        } else {
            const fresh = [job];
            open.set(folder, fresh);
            groups.push(fresh);
        }
    }
    return groups.map((members) => ({job: asOne(members), members}));
}
