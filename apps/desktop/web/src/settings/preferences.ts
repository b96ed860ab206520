// The preferences the settings window edits, grouped as the window shows them, with the values each accepts.
import type {Bridge} from '../bridge';
import type {SettingKey, Settings} from '../generated/bindings';
import {kLanguages, t} from '../i18n';
import {SettingsApi} from './api';

export type PreferenceValue = string | number | boolean;

// The keys of the store's preferences whose values are of type V.
type KeyOf<V> = {[K in SettingKey]: Settings[K] extends V ? K : never}[SettingKey];

export type Preference =
    | {
          key: KeyOf<boolean>;
          label: () => string;
          kind: 'boolean';
      }
    | {
          key: KeyOf<string>;
          label: () => string;
          kind: 'choice';
          // Each value with its name in the interface language.
          choices: ReadonlyArray<readonly [string, () => string]>;
      }
    | {
          key: KeyOf<string>;
          label: () => string;
          kind: 'text';
          maxBytes: number;
      };

export interface PreferenceGroup {
    id: 'appearance' | 'layout' | 'mail';
    title: () => string;
    preferences: Preference[];
}

export const kPreferenceGroups: PreferenceGroup[] = [
    {
        id: 'appearance',
        title: () => t('Appearance'),
        preferences: [
            {
                key: 'appearance.language',
                label: () => t('Language'),
                kind: 'choice',
                // A language is named in its own language.
                choices: [
                    ['system', () => t('System language')],
                    ...kLanguages.map(([code, name]) => [code, () => name] as const),
                ],
            },
            {
                key: 'appearance.theme',
                label: () => t('Theme'),
                kind: 'choice',
                choices: [
                    ['system', () => t('System')],
                    ['light', () => t('Light')],
                    ['dark', () => t('Dark')],
                ],
            },
            {
                key: 'appearance.density',
                label: () => t('Density'),
                kind: 'choice',
                choices: [
                    ['normal', () => t('Normal')],
                    ['compact', () => t('Compact')],
                ],
            },
        ],
    },
    {
        id: 'layout',
        title: () => t('Layout'),
        preferences: [
            {
                key: 'layout.reading_pane',
                label: () => t('Reading pane'),
                kind: 'choice',
                choices: [
                    ['right', () => t('Right')],
                    ['bottom', () => t('Bottom')],
                    ['off', () => t('Off')],
                ],
            },
            {key: 'layout.calendar_overview', label: () => t('Show the calendar overview'), kind: 'boolean'},
        ],
    },
    {
        id: 'mail',
        title: () => t('Mail'),
        preferences: [
            {key: 'mail.mark_read_on_open', label: () => t('Mark messages as read when opened'), kind: 'boolean'},
            {key: 'mail.download_external_images', label: () => t('Load remote images automatically'), kind: 'boolean'},
            {key: 'mail.notifications', label: () => t('Notify me of new mail'), kind: 'boolean'},
            {key: 'mail.notification_preview', label: () => t('Show a preview in notifications'), kind: 'boolean'},
            {key: 'mail.signature_text', label: () => t('Signature'), kind: 'text', maxBytes: 16384},
        ],
    },
];

// The value a control holds is checked as the store checks it, so that a refused write is the exception; a refusal
// in the interface language.
export function checkValue(preference: Preference, value: PreferenceValue): string | null {
    switch (preference.kind) {
        case 'boolean':
            return typeof value === 'boolean' ? null : t('Invalid preference value');
        case 'choice':
            return preference.choices.some(([choice]) => choice === value) ? null : t('Invalid preference value');
        case 'text':
            if (typeof value !== 'string' || value.includes('\0')) return t('Invalid preference value');
            return new TextEncoder().encode(value).length > preference.maxBytes ? t('This text is too long.') : null;
    }
}

export function readPreferences(bridge: Bridge): Promise<Settings> {
    return new SettingsApi(bridge).preferences();
}

export function writePreference(bridge: Bridge, key: SettingKey, value: PreferenceValue): Promise<unknown> {
    return new SettingsApi(bridge).setPreference(key, value);
}
