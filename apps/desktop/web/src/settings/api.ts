// The commands the settings window calls: the preferences, the profiles, and the storage and its sharing.
import type {Bridge} from '../bridge';
import {invokeCommand} from '../commands';
import type {
    Account,
    AccountProfileInput,
    AccountProfileState,
    ConfigurationStatus,
    ContentCacheStatus,
    SettingKey,
    Settings,
} from '../generated/bindings';

export class SettingsApi {
    constructor(readonly bridge: Bridge) {}

    preferences(): Promise<Settings> {
        return invokeCommand(this.bridge, 'settings.get');
    }

    // A value the preference's own check let through, which is one its key takes.
    setPreference(key: SettingKey, value: string | number | boolean): Promise<unknown> {
        return invokeCommand(this.bridge, 'settings.set', {patch: {[key]: value} as Partial<Settings>});
    }

    accounts(): Promise<Account[]> {
        return invokeCommand(this.bridge, 'accounts.list');
    }

    saveProfile(input: AccountProfileInput): Promise<AccountProfileState> {
        return invokeCommand(this.bridge, 'profiles.save', {input});
    }

    reorderProfiles(ids: string[]): Promise<AccountProfileState> {
        return invokeCommand(this.bridge, 'profiles.reorder', {ids});
    }

    deleteProfile(id: string): Promise<AccountProfileState> {
        return invokeCommand(this.bridge, 'profiles.delete', {id});
    }

    storage(): Promise<ContentCacheStatus> {
        return invokeCommand(this.bridge, 'storage.status');
    }

    sharing(): Promise<ConfigurationStatus> {
        return invokeCommand(this.bridge, 'configuration.status');
    }

    setCacheLimit(bytes: number): Promise<ContentCacheStatus> {
        return invokeCommand(this.bridge, 'storage.set_cache_limit', {bytes});
    }
}
