import {useEffect, useState} from 'react';
import type {Bridge, StoreChanged} from '../bridge';
import {failureText} from '../calendar/failure';
import {chooseLanguage, systemLanguage, t} from '../i18n';
import {AgentSettings} from '../agents/AgentSettings';
import {DriveSettings} from '../drive/DriveSettings';
import {AiSettings} from '../ai/AiSettings';
import {AssistantRulesSettings} from '../ai/AssistantRulesSettings';
import {useServed} from '../served';
import {
    checkValue,
    kPreferenceGroups,
    readPreferences,
    writePreference,
    type Preference,
    type PreferenceValue,
} from './preferences';
import '../calendar/calendar.css';

const kReadFailed = 'Settings could not be read. Please retry.';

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
                ? t(value === true ? 'On' : 'Off')
                : preference.kind === 'choice'
                  ? (preference.choices.find(([choice]) => choice === value)?.[1] ?? String(value))
                  : String(value ?? '');
        return (
            <p className="preference-value" data-key={name}>
                <span>{t(preference.label)}</span>:{' '}
                <span>
                    {preference.kind === 'choice' && preference.key !== 'appearance.language' ? t(shown) : shown}
                </span>
            </p>
        );
    }
    switch (preference.kind) {
        case 'boolean':
            return (
                <label>
                    <input
                        type="checkbox"
                        name={name}
                        checked={value === true}
                        onChange={(e) => onChange(e.target.checked)}
                    />
                    {t(preference.label)}
                </label>
            );
        case 'choice':
            return (
                <label>
                    {t(preference.label)}
                    <select name={name} value={String(value)} onChange={(e) => onChange(e.target.value)}>
                        {preference.choices.map(([choice, label]) => (
                            <option key={choice} value={choice}>
                                {preference.key === 'appearance.language' && choice !== 'system' ? label : t(label)}
                            </option>
                        ))}
                    </select>
                </label>
            );
        case 'text':
            return (
                <label className="text-preference">
                    {t(preference.label)}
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

// The settings window: every preference of this build with its current value; editable when the program can
// store them.
export function SettingsWindow({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, ['settings.set']);
    const [values, setValues] = useState<Record<string, unknown> | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    useEffect(() => {
        const read = () => readPreferences(bridge).then(setValues, () => setFailure(t(kReadFailed)));
        read();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'settings') read();
        });
    }, [bridge]);
    const editable = served.has('settings.set');
    const change = (preference: Preference, value: PreferenceValue) => {
        const refused = checkValue(preference, value);
        if (refused !== null) {
            setFailure(t(refused));
            return;
        }
        setFailure(null);
        setValues((before) => ({...before, [preference.key]: value}));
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
    return (
        <main className="window-frame" data-view="settings">
            <header>
                <h1>{t('Settings')}</h1>
            </header>
            {failure !== null && (
                <p role="alert" className="pane-failure">
                    {failure}
                </p>
            )}
            {values !== null && (
                <form className="settings-form" onSubmit={(e) => e.preventDefault()}>
                    {kPreferenceGroups.map((group) => {
                        const present = group.preferences.filter((preference) => preference.key in values);
                        if (present.length === 0) return null;
                        return (
                            <fieldset key={group.title}>
                                <legend>{t(group.title)}</legend>
                                {present.map((preference) => (
                                    <Control
                                        key={preference.key}
                                        preference={preference}
                                        value={values[preference.key]}
                                        editable={editable}
                                        onChange={(value) => change(preference, value)}
                                    />
                                ))}
                            </fieldset>
                        );
                    })}
                </form>
            )}
            <AiSettings bridge={bridge} />
            <AssistantRulesSettings bridge={bridge} />
            <AgentSettings bridge={bridge} />
            <DriveSettings bridge={bridge} />
        </main>
    );
}
