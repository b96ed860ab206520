// Settings, Storage: how much downloaded mail this computer holds against its budget, and the budget itself (lower
// it and the least recently read messages are dropped from this computer; they stay on their servers).
import {useEffect, useState} from 'react';
import {useBridge} from '../bridgeContext';
import {SettingsApi} from './api';
import type {ConfigurationStatus, ContentCacheStatus} from '../generated/bindings';
import {t, translator} from '../i18n';
import {sizeText} from '../messageContent';
import {useServed} from '../served';
import {BoxedList, BoxedRow} from '../ui';

const kGiB = 1024 ** 3;
// The budgets offered; the current one joins them when it is another.
const kBudgets = [kGiB / 2, kGiB, 2 * kGiB, 5 * kGiB, 10 * kGiB, 20 * kGiB, 50 * kGiB, 100 * kGiB];

export function budgetChoices(status: ContentCacheStatus): number[] {
    const offered = kBudgets.filter((bytes) => bytes <= status.max_limit);
    if (!offered.includes(status.cache_limit)) offered.push(status.cache_limit);
    return offered.sort((a, b) => a - b);
}

export function StorageSettings() {
    const bridge = useBridge();
    const served = useServed(bridge, ['storage.status', 'storage.set_cache_limit', 'configuration.status']);
    const [status, setStatus] = useState<ContentCacheStatus | null>(null);
    const [sharing, setSharing] = useState<ConfigurationStatus | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const reading = served.has('storage.status');
    useEffect(() => {
        if (!reading) return;
        new SettingsApi(bridge).storage().then(setStatus, (error: unknown) => setFailure(translator.error(error)));
    }, [bridge, reading]);
    const sharingRead = served.has('configuration.status');
    useEffect(() => {
        if (!sharingRead) return;
        new SettingsApi(bridge).sharing().then(setSharing, () => setSharing(null));
    }, [bridge, sharingRead]);
    if (!reading && !sharingRead) return null;
    const choose = (bytes: number) => {
        setFailure(null);
        new SettingsApi(bridge)
            .setCacheLimit(bytes)
            .then(setStatus, (error: unknown) => setFailure(translator.error(error)));
    };
    return (
        <BoxedList className="storage-settings">
            {failure !== null && <BoxedRow label={t('Downloaded messages and attachments')} error={failure} />}
            {status !== null && (
                <>
                    <BoxedRow
                        label={t('Downloaded messages and attachments')}
                        description={
                            status.over_limit
                                ? t('More than the limit: the oldest read messages are removed first.')
                                : undefined
                        }
                        end={<span className="storage-used">{sizeText(status.cached_bytes)}</span>}
                    />
                    <BoxedRow
                        label={t('Keep at most')}
                        description={t(
                            'A lower limit removes the least recently read messages from this computer; they stay on the server.',
                        )}
                        control={
                            <select
                                name="storage-limit"
                                value={String(status.cache_limit)}
                                disabled={!served.has('storage.set_cache_limit')}
                                onChange={(event) => choose(Number(event.target.value))}
                            >
                                {budgetChoices(status).map((bytes) => (
                                    <option key={bytes} value={String(bytes)}>
                                        {sizeText(bytes)}
                                    </option>
                                ))}
                            </select>
                        }
                    />
                </>
            )}
            {sharing !== null && sharing.detail !== null && (
                <BoxedRow
                    label={t('Accounts on other devices')}
                    description={translator.backEnd(sharing.detail, sharing.detail_text, sharing.detail_args)}
                    className="sharing-status"
                />
            )}
        </BoxedList>
    );
}
