// The preferences the settings window edits, grouped as the window shows them, with the values each accepts.
import type {Bridge} from '../bridge';
import {kLanguages} from '../i18n';
import {invokeCommand} from '../commands';

export type PreferenceValue = string | number | boolean;

export type Preference =
    | {
          key: string;
          label: string;
          kind: 'boolean';
      }
    | {
          key: string;
          label: string;
          kind: 'choice';
          choices: ReadonlyArray<readonly [string, string]>;
      }
    | {
          key: string;
          label: string;
          kind: 'text';
          maxBytes: number;
      };

export interface PreferenceGroup {
    title: string;
    preferences: Preference[];
}

export const kPreferenceGroups: PreferenceGroup[] = [
    {
        title: 'Appearance',
        preferences: [
            {
                key: 'appearance.language',
                label: 'Language',
                kind: 'choice',
                choices: [['system', 'System language'], ...kLanguages.map(([code, name]) => [code, name] as const)],
            },
            {
                key: 'appearance.theme',
                label: 'Theme',
                kind: 'choice',
                choices: [
                    ['system', 'System'],
                    ['light', 'Light'],
                    ['dark', 'Dark'],
                ],
            },
            {
                key: 'appearance.density',
                label: 'Density',
                kind: 'choice',
                choices: [
                    ['normal', 'Normal'],
                    ['compact', 'Compact'],
                ],
            },
        ],
    },
    {
        title: 'Layout',
        preferences: [
            {
                key: 'layout.reading_pane',
                label: 'Reading pane',
                kind: 'choice',
                choices: [
                    ['right', 'Right'],
                    ['bottom', 'Bottom'],
                    ['off', 'Off'],
                ],
            },
            {key: 'layout.calendar_overview', label: 'Show the calendar overview', kind: 'boolean'},
        ],
    },
    {
        title: 'Mail',
        preferences: [
            {key: 'mail.mark_read_on_open', label: 'Mark messages as read when opened', kind: 'boolean'},
            {key: 'mail.download_external_images', label: 'Load remote images automatically', kind: 'boolean'},
            {key: 'mail.notifications', label: 'Notify me of new mail', kind: 'boolean'},
            {key: 'mail.notification_preview', label: 'Show a preview in notifications', kind: 'boolean'},
            {key: 'mail.signature_text', label: 'Signature', kind: 'text', maxBytes: 16384},
        ],
    },
];

export const kTextTooLong = 'This text is too long.';

// The value a control holds is checked as the store checks it, so that a refused write is the exception.
export function checkValue(preference: Preference, value: PreferenceValue): string | null {
    switch (preference.kind) {
        case 'boolean':
            return typeof value === 'boolean' ? null : 'Invalid preference value';
        case 'choice':
            return preference.choices.some(([choice]) => choice === value) ? null : 'Invalid preference value';
        case 'text':
            if (typeof value !== 'string' || value.includes('\0')) return 'Invalid preference value';
            return new TextEncoder().encode(value).length > preference.maxBytes ? kTextTooLong : null;
    }
}

export function readPreferences(bridge: Bridge): Promise<Record<string, unknown>> {
    return invokeCommand(bridge, 'settings.get');
}

export function writePreference(bridge: Bridge, key: string, value: PreferenceValue): Promise<unknown> {
    return invokeCommand(bridge, 'settings.set', {patch: {[key]: value}});
}
