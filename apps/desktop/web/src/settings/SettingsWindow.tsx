import {useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode} from 'react';
import {withBridge} from '../bridgeContext';
import type {LucideIcon} from 'lucide-react';
import {HardDrive, Palette} from 'lucide-react';
import type {Bridge, StoreChanged} from '../bridge';
import {failureText} from '../failure';
import {chooseLanguage, systemLanguage, t} from '../i18n';
import {ProfileSettings} from './ProfileSettings';
import {StorageSettings} from './StorageSettings';
import type {Settings} from '../generated/bindings';
import {useServed} from '../served';
import {
    checkValue,
    kPreferenceGroups,
    readPreferences,
    writePreference,
    type Preference,
    type PreferenceGroup,
    type PreferenceValue,
} from './preferences';
import {Banner, BoxedRow, Button, EmptyState, Switch} from '../ui';
import {AgentsIcon, AiIcon, DriveIcon, MailIcon, OpenInWindowIcon, PeopleIcon, SearchIcon} from '../ui/icons';
import {WindowOpener} from '../windows';
import {searchFold, searchPage} from './search';
import '../collections.css';
import './settings.css';

function Control({
    preference,
    value,
    editable,
    onChange,
}: {
    preference: Preference;
    value: unknown;
    editable: boolean;
    onChange: (value: PreferenceValue) => void;
}) {
    const [draft, setDraft] = useState(typeof value === 'string' ? value : '');
    useEffect(() => setDraft(typeof value === 'string' ? value : ''), [value]);
    const name = preference.key;
    if (!editable) {
        // Without a way to store them the values are shown as text, not as controls that do nothing.
        const shown =
            preference.kind === 'boolean'
                ? value === true
                    ? t('On')
                    : t('Off')
                : preference.kind === 'choice'
                  ? (preference.choices.find(([choice]) => choice === value)?.[1]() ?? String(value))
                  : String(value ?? '');
        return (
            <div className="preference-value ui-boxed-row" data-key={name}>
                <span className="ui-boxed-row-label">{preference.label()}</span>
                <span className="visually-hidden">: </span>
                <span className="preference-shown">{shown}</span>
            </div>
        );
    }
    switch (preference.kind) {
        case 'boolean':
            return (
                <BoxedRow
                    label={preference.label()}
                    control={
                        <Switch name={name} checked={value === true} onChange={(e) => onChange(e.target.checked)} />
                    }
                />
            );
        case 'choice':
            return (
                <BoxedRow
                    label={preference.label()}
                    control={
                        <select name={name} value={String(value)} onChange={(e) => onChange(e.target.value)}>
                            {preference.choices.map(([choice, label]) => (
                                <option key={choice} value={choice}>
                                    {label()}
                                </option>
                            ))}
                        </select>
                    }
                />
            );
        case 'text':
            return (
                <label className="text-preference ui-boxed-row">
                    <span className="ui-boxed-row-label">{preference.label()}</span>
                    <textarea
                        name={name}
                        value={draft}
                        onChange={(e) => setDraft(e.target.value)}
                        onBlur={() => {
                            if (draft !== value) onChange(draft);
                        }}
                    />
                </label>
            );
    }
}

interface SettingsSection {
    id: string;
    title: () => string;
    icon: LucideIcon;
}

// The pages of the sidebar, in order; a page this build has nothing for is left out.
const kSections: SettingsSection[] = [
    {id: 'appearance', title: () => t('Appearance'), icon: Palette},
    {id: 'mail', title: () => t('Mail'), icon: MailIcon},
    {id: 'local-ai', title: () => t('Local AI'), icon: AiIcon},
    {id: 'agents', title: () => t('AI agents'), icon: AgentsIcon},
    {id: 'drive', title: () => t('Ruzuvir Drive'), icon: DriveIcon},
    {id: 'profiles', title: () => t('Profiles'), icon: PeopleIcon},
    {id: 'storage', title: () => t('Storage'), icon: HardDrive},
];

// Which preference group is shown on which page.
const kGroupSection: Record<PreferenceGroup['id'], string> = {
    appearance: 'appearance',
    layout: 'appearance',
    mail: 'mail',
};

// The settings window: every preference of this build with its current value; editable when the program can
// store them.
// The pages other features give the window: local AI with the assistant's rules, the AI agents, and the drive. The
// window that composes them (SettingsSurface.tsx) passes them in; a page not given stays empty and unlisted.
export type FeaturePages = Partial<Record<'local-ai' | 'agents' | 'drive', ReactNode>>;

function SettingsWindowView({bridge, pages = {}}: {bridge: Bridge; pages?: FeaturePages}) {
    const served = useServed(bridge, ['settings.set']);
    const [values, setValues] = useState<Settings | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    useEffect(() => {
        const read = () =>
            readPreferences(bridge).then(setValues, () => setFailure(t('Settings could not be read. Please retry.')));
        read();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'settings') read();
        });
    }, [bridge]);
    const editable = served.has('settings.set');
    const change = (preference: Preference, value: PreferenceValue) => {
        const refused = checkValue(preference, value);
        if (refused !== null) {
            setFailure(refused);
            return;
        }
        setFailure(null);
        setValues((before) => (before === null ? null : ({...before, [preference.key]: value} as Settings)));
        writePreference(bridge, preference.key, value)
            .then(() => {
                if (preference.key === 'appearance.language' && typeof value === 'string') {
                    const code = value === 'system' ? systemLanguage(navigator.language) : value;
                    return chooseLanguage(code).catch(() => chooseLanguage('en'));
                }
                return undefined;
            })
            .catch((error) => {
                setFailure(failureText(error));
                readPreferences(bridge).then(setValues, () => undefined);
            });
    };
    const content = useRef<HTMLDivElement>(null);
    const tabs = useRef<HTMLDivElement>(null);
    const [present, setPresent] = useState<ReadonlySet<string>>(new Set());
    const [chosen, setChosen] = useState('appearance');
    const [opener] = useState(() => new WindowOpener(bridge));
    const search = useRef<HTMLInputElement>(null);
    const [query, setQuery] = useState('');
    const wanted = useRef('');
    const lookAgain = useRef<() => void>(() => undefined);
    // A page shows in the sidebar once it has something in it (the sections fill in as their commands answer) and,
    // while the search has words, something the search finds.
    useLayoutEffect(() => {
        const box = content.current;
        if (!box) return;
        const look = () => {
            const found = new Set<string>();
            for (const section of kSections) {
                const element = box.querySelector(`#settings-${section.id}`);
                if (element && element.childElementCount > 0 && searchPage(element, section.title(), wanted.current))
                    found.add(section.id);
            }
            setPresent((before) => ([...found].join() === [...before].join() ? before : found));
        };
        lookAgain.current = look;
        look();
        if (typeof MutationObserver === 'undefined') return;
        const observer = new MutationObserver(look);
        observer.observe(box, {childList: true, subtree: true});
        return () => observer.disconnect();
    }, []);
    useLayoutEffect(() => {
        wanted.current = searchFold(query);
        lookAgain.current();
    }, [query]);
    // Ctrl+F anywhere in the window goes to the search.
    useEffect(() => {
        const keys = (event: globalThis.KeyboardEvent) => {
            if (!event.ctrlKey || event.altKey || event.shiftKey || event.key.toLowerCase() !== 'f') return;
            event.preventDefault();
            search.current?.focus();
            search.current?.select();
        };
        window.addEventListener('keydown', keys);
        return () => window.removeEventListener('keydown', keys);
    }, []);
    const searching = query.trim() !== '';
    // One page at a time: the one chosen, or the first there is while the chosen one has nothing in it.
    const listed = kSections.filter((section) => present.has(section.id));
    const active = listed.some((section) => section.id === chosen) ? chosen : (listed[0]?.id ?? chosen);
    const show = (id: string) => {
        setChosen(id);
        content.current?.scrollTo?.({top: 0});
    };
    // The sidebar is one Tab stop: the arrows, Home and End move through its pages and show each.
    const sidebarKeys = (event: KeyboardEvent<HTMLDivElement>) => {
        const at = listed.findIndex((section) => section.id === active);
        const last = listed.length - 1;
        const next =
            event.key === 'ArrowDown'
                ? Math.min(at + 1, last)
                : event.key === 'ArrowUp'
                  ? Math.max(at - 1, 0)
                  : event.key === 'Home'
                    ? 0
                    : event.key === 'End'
                      ? last
                      : null;
        if (next === null || at < 0) return;
        event.preventDefault();
        const id = listed[next].id;
        show(id);
        tabs.current?.querySelector<HTMLElement>(`#settings-tab-${id}`)?.focus();
    };
    // A page of the window: shown while its sidebar entry is the chosen one.
    const page = (id: string) => ({
        id: `settings-${id}`,
        className: 'settings-page',
        role: 'tabpanel',
        'aria-labelledby': `settings-tab-${id}`,
        hidden: active !== id || (searching && listed.length === 0),
    });
    // A group named as its page stands under the page's bar without a title of its own.
    const groups = (section: string): ReactNode =>
        values === null
            ? null
            : kPreferenceGroups
                  .filter((group) => kGroupSection[group.id] === section)
                  .map((group) => {
                      const shown = group.preferences.filter((preference) => preference.key in values);
                      if (shown.length === 0) return null;
                      const titled = group.title() !== kSections.find((page) => page.id === section)?.title();
                      return (
                          <fieldset key={group.id} className="ui-boxed-section">
                              {titled && <legend className="ui-boxed-title">{group.title()}</legend>}
                              <div className="ui-boxed-list">
                                  {shown.map((preference) => (
                                      <Control
                                          key={preference.key}
                                          preference={preference}
                                          value={values[preference.key]}
                                          editable={editable}
                                          onChange={(value) => change(preference, value)}
                                      />
                                  ))}
                              </div>
                          </fieldset>
                      );
                  });
    return (
        <main className="window-frame settings-window" data-view="settings">
            <nav className="settings-sidebar" aria-label={t('Settings')}>
                <div className="pane-bar settings-sidebar-bar">
                    <h1 className="pane-bar-title settings-title">{t('Settings')}</h1>
                </div>
                <input
                    ref={search}
                    type="search"
                    className="settings-search"
                    aria-label={t('Search settings')}
                    placeholder={t('Search settings')}
                    style={{['--placeholder-length' as string]: t('Search settings').length}}
                    aria-keyshortcuts="Control+F"
                    value={query}
                    onChange={(event) => setQuery(event.target.value)}
                    onKeyDown={(event) => {
                        if (event.key === 'Escape' && query !== '') {
                            event.preventDefault();
                            setQuery('');
                        }
                    }}
                />
                <div
                    ref={tabs}
                    className="settings-pages"
                    role="tablist"
                    aria-orientation="vertical"
                    aria-label={t('Settings')}
                    onKeyDown={sidebarKeys}
                >
                    {listed.map(({id, title, icon: Icon}) => (
                        <Button
                            key={id}
                            id={`settings-tab-${id}`}
                            type="button"
                            role="tab"
                            className={`settings-nav settings-nav-${id}`}
                            aria-selected={active === id}
                            aria-controls={`settings-${id}`}
                            tabIndex={active === id ? 0 : -1}
                            onClick={() => show(id)}
                        >
                            <Icon aria-hidden="true" size={16} />
                            {title()}
                        </Button>
                    ))}
                </div>
                <span className="settings-sidebar-space" />
                <Button
                    type="button"
                    className="settings-nav settings-accounts"
                    onClick={() => opener.open({kind: 'accounts'}).catch((error: Error) => setFailure(error.message))}
                >
                    <OpenInWindowIcon aria-hidden="true" size={16} />
                    {t('Accounts')}
                </Button>
            </nav>
            <div className="settings-main">
                <header className="pane-bar settings-page-bar">
                    <h2 className="pane-bar-title">{listed.find((section) => section.id === active)?.title()}</h2>
                </header>
                <div className="settings-content" ref={content}>
                    {searching && listed.length === 0 && (
                        <EmptyState
                            className="settings-no-match"
                            icon={SearchIcon}
                            compact
                            title={t('No settings match your search.')}
                        />
                    )}
                    {failure !== null && (
                        <Banner tone="error" className="pane-failure-line">
                            <span className="pane-failure">{failure}</span>
                        </Banner>
                    )}
                    <form className="settings-form" onSubmit={(e) => e.preventDefault()}>
                        <section {...page('appearance')}>{groups('appearance')}</section>
                        <section {...page('mail')}>{groups('mail')}</section>
                    </form>
                    <section {...page('local-ai')}>{pages['local-ai']}</section>
                    <section {...page('agents')}>{pages.agents}</section>
                    <section {...page('drive')}>{pages.drive}</section>
                    <section {...page('profiles')}>
                        <ProfileSettings bridge={bridge} />
                    </section>
                    <section {...page('storage')}>
                        <StorageSettings />
                    </section>
                </div>
            </div>
        </main>
    );
}

export const SettingsWindow = withBridge(SettingsWindowView);

export default SettingsWindow;
