// A notice about background work the user started (a copy, an export, an import of many files as several jobs):
// it follows the jobs' "job:progress" events, says how far they got while they run, and gives way to the outcome
// when the last of them ends, which itself clears after a short while. The text is kept as a function, so that a
// notice follows the user to another language.
import {useCallback, useEffect, useRef, useState} from 'react';
import type {Bridge} from './bridge';
import {t} from './i18n';
import type {Job, JobProgressEvent} from './mailTypes';

export type JobProgress = JobProgressEvent['progress'];

export interface JobNoticeTexts {
    // The text while any of the jobs runs, with the sum of their progress.
    running: (progress: JobProgress) => string;
    // The text once all have ended, or null for none; `failed` when a job failed or was cancelled.
    ended: (progress: JobProgress, failed: boolean) => string | null;
}

// How long an outcome stays before the notice clears by itself.
export const kJobNoticeShownMs = 6000;

interface Followed {
    progress: JobProgress;
    state: string;
}

function finished(state: string): boolean {
    return state === 'done' || state === 'failed' || state === 'cancelled';
}

function sum(jobs: Iterable<Followed>): JobProgress {
    const total = {total: 0, done: 0, failed: 0, skipped: 0};
    for (const {progress} of jobs) {
        total.total += progress.total;
        total.done += progress.done;
        total.failed += progress.failed;
        total.skipped += progress.skipped;
    }
    return total;
}

export interface JobNotice {
    notice: (() => string) | null;
    // Follows the jobs, replacing whatever notice was shown.
    follow: (jobs: readonly Job[], texts: JobNoticeTexts) => void;
    // Shows a notice of no job (or none), and stops following any.
    show: (text: (() => string) | null) => void;
}

export function useJobNotice(bridge: Bridge): JobNotice {
    const [notice, setNotice] = useState<(() => string) | null>(null);
    const followed = useRef<{jobs: Map<string, Followed>; texts: JobNoticeTexts} | null>(null);
    // The latest event of every job seen, for a job whose events arrive before the command that started it answers.
    const seen = useRef(new Map<string, Followed>());
    const clearing = useRef<ReturnType<typeof setTimeout> | null>(null);

    const stopClearing = () => {
        if (clearing.current !== null) clearTimeout(clearing.current);
        clearing.current = null;
    };

    const update = useCallback(() => {
        const current = followed.current;
        if (current === null) return;
        const jobs = [...current.jobs.values()];
        const progress = sum(jobs);
        const {texts} = current;
        if (!jobs.every((job) => finished(job.state))) {
            setNotice(() => () => texts.running(progress));
            return;
        }
        followed.current = null;
        const failed = jobs.some((job) => job.state !== 'done');
        const text = texts.ended(progress, failed);
        setNotice(text === null ? null : () => () => texts.ended(progress, failed) ?? '');
        stopClearing();
        if (text !== null) clearing.current = setTimeout(() => setNotice(null), kJobNoticeShownMs);
    }, []);

    useEffect(() => {
        const stop = bridge.listen<JobProgressEvent>('job:progress', (event) => {
            const job = {progress: event.progress, state: event.state.toLowerCase()};
            seen.current.set(event.job_id, job);
            const current = followed.current;
            if (current === null || !current.jobs.has(event.job_id)) return;
            current.jobs.set(event.job_id, job);
            update();
        });
        return () => {
            stop();
            stopClearing();
        };
    }, [bridge, update]);

    const follow = useCallback(
        (jobs: readonly Job[], texts: JobNoticeTexts) => {
            stopClearing();
            const entries = jobs.map((job): [string, Followed] => [
                job.id,
                seen.current.get(job.id) ?? {progress: job.progress, state: job.state.toLowerCase()},
            ]);
            followed.current = {jobs: new Map(entries), texts};
            update();
        },
        [update],
    );

    const show = useCallback((text: (() => string) | null) => {
        stopClearing();
        followed.current = null;
        setNotice(text === null ? null : () => text);
    }, []);

    return {notice, follow, show};
}

// A copy of messages to a folder (of this or another account), by its job.
export function copyNoticeTexts(folderName: string): JobNoticeTexts {
    return {
        running: () => t('Copying to {0}…', folderName),
        ended: (_, failed) =>
            failed
                ? t('Copying to {0} did not finish; the Jobs window says why.', folderName)
                : t('Copied to {0}.', folderName),
    };
}

// An export of one message or of many, by its jobs: a choice of many counts the files written.
export const kExportNoticeTexts: JobNoticeTexts = {
    running: ({done, total}) => (total > 1 ? t('Exporting {0} of {1}…', done, total) : t('Exporting the message…')),
    ended: ({done, total}, failed) =>
        total > 1
            ? failed
                ? t('Exporting the messages did not finish; the Jobs window says why.')
                : t('Exported {0} messages.', done)
            : failed
              ? t('Exporting the message did not finish; the Jobs window says why.')
              : t('Exported the message.'),
};
