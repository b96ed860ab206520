import {useCallback, useEffect, useRef, useState} from 'react';
import {useBridge} from '../bridgeContext';
import type {StoreChanged} from '../bridge';
import {formatNumber, t} from '../i18n';
import type {CalendarApi, ReminderNotice, TaskReminderNotice} from './api';
import {failureText} from '../failure';
import {clock, shortDate, type Regional} from '../formatting';
import {BellRing, ChevronDown} from 'lucide-react';
import {Badge, Banner, Button} from '../ui';
import type {Served} from '../served';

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
// `line`: the earliest one in a single line across the window, the others in a list the user opens from it.
export function ReminderPanel({
    api,
    served,
    regional,
    line = false,
}: {
    api: CalendarApi;
    served: Served;
    regional: Regional;
    line?: boolean;
}) {
    const bridge = useBridge();
    const [due, setDue] = useState<Due[]>([]);
    // The button that shows the other reminders takes the focus back when Escape folds them away.
    const more = useRef<HTMLButtonElement>(null);
    const [expanded, setExpanded] = useState(false);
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
    const buttons = (item: Due) => (
        <>
            {served.has(`${item.kind}s.reminder_snooze`) && (
                <Button
                    type="button"
                    className="snooze"
                    onClick={() => act(api.snooze(item.kind, item.key, kSnoozeMinutes))}
                >
                    {t('Snooze {0} minutes', kSnoozeMinutes)}
                </Button>
            )}
            {served.has(`${item.kind}s.reminder_dismiss`) && (
                <Button type="button" className="dismiss" onClick={() => act(api.dismiss(item.kind, item.key))}>
                    {t('Dismiss')}
                </Button>
            )}
        </>
    );
    const when = (item: Due) => `${shortDate(new Date(item.at), regional)} ${clock(new Date(item.at), regional)}`;
    const list = (
        <ul>
            {due.map((item) => (
                <li key={`${item.kind}:${item.key}`} data-key={item.key}>
                    <span className="reminder-title">{item.title || t('(No title)')}</span>
                    <span className="reminder-at">{when(item)}</span>
                    {buttons(item)}
                </li>
            ))}
        </ul>
    );
    if (line) {
        const first = due[0];
        return (
            <section
                className="reminders reminders-line"
                aria-label={t('Reminders')}
                onKeyDown={(event) => {
                    if (event.key !== 'Escape' || !expanded) return;
                    setExpanded(false);
                    more.current?.focus();
                }}
            >
                {first === undefined ? (
                    <Banner tone="error">{failure}</Banner>
                ) : (
                    <Banner
                        tone="info"
                        icon={BellRing}
                        title={`${first.title} — ${when(first)}`}
                        actions={
                            <>
                                {buttons(first)}
                                {due.length > 1 && (
                                    <Button
                                        ref={more}
                                        type="button"
                                        className="reminders-more"
                                        kind="flat"
                                        aria-expanded={expanded}
                                        aria-label={t('{0}: {1}', t('Reminders'), due.length)}
                                        onClick={() => setExpanded(!expanded)}
                                    >
                                        <Badge>{formatNumber(due.length)}</Badge>
                                        <ChevronDown aria-hidden="true" size={16} />
                                    </Button>
                                )}
                            </>
                        }
                    >
                        <span className="reminder-title">{first.title || t('(No title)')}</span>
                        <span className="reminder-at"> — {when(first)}</span>
                        {failure !== null && <span role="alert"> {failure}</span>}
                    </Banner>
                )}
                {expanded && due.length > 1 && <div className="reminders-popover">{list}</div>}
            </section>
        );
    }
    return (
        <section className="reminders" aria-label={t('Reminders')}>
            <h3>{t('Reminders')}</h3>
            {failure !== null && <p role="alert">{failure}</p>}
            {list}
        </section>
    );
}
