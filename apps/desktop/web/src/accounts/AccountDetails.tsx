// An account's details in the accounts window: what the account holds on this device, how its messages are
// downloaded, and an Exchange account's automatic replies, read from and saved to its server.
import {useEffect, useRef, useState} from 'react';
import {useBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import type {AccountStatistics, MailDownloadPolicy, OofSettings} from '../generated/bindings';
import {formatNumber, t, translator} from '../i18n';
import {sizeText} from '../messageContent';
import {useServed} from '../served';
import {kindsWith, type AccountKind} from '../accountKinds';
import {accountsApi} from './api';
import {BoxedList, BoxedRow, Button, DateTimeField, Switch} from '../ui';
import {dateFieldFormat, timeFieldFormat, useRegional} from '../formatting';

// What the details need of an account record ("accounts.list" gives the capabilities with it).
export interface DetailedAccount {
    id: string;
    kind: AccountKind;
    capabilities?: {vacation_response?: boolean};
}

const kDetailCommands = [
    'accounts.reconnect',
    'accounts.statistics',
    'mail.download_policy',
    'mail.set_download_policy',
    'oof.get',
    'oof.set',
] as const;

// Kinds whose mail is downloaded by a policy; CalDAV accounts hold calendars only and Local Folders never download.
const kMailDownloads = kindsWith('mailDownloads');

function Statistics({account}: {account: DetailedAccount}) {
    const bridge = useBridge();
    const [statistics, setStatistics] = useState<AccountStatistics | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    useEffect(() => {
        let live = true;
        accountsApi(bridge)
            .statistics(account.id)
            .then(
                (read) => live && setStatistics(read),
                (error: unknown) => live && setFailure(translator.error(error)),
            );
        return () => {
            live = false;
        };
    }, [bridge, account.id]);
    return (
        <BoxedList title={t('Statistics')} className="account-statistics">
            {failure !== null && <BoxedRow label={t('Statistics')} error={failure} />}
            {statistics !== null && (
                <>
                    <BoxedRow
                        label={t('Messages')}
                        end={<span className="statistic-messages">{formatNumber(statistics.messages)}</span>}
                    />
                    <BoxedRow
                        label={t('Unread')}
                        end={<span className="statistic-unread">{formatNumber(statistics.unread)}</span>}
                    />
                    <BoxedRow
                        label={t('Downloaded to this computer')}
                        end={
                            <span className="statistic-downloaded">
                                {t(
                                    '{0} of {1} messages, {2}',
                                    statistics.cached_messages,
                                    statistics.messages,
                                    sizeText(statistics.cached_message_bytes),
                                )}
                            </span>
                        }
                    />
                    <BoxedRow
                        label={t('Folders')}
                        end={<span className="statistic-folders">{formatNumber(statistics.folders)}</span>}
                    />
                    <BoxedRow
                        label={t('Last checked')}
                        end={
                            <span className="statistic-checked">
                                {statistics.last_checked_at === null
                                    ? t('Not yet')
                                    : new Date(statistics.last_checked_at * 1000).toLocaleString()}
                            </span>
                        }
                    />
                </>
            )}
        </BoxedList>
    );
}

// A panel's settings read from the server with one command and saved with another: the settings being edited, the
// failure of the last read or save, the notice after a save and whether one is under way. An answer that comes
// after the panel moved to another account (or was closed) is dropped.
interface PanelSettings<T> {
    value: T | null;
    setValue: (value: T) => void;
    failure: string | null;
    setFailure: (failure: string | null) => void;
    notice: string | null;
    busy: boolean;
    read: () => void;
    // Saves through `write`; the settings it answers with, if any, are shown from then on.
    save: (write: () => Promise<T | undefined>) => void;
}

function usePanelSettings<T>(
    bridge: Bridge,
    accountId: string,
    load: () => Promise<T>,
    shown?: (value: T) => void,
): PanelSettings<T> {
    const [value, setValue] = useState<T | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [notice, setNotice] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    // Each read or change of account starts a generation; an answer of an older one is dropped.
    const generation = useRef(0);
    const drop = () => {
        generation.current += 1;
    };
    const show = (read: T) => {
        setValue(read);
        shown?.(read);
    };
    const read = () => {
        const asked = ++generation.current;
        setFailure(null);
        load().then(
            (answer) => asked === generation.current && show(answer),
            (error: unknown) => asked === generation.current && setFailure(translator.error(error)),
        );
    };
    useEffect(() => {
        read();
        return drop;
        // eslint-disable-next-line react-hooks/exhaustive-deps -- read again for another account only
    }, [bridge, accountId]);
    const save = (write: () => Promise<T | undefined>) => {
        const asked = generation.current;
        setBusy(true);
        setFailure(null);
        setNotice(null);
        write()
            .then(
                (saved) => {
                    if (asked !== generation.current) return;
                    if (saved !== undefined) show(saved);
                    setNotice(t('Saved.'));
                },
                (error: unknown) => asked === generation.current && setFailure(translator.error(error)),
            )
            .finally(() => setBusy(false));
    };
    return {value, setValue, failure, setFailure, notice, busy, read, save};
}

// The last row of a panel whose settings are saved: the failure, the notice after a save and the Save button
// ("save-<name>", its notice "<name>-notice").
function SaveRow({
    name,
    settings,
    suggested = false,
    blocked = false,
    onSave,
}: {
    name: string;
    settings: Pick<PanelSettings<unknown>, 'failure' | 'notice' | 'busy'>;
    suggested?: boolean;
    // A field of the panel reads as no value.
    blocked?: boolean;
    onSave: () => void;
}) {
    return (
        <BoxedRow
            label=""
            error={settings.failure ?? undefined}
            end={
                <>
                    {settings.notice !== null && (
                        <span role="status" className={`${name}-notice`}>
                            {settings.notice}
                        </span>
                    )}
                    <Button
                        className={`save-${name}`}
                        kind={suggested ? 'suggested' : undefined}
                        disabled={settings.busy || blocked}
                        onClick={onSave}
                    >
                        {t('Save')}
                    </Button>
                </>
            }
        />
    );
}

function Downloads({account, editable}: {account: DetailedAccount; editable: boolean}) {
    const bridge = useBridge();
    const [days, setDays] = useState('');
    const settings = usePanelSettings(
        bridge,
        account.id,
        () => accountsApi(bridge).downloadPolicy(account.id),
        (read: MailDownloadPolicy) => setDays(read.window === 'All' ? '' : String(read.window.Days)),
    );
    const {value: policy, setValue: setPolicy, failure} = settings;
    if (policy === null)
        return failure === null ? null : (
            <BoxedList title={t('Downloads')}>
                <BoxedRow label={t('Downloads')} error={failure} />
            </BoxedList>
        );
    const save = () => {
        const trimmed = days.trim();
        const count = Number(trimmed);
        if (trimmed !== '' && (!Number.isInteger(count) || count < 1 || count > 65535)) {
            settings.setFailure(t('Choose a positive download period'));
            return;
        }
        settings.save(() =>
            accountsApi(bridge).setDownloadPolicy({
                account: account.id,
                policy: {download_on_open: policy.download_on_open, window: trimmed === '' ? 'All' : {Days: count}},
            }),
        );
    };
    return (
        <BoxedList
            title={t('Downloads')}
            className="account-downloads"
            description={t('Which messages are kept on this computer to read offline.')}
        >
            <BoxedRow
                label={t('Download a message when it is opened')}
                description={t('Otherwise a message kept on the server is downloaded only when you ask.')}
                control={
                    <Switch
                        name="download-on-open"
                        checked={policy.download_on_open}
                        disabled={!editable}
                        onChange={(event) => setPolicy({...policy, download_on_open: event.target.checked})}
                    />
                }
            />
            <BoxedRow
                label={t('Days of mail downloaded ahead (empty: all)')}
                control={
                    <input
                        name="download-days"
                        inputMode="numeric"
                        value={days}
                        readOnly={!editable}
                        onChange={(event) => setDays(event.target.value)}
                    />
                }
            />
            {editable && <SaveRow name="downloads" settings={settings} onSave={save} />}
        </BoxedList>
    );
}

// "2026-03-02T09:30:00Z" as the value of a date-time field ("YYYY-MM-DDTHH:MM"), in local time; empty for none.
export function localInput(iso: string | null): string {
    if (iso === null) return '';
    const date = new Date(iso);
    if (Number.isNaN(date.getTime())) return '';
    const pad = (n: number) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// A date-time field's value as an instant in UTC; null for an empty field.
export function fromLocalInput(value: string): string | null {
    if (value === '') return null;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

function AutomaticReplies({account, editable}: {account: DetailedAccount; editable: boolean}) {
    const bridge = useBridge();
    const panel = usePanelSettings<OofSettings>(bridge, account.id, () =>
        accountsApi(bridge).automaticReplies(account.id),
    );
    const {value: settings, setValue: setSettings, failure, read} = panel;
    const regional = useRegional(bridge);
    // The start or the end typed names no moment: nothing is saved until it reads.
    const [unreadable, setUnreadable] = useState({from: false, to: false});
    useEffect(() => setUnreadable({from: false, to: false}), [account.id]);
    const moment = (key: 'from' | 'to') => (value: string | null) => {
        setUnreadable((now) => ({...now, [key]: value === null}));
        if (value !== null && settings !== null) setSettings({...settings, [key]: fromLocalInput(value)});
    };
    const save = () => {
        if (settings === null || unreadable.from || unreadable.to) return;
        panel.save(() => accountsApi(bridge).setAutomaticReplies(account.id, settings));
    };
    return (
        <BoxedList
            title={t('Automatic replies')}
            className="account-oof"
            description={t('Answers the server sends for you while you are away.')}
        >
            {settings === null ? (
                <BoxedRow
                    label={t('Automatic replies')}
                    error={failure ?? undefined}
                    end={
                        failure !== null && (
                            <Button className="oof-retry" onClick={read}>
                                {t('Retry')}
                            </Button>
                        )
                    }
                />
            ) : (
                <>
                    <BoxedRow
                        label={t('Send automatic replies')}
                        control={
                            <Switch
                                name="oof-enabled"
                                checked={settings.enabled}
                                disabled={!editable}
                                onChange={(event) => setSettings({...settings, enabled: event.target.checked})}
                            />
                        }
                    />
                    <BoxedRow
                        label={t('From')}
                        description={t('Empty: from now on')}
                        control={
                            <DateTimeField
                                name="oof-from"
                                dateFormat={dateFieldFormat(regional)}
                                timeFormat={timeFieldFormat(regional)}
                                timeLabel={t('Start time')}
                                pickerLabel={t('Choose a date')}
                                value={localInput(settings.from)}
                                readOnly={!editable}
                                onChange={moment('from')}
                            />
                        }
                    />
                    <BoxedRow
                        label={t('Until')}
                        description={t('Empty: until you turn them off')}
                        control={
                            <DateTimeField
                                name="oof-to"
                                dateFormat={dateFieldFormat(regional)}
                                timeFormat={timeFieldFormat(regional)}
                                timeLabel={t('End time')}
                                pickerLabel={t('Choose a date')}
                                value={localInput(settings.to)}
                                readOnly={!editable}
                                onChange={moment('to')}
                            />
                        }
                    />
                    <BoxedRow
                        label={t('Subject')}
                        control={
                            <input
                                name="oof-subject"
                                value={settings.subject}
                                readOnly={!editable}
                                onChange={(event) => setSettings({...settings, subject: event.target.value})}
                            />
                        }
                    />
                    <BoxedRow
                        label={t('Message')}
                        control={
                            <textarea
                                name="oof-text"
                                value={settings.text}
                                readOnly={!editable}
                                onChange={(event) => setSettings({...settings, text: event.target.value, html: null})}
                            />
                        }
                    />
                    {editable && (
                        <SaveRow
                            name="oof"
                            settings={panel}
                            suggested
                            blocked={unreadable.from || unreadable.to}
                            onSave={save}
                        />
                    )}
                </>
            )}
        </BoxedList>
    );
}

// A fresh connection of the account, after the user put right what kept it from its server.
function Connection({account}: {account: DetailedAccount}) {
    const bridge = useBridge();
    const [notice, setNotice] = useState<string | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const reconnect = () => {
        setBusy(true);
        setNotice(null);
        setFailure(null);
        accountsApi(bridge)
            .reconnect(account.id)
            .then(
                () => setNotice(t('Connecting…')),
                (error: unknown) => setFailure(translator.error(error)),
            )
            .finally(() => setBusy(false));
    };
    return (
        <BoxedList title={t('Connection')} className="account-connection">
            <BoxedRow
                label={t('Connect again')}
                description={t('After a problem on the server or the network has been put right.')}
                error={failure ?? undefined}
                end={
                    <>
                        {notice !== null && (
                            <span role="status" className="reconnect-notice">
                                {notice}
                            </span>
                        )}
                        <Button className="account-reconnect" disabled={busy} onClick={reconnect}>
                            {t('Reconnect')}
                        </Button>
                    </>
                }
            />
        </BoxedList>
    );
}

export function AccountDetails({account}: {account: DetailedAccount}) {
    const bridge = useBridge();
    const served = useServed(bridge, kDetailCommands);
    return (
        <div className="account-details">
            {served.has('accounts.reconnect') && account.kind !== 'Local' && <Connection account={account} />}
            {served.has('accounts.statistics') && <Statistics account={account} />}
            {served.has('mail.download_policy') && kMailDownloads.has(account.kind) && (
                <Downloads account={account} editable={served.has('mail.set_download_policy')} />
            )}
            {/* Only Exchange's provider answers automatic replies. */}
            {served.has('oof.get') &&
                account.kind === 'ExchangeEws' &&
                account.capabilities?.vacation_response === true && (
                    <AutomaticReplies account={account} editable={served.has('oof.set')} />
                )}
        </div>
    );
}
