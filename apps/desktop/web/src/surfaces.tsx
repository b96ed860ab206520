// The main window's surfaces (mail, calendar, people, tasks, the assistant) behind a rail of views at its left edge,
// with the accounts and settings windows at the rail's foot, and the choice of what each window shows.
import {Component, lazy, Suspense, useLayoutEffect, useRef, useState, type ReactNode} from 'react';
import {withBridge} from './bridgeContext';
import {AtSign, type LucideIcon} from 'lucide-react';
import {App} from './App';
import type {Bridge} from './bridge';
import {ReminderFallback, useReminderFallback} from './calendar/ReminderFallback';
import {t, useLanguage} from './i18n';
import type {WindowChoice} from './params';
import {useServed} from './served';
import {FirstRunInvitation} from './accounts/FirstRunInvitation';
import {Banner, Button, IconButton} from './ui';
import {AiIcon, CalendarIcon, JobsIcon, MailIcon, PeopleIcon, SettingsIcon, TasksIcon} from './ui/icons';
import {WindowOpener, type WindowRequest} from './windows';
import {AiReminder} from './ai/AiReminder';

export type Surface = 'mail' | 'calendar' | 'people' | 'tasks' | 'assistant';

// Loaded when first opened, and offered only where the program serves the assistant.
const AiAssistant = lazy(() => import('./ai/AiAssistant'));
// The views other than mail load their code when first shown, so the main window's start reads only what it draws.
const CalendarView = lazy(() => import('./calendar/CalendarView').then(({CalendarView}) => ({default: CalendarView})));
const PeopleView = lazy(() => import('./people/PeopleView').then(({PeopleView}) => ({default: PeopleView})));
const TasksView = lazy(() => import('./tasks/TasksView').then(({TasksView}) => ({default: TasksView})));
// The settings and accounts windows load their code in their own windows only.
const SettingsSurface = lazy(() => import('./SettingsSurface'));
const AccountsWindow = lazy(() => import('./accounts/AccountsWindow'));
const JobsWindow = lazy(() => import('./jobs/JobsWindow'));
const kAssistantCommands = ['ai.assistant_plan', 'ai.assistant_execute'] as const;

const kSurfaces: ReadonlyArray<Surface> = ['mail', 'calendar', 'people', 'tasks'];

// Each view's name on its tab and its icon.
const kSurfaceTabs: Record<Surface, {label: () => string; icon: LucideIcon}> = {
    mail: {label: () => t('Mail'), icon: MailIcon},
    calendar: {label: () => t('Calendar'), icon: CalendarIcon},
    people: {label: () => t('People'), icon: PeopleIcon},
    tasks: {label: () => t('Tasks'), icon: TasksIcon},
    assistant: {label: () => t('Assistant'), icon: AiIcon},
};

// The smallest size a rail label is drawn at, in pixels, before a word too long for the rail breaks.
const kSmallestRailLabel = 10;

// Fits each label of the rail into its width: a word the language's table marks with soft hyphens breaks there onto
// a second line first; one still too wide is drawn smaller, down to kSmallestRailLabel; one too wide even then
// breaks where it must. No label of the rail is ever cut.
export function fitRailLabels(rail: HTMLElement): void {
    for (const label of rail.querySelectorAll<HTMLElement>('.rail-label')) {
        label.style.fontSize = '';
        label.classList.remove('rail-label-broken');
        const overflows = () => label.scrollWidth > label.clientWidth + 1;
        let size = parseFloat(getComputedStyle(label).fontSize);
        while (overflows() && size > kSmallestRailLabel) {
            size = Math.max(kSmallestRailLabel, size - 0.5);
            label.style.fontSize = `${size}px`;
        }
        if (overflows()) label.classList.add('rail-label-broken');
    }
}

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
                    {t('This view stopped working. Switch views to try again.')}
                </p>
            );
        return this.props.children;
    }
}

function MainWindowView({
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
    const surfaces = served.size === kAssistantCommands.length ? [...kSurfaces, 'assistant' as const] : kSurfaces;
    const [opener] = useState(() => new WindowOpener(bridge));
    const [failure, setFailure] = useState<string | null>(null);
    const language = useLanguage();
    const rail = useRef<HTMLElement>(null);
    useLayoutEffect(() => {
        const fit = () => rail.current !== null && fitRailLabels(rail.current);
        fit();
        // Measured again once the window's fonts are in, which may draw the words wider than the fallback did.
        let live = true;
        void document.fonts?.ready.then(() => live && fit());
        return () => {
            live = false;
        };
    }, [language, surfaces.length]);
    const open = (request: WindowRequest) => {
        setFailure(null);
        opener.open(request).catch((error: Error) => setFailure(error.message));
    };
    return (
        <div className="main-window" data-surface={surface}>
            <nav className="surface-tabs" aria-label={t('Views')} ref={rail}>
                <div className="rail-views">
                    {surfaces.map((each) => {
                        const {label, icon: Icon} = kSurfaceTabs[each];
                        return (
                            <Button
                                key={each}
                                type="button"
                                className={`rail-item surface-${each}`}
                                aria-pressed={surface === each}
                                onClick={() => setSurface(each)}
                            >
                                <Icon aria-hidden="true" size={20} strokeWidth={1.75} />
                                <span className="rail-label">{label()}</span>
                            </Button>
                        );
                    })}
                </div>
                <div className="rail-end">
                    <IconButton
                        className="open-jobs"
                        icon={JobsIcon}
                        label={t('Jobs')}
                        onClick={() => open({kind: 'jobs'})}
                    />
                    <IconButton
                        className="open-accounts"
                        icon={AtSign}
                        label={t('Accounts')}
                        onClick={() => open({kind: 'accounts'})}
                    />
                    <IconButton
                        className="open-settings"
                        icon={SettingsIcon}
                        label={t('Settings')}
                        onClick={() => open({kind: 'settings'})}
                    />
                </div>
            </nav>
            <main className="main-content">
                <h1 className="visually-hidden">{kSurfaceTabs[surface].label()}</h1>
                {failure !== null && (
                    <Banner
                        tone="error"
                        className="toolbar-failure"
                        onDismiss={() => setFailure(null)}
                        dismissLabel={t('Close')}
                    >
                        {failure}
                    </Banner>
                )}
                <FirstRunInvitation bridge={bridge} onAdd={() => open({kind: 'accounts', add: true})} />
                {remindersInWindow && surface !== 'calendar' && <ReminderFallback />}
                <AiReminder />
                {/* Mail stays drawn while another view is shown, so that its folder, list place and message wait. */}
                <div className="surface-body" hidden={surface !== 'mail'}>
                    <ViewBoundary>{mail}</ViewBoundary>
                </div>
                <div className="surface-body" hidden={surface === 'mail'}>
                    <ViewBoundary key={surface}>
                        <Suspense fallback={null}>
                            {surface === 'calendar' && <CalendarView bridge={bridge} />}
                            {surface === 'people' && <PeopleView bridge={bridge} />}
                            {surface === 'tasks' && <TasksView bridge={bridge} />}
                            {surface === 'assistant' && <AiAssistant bridge={bridge} source={assistantSource} />}
                        </Suspense>
                    </ViewBoundary>
                </div>
            </main>
        </div>
    );
}

export const MainWindow = withBridge(MainWindowView);

function RootView({choice, bridge}: {choice: WindowChoice; bridge: Bridge}) {
    // Another language draws the whole window again in it.
    useLanguage();
    if (choice.view === 'settings')
        return (
            <Suspense fallback={null}>
                <SettingsSurface bridge={bridge} />
            </Suspense>
        );
    if (choice.view === 'accounts')
        return (
            <Suspense fallback={null}>
                <AccountsWindow bridge={bridge} account={choice.account} add={choice.add} />
            </Suspense>
        );
    if (choice.view === 'jobs')
        return (
            <Suspense fallback={null}>
                <JobsWindow bridge={bridge} />
            </Suspense>
        );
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

export const Root = withBridge(RootView);
