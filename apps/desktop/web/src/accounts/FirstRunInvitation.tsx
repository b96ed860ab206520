// The main window's invitation to add an account while Local Folders is the only one: one line at the top of the
// window with the one next step. It goes once an account exists, or for this run when the user closes it.
import {useEffect, useState} from 'react';
import {withBridge} from '../bridgeContext';
import type {Bridge, StoreChanged} from '../bridge';
import {t} from '../i18n';
import {accountsApi} from './api';
import {Banner, Button} from '../ui';

function FirstRunInvitationView({bridge, onAdd}: {bridge: Bridge; onAdd: () => void}) {
    const [onlyLocal, setOnlyLocal] = useState(false);
    const [closed, setClosed] = useState(false);
    useEffect(() => {
        let live = true;
        const reload = () =>
            accountsApi(bridge)
                .list()
                .then(
                    (accounts) => {
                        if (live) setOnlyLocal(accounts.every((account) => account.kind === 'Local'));
                    },
                    () => undefined,
                );
        void reload();
        const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'accounts') void reload();
        });
        return () => {
            live = false;
            stop();
        };
    }, [bridge]);
    if (!onlyLocal || closed) return null;
    return (
        <Banner
            tone="info"
            className="first-run-invitation"
            actions={
                <Button kind="suggested" className="add-first-account" onClick={onAdd}>
                    {t('Add an account')}
                </Button>
            }
            onDismiss={() => setClosed(true)}
            dismissLabel={t('Close')}
        >
            {t('No accounts yet. Add an account to see its mail, calendars and contacts here.')}
        </Banner>
    );
}

export const FirstRunInvitation = withBridge(FirstRunInvitationView);
