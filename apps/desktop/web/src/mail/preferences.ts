// The mail preferences of the settings object, read at start and again after every change of the settings.
import type {Bridge, StoreChanged} from '../bridge';
import {listPreferences, type ListFilters, type Sort} from './query';
import {MailApi} from './api';

export interface MailPreferences {
    sort: Sort;
    filters: ListFilters;
    markReadOnOpen: boolean;
    downloadExternalImages: boolean;
}

// A preference the settings do not hold takes the program's own default: messages are marked read on opening and
// remote images wait to be asked for.
export function mailPreferences(settings: Record<string, unknown> | null): MailPreferences {
    return {
        ...listPreferences(settings),
        markReadOnOpen: settings?.['mail.mark_read_on_open'] !== false,
        downloadExternalImages: settings?.['mail.download_external_images'] === true,
    };
}

// Calls `use` with the preferences now and after each settings change; returns the end of the watch.
export function watchMailPreferences(bridge: Bridge, use: (preferences: MailPreferences) => void): () => void {
    let live = true;
    const read = () => {
        new MailApi(bridge).settings().then(
            (answer) => {
                if (live) use(mailPreferences(answer.status === 'ok' ? answer.data : null));
            },
            () => {},
        );
    };
    read();
    const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
        if (change.scope === 'settings') read();
    });
    return () => {
        live = false;
        stop();
    };
}
