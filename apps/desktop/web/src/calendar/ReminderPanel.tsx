import {useCallback, useEffect, useState} from 'react';
import type {Bridge, StoreChanged} from '../bridge';
import {t} from '../i18n';
import type {CalendarApi, ReminderNotice, TaskReminderNotice} from './api';
import {failureText} from './failure';
import {clock, shortDate, type Regional} from './formatting';

export const kSnoozeMinutes = 5;
// Due reminders are looked for again at this interval, besides every change of appointments or tasks.
const kPollMilliseconds = 60_000;

interface Due {
    kind: 'event' | 'task';
    key: string;
    title: string;
    at: string;
}

export function dueList(events: ReminderNotice[], tasks: TaskReminderNotice[]): Due[] {
    return [
        ...events.map((notice) => ({kind: 'event' as const, key: notice.key, title: notice.title, at: notice.start})),
        ...tasks.map((notice) => ({kind: 'task' as const, key: notice.key, title: notice.title, at: notice.due})),
    ].sort((a, b) => a.at.localeCompare(b.at));
}

// The reminders that are due now, each with its snooze and dismiss; shown only for the kinds the bridge serves.
export function ReminderPanel({
    api,
    bridge,
    served,
    regional,
}: {
    api: CalendarApi;
    bridge: Bridge;
    served: ReadonlySet<string>;
    regional: Regional;
}) {
    const [due, setDue] = useState<Due[]>([]);
    const [failure, setFailure] = useState<string | null>(null);
    const events = served.has('events.reminders_due');
    const tasks = served.has('tasks.reminders_due');
    const reload = useCallback(() => {
        if (!events && !tasks) return;
        Promise.all([events ? api.remindersDue() : [], tasks ? api.taskRemindersDue() : []]).then(
            ([eventRows, taskRows]) => setDue(dueList(eventRows, taskRows)),
            (error) => setFailure(failureText(error)),
        );
    }, [api, events, tasks]);
    useEffect(() => {
        reload();
        const timer = window.setInterval(reload, kPollMilliseconds);
        const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'events' || change.scope === 'tasks') reload();
        });
        return () => {
            window.clearInterval(timer);
            stop();
        };
    }, [bridge, reload]);
    if (due.length === 0 && failure === null) return null;
    const act = (work: Promise<unknown>) => {
        setFailure(null);
        work.then(reload, (error) => setFailure(failureText(error)));
    };
    return (
        <section className="reminders" aria-label={t('Reminders')}>
            <h3>{t('Reminders')}</h3>
            {failure !== null && <p role="alert">{failure}</p>}
            <ul>
                {due.map((item) => (
                    <li key={`${item.kind}:${item.key}`} data-key={item.key}>
                        <span className="reminder-title">{item.title || t('(No title)')}</span>
                        <span className="reminder-at">
                            {shortDate(new Date(item.at), regional)} {clock(new Date(item.at), regional)}
                        </span>
                        {served.has(`${item.kind}s.reminder_snooze`) && (
                            <button
                                type="button"
                                className="snooze"
                                onClick={() => act(api.snooze(item.kind, item.key, kSnoozeMinutes))}
                            >
                                {t('Snooze {0} minutes', String(kSnoozeMinutes))}
                            </button>
                        )}
                        {served.has(`${item.kind}s.reminder_dismiss`) && (
                            <button
                                type="button"
                                className="dismiss"
                                onClick={() => act(api.dismiss(item.kind, item.key))}
                            >
                                {t('Dismiss')}
                            </button>
                        )}
                    </li>
                ))}
            </ul>
        </section>
    );
}
