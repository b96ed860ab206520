// The main window's surfaces (mail, calendar, people, tasks) behind one row of tabs, and the choice of what each
// window shows.
import {useState, type ReactNode} from 'react';
import {App} from './App';
import type {Bridge} from './bridge';
import {CalendarView} from './calendar/CalendarView';
import {t} from './i18n';
import type {WindowChoice} from './params';
import {PeopleView} from './people/PeopleView';
import {SettingsWindow} from './settings/SettingsWindow';
import {TasksView} from './tasks/TasksView';

export type Surface = 'mail'|'calendar'|'people'|'tasks';

const kSurfaces: ReadonlyArray<readonly[Surface, string]> =
    [['mail', 'Mail'], ['calendar', 'Calendar'], ['people', 'People'], ['tasks', 'Tasks']];

export function MainWindow({initial, bridge, mail}: {initial: Surface; bridge: Bridge; mail: ReactNode}) {
    const [surface, setSurface] = useState<Surface>(initial);
    return (
        <div className="main-window" data-surface={surface}>
            <nav className="surface-tabs" aria-label={t('Views')}>
                {kSurfaces.map(([each, label]) => (
                    <button key={each} type="button" className={`surface-${each}`} aria-pressed={surface === each}
                            onClick={() => setSurface(each)}>
                        {t(label)}
                    </button>
                ))}
            </nav>
            <div className="surface-body">
                {surface === 'mail' && mail}
                {surface === 'calendar' && <CalendarView bridge={bridge} />}
                {surface === 'people' && <PeopleView bridge={bridge} />}
                {surface === 'tasks' && <TasksView bridge={bridge} />}
            </div>
        </div>
    );
}

export function Root({choice, bridge}: {choice: WindowChoice; bridge: Bridge}) {
    if (choice.view === 'settings') return <SettingsWindow bridge={bridge} />;
    if (choice.view === 'mail' || choice.view === 'calendar') {
        return <MainWindow initial={choice.view} bridge={bridge} mail={<App choice={{view: 'mail'}} bridge={bridge} />} />;
    }
    return <App choice={choice} bridge={bridge} />;
}
