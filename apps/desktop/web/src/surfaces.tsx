// The main window's surfaces (mail, calendar, people, tasks) behind one row of tabs, and the choice of what each
// window shows.
import {Component, lazy, Suspense, useState, type ReactNode} from 'react';
import {App} from './App';
import type {Bridge} from './bridge';
import {CalendarView} from './calendar/CalendarView';
import {ReminderFallback, useReminderFallback} from './calendar/ReminderFallback';
import {t, useLanguage} from './i18n';
import type {WindowChoice} from './params';
import {PeopleView} from './people/PeopleView';
import {useServed} from './served';
import {SettingsWindow} from './settings/SettingsWindow';
import {AccountsWindow} from './accounts/AccountsWindow';
import {TasksView} from './tasks/TasksView';

export type Surface = 'mail' | 'calendar' | 'people' | 'tasks' | 'assistant';

// Loaded when first opened, and offered only where the program serves the assistant.
const AiAssistant = lazy(() => import('./ai/AiAssistant'));
const kAssistantCommands = ['ai.assistant_plan', 'ai.assistant_execute'];

const kSurfaces: ReadonlyArray<readonly [Surface, string]> = [
    ['mail', 'Mail'],
    ['calendar', 'Calendar'],
    ['people', 'People'],
    ['tasks', 'Tasks'],
];
const kAssistantSurface: readonly [Surface, string] = ['assistant', 'Assistant'];

export const kViewFailed = 'This view stopped working. Switch views to try again.';

// A view that fails while drawing shows a notice in its place; the tabs and the other views go on working.
export class ViewBoundary extends Component<{children: ReactNode}, {failed: boolean}> {
    state = {failed: false};

    static getDerivedStateFromError(): {failed: boolean} {
        return {failed: true};
    }

    render(): ReactNode {
        if (this.state.failed)
            return (
                <p role="alert" className="view-failure">
                    {t(kViewFailed)}
                </p>
            );
        return this.props.children;
    }
}

export function MainWindow({
    initial,
    bridge,
    mail,
    assistantSource = null,
}: {
    initial: Surface;
    bridge: Bridge;
    mail: ReactNode;
    assistantSource?: string | null;
}) {
    const [surface, setSurface] = useState<Surface>(initial);
    const remindersInWindow = useReminderFallback(bridge);
    const served = useServed(bridge, kAssistantCommands);
    const surfaces = served.size === kAssistantCommands.length ? [...kSurfaces, kAssistantSurface] : kSurfaces;
    return (
        <div className="main-window" data-surface={surface}>
            <nav className="surface-tabs" aria-label={t('Views')}>
                {surfaces.map(([each, label]) => (
                    <button
                        key={each}
                        type="button"
                        className={`surface-${each}`}
                        aria-pressed={surface === each}
                        onClick={() => setSurface(each)}
                    >
                        {t(label)}
                    </button>
                ))}
            </nav>
            {remindersInWindow && surface !== 'calendar' && <ReminderFallback bridge={bridge} />}
            <div className="surface-body">
                <ViewBoundary key={surface}>
                    {surface === 'mail' && mail}
                    {surface === 'calendar' && <CalendarView bridge={bridge} />}
                    {surface === 'people' && <PeopleView bridge={bridge} />}
                    {surface === 'tasks' && <TasksView bridge={bridge} />}
                    {surface === 'assistant' && (
                        <Suspense fallback={null}>
                            <AiAssistant bridge={bridge} source={assistantSource} />
                        </Suspense>
                    )}
                </ViewBoundary>
            </div>
        </div>
    );
}

export function Root({choice, bridge}: {choice: WindowChoice; bridge: Bridge}) {
    // Another language draws the whole window again in it.
    useLanguage();
    if (choice.view === 'settings') return <SettingsWindow bridge={bridge} />;
    if (choice.view === 'accounts') return <AccountsWindow bridge={bridge} account={choice.account} />;
    if (choice.view === 'mail' || choice.view === 'calendar' || choice.view === 'assistant') {
        return (
            <MainWindow
                initial={choice.view}
                bridge={bridge}
                mail={<App choice={{view: 'mail'}} bridge={bridge} />}
                assistantSource={choice.view === 'assistant' ? choice.source : null}
            />
        );
    }
    return <App choice={choice} bridge={bridge} />;
}
