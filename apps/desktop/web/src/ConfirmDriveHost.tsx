// The user's consent before the account's sign-in goes to a drive address outside the maker's domain: the address is
// shown as the back end has it, and trusting it confirms exactly that address.
import {useState} from 'react';
import {useBridge} from './bridgeContext';
import {t, translator} from './i18n';
import {driveApi, type DriveLinkStatus} from './driveAccess';
import {Button} from './ui';

export interface ConfirmDriveHostProps {
    account: string;
    onConfirmed: (status: DriveLinkStatus) => void;
}

export function ConfirmDriveHost({account, onConfirmed}: ConfirmDriveHostProps) {
    const bridge = useBridge();
    const [url, setUrl] = useState<string | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);

    // The address in force is read afresh, so the one the user trusts is the one the sign-in would go to.
    const ask = async () => {
        setBusy(true);
        setFailure(null);
        try {
            setUrl((await driveApi(bridge).status(account)).url);
        } catch (error) {
            setFailure(translator.error(error));
        } finally {
            setBusy(false);
        }
    };
    const confirm = async (address: string) => {
        setBusy(true);
        setFailure(null);
        try {
            const status = await driveApi(bridge).confirmHost(account, address);
            setUrl(null);
            onConfirmed(status);
        } catch (error) {
            setFailure(translator.error(error));
        } finally {
            setBusy(false);
        }
    };

    return (
        <div className="drive-confirm" role="group">
            {url === null ? (
                <Button type="button" className="drive-confirm-host" disabled={busy} onClick={() => void ask()}>
                    {t('Trust this Drive address')}
                </Button>
            ) : (
                <>
                    <p className="drive-confirm-question">{t('Sign in to {0} with this account?', url)}</p>
                    <Button
                        type="button"
                        className="drive-confirm-yes"
                        disabled={busy}
                        onClick={() => void confirm(url)}
                    >
                        {t('Trust this Drive address')}
                    </Button>
                    <Button type="button" className="drive-confirm-no" disabled={busy} onClick={() => setUrl(null)}>
                        {t('Cancel')}
                    </Button>
                </>
            )}
            {failure !== null && (
                <p className="drive-error" role="alert">
                    {failure}
                </p>
            )}
        </div>
    );
}
