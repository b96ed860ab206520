// The due reminders in the main window, on a desktop whose notifications cannot carry buttons (or show at all):
// there the window is the only place to snooze or dismiss them. The calendar view shows its own list.
import {useEffect, useMemo, useState} from 'react';
import {useBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {useServed} from '../served';
import {CalendarApi} from './api';
import {useRegional} from '../formatting';
import {ReminderPanel} from './ReminderPanel';

const kCommands = [
    'events.reminders_due',
    'events.reminder_snooze',
    'events.reminder_dismiss',
    'tasks.reminders_due',
    'tasks.reminder_snooze',
    'tasks.reminder_dismiss',
] as const;

// Whether the shell asks the window to list due reminders; false until it answers, and when it cannot.
export function useReminderFallback(bridge: Bridge): boolean {
    const [enabled, setEnabled] = useState(false);
    useEffect(() => {
        let live = true;
        new CalendarApi(bridge).reminderFallback().then(
            (answer) => live && setEnabled(answer === true),
            () => {},
        );
        return () => {
            live = false;
        };
    }, [bridge]);
    return enabled;
}

export function ReminderFallback() {
    const bridge = useBridge();
    const api = useMemo(() => new CalendarApi(bridge), [bridge]);
    const served = useServed(bridge, kCommands);
    const regional = useRegional(bridge);
    return <ReminderPanel api={api} served={served} regional={regional} line />;
}
