// The drive section of the settings: for each account of the maker's service, whom its drive is linked as, the
// browser sign-in (the status is asked again every 2 seconds while it runs), unlinking, and the drive's address. An
// address outside the maker's domain receives the account's sign-in only once the user has confirmed it here; saves
// that waited for the confirmation go on after it.
import {useEffect, useState} from 'react';
import {useBridge, withBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {BridgeError} from '../bridge';
import type {Account} from '../folders';
import {t, translator} from '../i18n';
import {useServed, type Served} from '../served';
import {driveApi, kHostUnconfirmed, type DriveLinkStatus} from '../driveAccess';
import {ConfirmDriveHost} from '../ConfirmDriveHost';
import {Button} from '../ui';

const kDriveCommands = [
    'drive.status',
    'drive.start_link',
    'drive.unlink',
    'drive.set_url',
    'drive.confirm_host',
] as const;
const kPollMs = 2000;

function DriveAccount({account, served}: {account: Account; served: Served}) {
    const bridge = useBridge();
    const [status, setStatus] = useState<DriveLinkStatus | null>(null);
    const [url, setUrl] = useState('');
    const [failure, setFailure] = useState<string | null>(null);
    const [unconfirmed, setUnconfirmed] = useState(false);

    const show = (next: DriveLinkStatus) => {
        setStatus(next);
        setUrl(next.url);
    };
    const act = (work: Promise<DriveLinkStatus>) => {
        setFailure(null);
        work.then(show, (error: unknown) => {
            setUnconfirmed(error instanceof BridgeError && error.code === kHostUnconfirmed);
            setFailure(translator.error(error));
        });
    };

    useEffect(() => {
        driveApi(bridge)
            .status(account.id)
            .then(show, (error: unknown) => setFailure(translator.error(error)));
    }, [bridge, account.id]);
    useEffect(() => {
        if (!status?.linking) return;
        const timer = window.setTimeout(
            () =>
                driveApi(bridge)
                    .status(account.id)
                    .then(show, () => undefined),
            kPollMs,
        );
        return () => window.clearTimeout(timer);
    }, [bridge, account.id, status]);

    return (
        <fieldset className="ui-boxed-list drive-account" data-account={account.id}>
            <legend className="drive-account-name">{account.display_name || account.email}</legend>
            <div className="ui-boxed-row">
                <span className="ui-boxed-row-text">
                    {status !== null && (
                        <span className="ui-boxed-row-label drive-linked">
                            {status.linked_as !== null ? t('Linked as {0}', status.linked_as) : status.url}
                        </span>
                    )}
                    {status?.error && (
                        <span className="ui-boxed-row-error drive-error" role="alert">
                            {translator.backEnd(status.error, status.error_text, status.error_args)}
                        </span>
                    )}
                    {failure !== null && (
                        <span className="ui-boxed-row-error drive-error" role="alert">
                            {failure}
                        </span>
                    )}
                </span>
                <span className="ui-boxed-row-control">
                    {served.has('drive.unlink') && status?.linked_as && (
                        <Button
                            type="button"
                            className="drive-unlink"
                            onClick={() => act(driveApi(bridge).unlink(account.id))}
                        >
                            {t('Disconnect')}
                        </Button>
                    )}
                    {served.has('drive.start_link') && (
                        <Button
                            type="button"
                            className="drive-start-link"
                            kind={status?.linked_as ? 'normal' : 'suggested'}
                            disabled={status?.linking === true}
                            onClick={() => act(driveApi(bridge).startLink(account.id))}
                        >
                            {t('Link Ruzuvir Drive')}
                        </Button>
                    )}
                </span>
            </div>
            {served.has('drive.set_url') && (
                <form
                    className="ui-boxed-row drive-url"
                    onSubmit={(event) => {
                        event.preventDefault();
                        act(driveApi(bridge).setUrl(account.id, url));
                    }}
                >
                    <label className="drive-url-field">
                        <span className="ui-boxed-row-label">{t('Address')}</span>
                        <input type="url" value={url} onChange={(event) => setUrl(event.target.value)} />
                    </label>
                    <Button type="submit">{t('Save')}</Button>
                </form>
            )}
            {unconfirmed && served.has('drive.confirm_host') && (
                <div className="ui-boxed-row">
                    <ConfirmDriveHost
                        account={account.id}
                        onConfirmed={(next) => {
                            setUnconfirmed(false);
                            setFailure(null);
                            show(next);
                        }}
                    />
                </div>
            )}
        </fieldset>
    );
}

function DriveSettingsView({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, kDriveCommands);
    const [accounts, setAccounts] = useState<Account[]>([]);
    useEffect(() => {
        if (!served.has('drive.status')) return;
        driveApi(bridge)
            .accounts()
            .then(
                (list) => setAccounts(list.filter((account) => account.kind === 'Ruzuvir')),
                () => undefined,
            );
    }, [bridge, served]);
    if (!served.has('drive.status') || accounts.length === 0) return null;
    return (
        <section className="ui-boxed-section drive-settings" aria-label={t('Ruzuvir Drive')}>
            {accounts.map((account) => (
                <DriveAccount key={account.id} account={account} served={served} />
            ))}
        </section>
    );
}

export const DriveSettings = withBridge(DriveSettingsView);
