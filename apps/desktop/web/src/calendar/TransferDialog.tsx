// Copying or moving an appointment (a series whole) to another calendar, of this account or another one, and the
// progress of the background job that does it.
import {useEffect, useState} from 'react';
import type {Bridge} from '../bridge';
import {t} from '../i18n';
import type {JobProgressEvent} from '../mail/types';
import type {CalendarView as CalendarRow, EventInstance} from './api';

export interface TransferRequest {
    instance: EventInstance;
}

// The calendars an appointment can go to: writable ones other than its own.
export function transferTargets(calendars: CalendarRow[], instance: EventInstance): CalendarRow[] {
    return calendars.filter((row) => row.calendar.can_write && row.calendar.id !== instance.event.calendar_id);
}

export function TransferDialog({
    request,
    calendars,
    onChoose,
}: {
    request: TransferRequest;
    calendars: CalendarRow[];
    onChoose: (choice: {targetCalendarId: string; move: boolean} | null) => void;
}) {
    const targets = transferTargets(calendars, request.instance);
    const [target, setTarget] = useState(targets[0]?.calendar.id ?? '');
    const title = request.instance.event.title || t('(No title)');
    return (
        <div className="dialog-backdrop">
            <div role="dialog" aria-label={t('Copy or move appointment')} className="dialog event-transfer">
                <p>
                    {t(
                        'Copy or move “{0}” to another calendar. A recurring appointment goes with its whole series.',
                        title,
                    )}
                </p>
                <label>
                    {t('Calendar')}
                    <select className="transfer-target" value={target} onChange={(e) => setTarget(e.target.value)}>
                        {targets.map((row) => (
                            <option key={row.calendar.id} value={row.calendar.id}>
                                {row.calendar.name}
                            </option>
                        ))}
                    </select>
                </label>
                <button
                    type="button"
                    className="transfer-copy"
                    disabled={target === ''}
                    onClick={() => onChoose({targetCalendarId: target, move: false})}
                >
                    {t('Copy')}
                </button>
                <button
                    type="button"
                    className="transfer-move"
                    disabled={target === ''}
                    onClick={() => onChoose({targetCalendarId: target, move: true})}
                >
                    {t('Move')}
                </button>
                <button type="button" className="transfer-cancel" onClick={() => onChoose(null)}>
                    {t('Cancel')}
                </button>
            </div>
        </div>
    );
}

interface Running {
    jobId: string;
    move: boolean;
    progress: JobProgressEvent['progress'];
}

// The latest transfer job's progress as one line, until the user starts another.
export function useTransferProgress(bridge: Bridge) {
    const [running, setRunning] = useState<Running | null>(null);
    const [ended, setEnded] = useState<string | null>(null);
    useEffect(() => {
        if (running === null) return;
        return bridge.listen<JobProgressEvent>('job:progress', (event) => {
            if (event.job_id !== running.jobId) return;
            const state = event.state.toLowerCase();
            const next = {...running, progress: event.progress};
            if (state === 'done' || state === 'failed' || state === 'cancelled') {
                setRunning(null);
                setEnded(endedText(next, state));
            } else {
                setRunning(next);
            }
        });
    }, [bridge, running]);
    const start = (jobId: string, move: boolean, progress: JobProgressEvent['progress']) => {
        setEnded(null);
        setRunning({jobId, move, progress});
    };
    const line =
        running !== null
            ? t(
                  running.move ? 'Moving appointments: {0} of {1}…' : 'Copying appointments: {0} of {1}…',
                  String(running.progress.done),
                  String(running.progress.total),
              )
            : ended;
    return {line, start};
}

function endedText(job: Running, state: string): string {
    const {done, total, failed} = job.progress;
    if (state === 'cancelled')
        return t('The transfer was cancelled. {0} of {1} appointments were transferred.', String(done), String(total));
    if (failed > 0 || state === 'failed')
        return t(
            '{0} of {1} appointments were transferred; {2} failed. The originals were kept; see the job details.',
            String(done),
            String(total),
            String(failed),
        );
    return t(job.move ? 'Moved {0} appointments.' : 'Copied {0} appointments.', String(done));
}
