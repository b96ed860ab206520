// The accounts window: every account with its live sync status, adding an account from its address (AddAccount.tsx),
// signing in again when the server refuses the saved password, edits, and removal after confirmation
// (EditAccount.tsx). Local Folders is listed and never removed. The window's state is `accountsReducer`'s
// (accountsState.ts).
import {accountDisplayName} from '../accountNames';
import {withBridge} from '../bridgeContext';
import {useCallback, useEffect, useReducer, type Dispatch} from 'react';
import type {Bridge, StoreChanged} from '../bridge';
import {failureText} from '../failure';
import {t, translator} from '../i18n';
import {useServed, type Served} from '../served';
import {roundSettled, syncWarningTexts} from '../syncWarnings';
import {CalendarIcon, FolderIcon, MailIcon, WarningIcon} from '../ui/icons';
import {Button, HeaderBar} from '../ui';
import {
    accountsReducer,
    initialAccountsState,
    kindName,
    panelAccount,
    serverAccounts,
    type AccountsAction,
    type AccountsState,
} from './accountsState';
import {AddAccount} from './AddAccount';
import {accountsApi, type AccountRecord, type SyncStatus} from './api';
import {EditAccount, RemoveAccount} from './EditAccount';
import './accounts.css';

const kStateTexts: Record<string, () => string> = {
    idle: () => t('Up to date'),
    syncing: () => t('Synchronizing…'),
    connecting: () => t('Connecting…'),
    error: () => t('Synchronization failed'),
    backoff: () => t('Waiting to retry'),
    auth_required: () => t('Sign-in required'),
};

// The details that only say what a state's own text says, by the ids of their texts ("Sign in required" under
// "Sign-in required"): they are left out.
const kDetailsOfState: Record<string, readonly string[]> = {auth_required: ['contracts.SignInRequired']};

function StatusLine({status, signIn}: {status: SyncStatus | undefined; signIn: boolean}) {
    const state = signIn ? 'auth_required' : (status?.state ?? 'waiting');
    const text = kStateTexts[state]?.() ?? t('Waiting to synchronize');
    const repeated = kDetailsOfState[state]?.includes(status?.detail_text ?? '') === true;
    const detail =
        status?.detail && state !== 'idle' && !repeated
            ? translator.backEnd(status.detail, status.detail_text, status.detail_args)
            : '';
    return (
        <span className="account-status" data-state={state}>
            {text}
            {detail ? ` — ${detail}` : ''}
        </span>
    );
}

// What of the account's last round failed while the rest went on, under its name and status.
function Warnings({status}: {status: SyncStatus | undefined}) {
    // The status line shows the detail of any state but "idle".
    const warnings = syncWarningTexts(status, {besideDetail: status !== undefined && status.state !== 'idle'});
    if (warnings.length === 0) return null;
    return (
        <ul className="account-warnings">
            {warnings.map((warning, index) => (
                <li key={index}>
                    <WarningIcon aria-hidden="true" size={14} />
                    {warning}
                </li>
            ))}
        </ul>
    );
}

// The window's commands and events: the list read again whenever the accounts change, the statuses answered at
// the start and those the program sends as they change.
function useAccountEvents(bridge: Bridge, dispatch: Dispatch<AccountsAction>) {
    const reload = useCallback(() => {
        accountsApi(bridge)
            .list()
            .then(
                (list) => dispatch({type: 'listed', accounts: list}),
                (error: unknown) => dispatch({type: 'list-failed', error: failureText(error)}),
            );
    }, [bridge, dispatch]);

    useEffect(() => {
        reload();
        accountsApi(bridge)
            .syncStatus()
            .then(
                (answer) => {
                    if (answer.status === 'ok') dispatch({type: 'statuses-read', statuses: answer.data});
                },
                () => undefined,
            );
        const stops = [
            bridge.listen<StoreChanged>('store:changed', (change) => {
                if (change.scope === 'accounts') reload();
            }),
            bridge.listen<SyncStatus>('sync:status', (status) => {
                dispatch({type: 'status', status});
                if (roundSettled(status.state))
                    accountsApi(bridge)
                        .syncStatus()
                        .then(
                            (answer) => {
                                if (answer.status === 'ok') dispatch({type: 'warnings-read', statuses: answer.data});
                            },
                            () => undefined,
                        );
            }),
            bridge.listen<{account_id: string}>('account:auth_required', ({account_id}) =>
                dispatch({type: 'auth-required', account: account_id}),
            ),
            bridge.listen<string>('quillpost:select-account', (id) => dispatch({type: 'select', account: id})),
            bridge.listen<null>('quillpost:add-account', () => dispatch({type: 'add-asked'})),
        ];
        return () => stops.forEach((stop) => stop());
    }, [bridge, dispatch, reload]);

    return reload;
}

function AccountsWindowView({
    bridge,
    account,
    add = false,
}: {
    bridge: Bridge;
    account: string | null;
    // Opened to add an account (the main window's first-run invitation): the form for a new account is shown.
    add?: boolean;
}) {
    const served = useServed(bridge, ['accounts.setup', 'accounts.update', 'accounts.remove']);
    const [state, dispatch] = useReducer(accountsReducer, null, () => initialAccountsState(account, add));
    const reload = useAccountEvents(bridge, dispatch);
    const servers = serverAccounts(state);
    const shown = panelAccount(state);
    const {panel} = state;

    return (
        <main className="window-frame accounts-window" data-view="accounts">
            <HeaderBar className="window-headerbar" title={<h1 className="window-title">{t('Accounts')}</h1>} />
            <div className="accounts-body">
                {state.failure !== null && (
                    <p role="alert" className="pane-failure">
                        {state.failure}
                    </p>
                )}
                <ul className="account-list" aria-label={t('Accounts')}>
                    {(state.accounts ?? []).map((item) => (
                        <AccountEntry key={item.id} item={item} state={state} dispatch={dispatch} served={served} />
                    ))}
                </ul>
                {served.has('accounts.setup') && panel.kind === 'none' && (
                    <Button
                        type="button"
                        className="add-account-button"
                        onClick={() => dispatch({type: 'panel', panel: {kind: 'add'}})}
                    >
                        {t('Add an account')}
                    </Button>
                )}
                {panel.kind === 'add' && (
                    <AddAccount
                        onDone={(added) => {
                            dispatch({type: 'added', account: added});
                            if (added !== null) reload();
                        }}
                    />
                )}
                {panel.kind === 'edit' && shown !== undefined && (
                    <EditAccount
                        key={shown.id}
                        account={shown}
                        position={servers.findIndex((a) => a.id === shown.id)}
                        count={servers.length}
                        signIn={state.signIn.has(shown.id)}
                        onClose={() => dispatch({type: 'panel', panel: {kind: 'none'}})}
                    />
                )}
                {panel.kind === 'remove' && shown !== undefined && (
                    <RemoveAccount
                        account={shown}
                        onClose={() => {
                            dispatch({type: 'panel', panel: {kind: 'none'}});
                            reload();
                        }}
                    />
                )}
            </div>
        </main>
    );
}

// One account of the list: its colour and kind, its name and address, its status, and what the user may do with
// it.
function AccountEntry({
    item,
    state,
    dispatch,
    served,
}: {
    item: AccountRecord;
    state: AccountsState;
    dispatch: Dispatch<AccountsAction>;
    served: Served;
}) {
    const local = item.kind === 'Local';
    const signIn = state.signIn.has(item.id);
    return (
        <li
            className={state.selected === item.id ? 'account-entry selected' : 'account-entry'}
            data-account-id={item.id}
            data-kind={item.kind}
            onClick={() => dispatch({type: 'select', account: item.id})}
        >
            <span className="account-colour" style={{background: item.colour}}>
                {local ? (
                    <FolderIcon aria-hidden="true" size={18} />
                ) : item.kind === 'CalDav' ? (
                    <CalendarIcon aria-hidden="true" size={18} />
                ) : (
                    <MailIcon aria-hidden="true" size={18} />
                )}
            </span>
            <span className="account-name">{accountDisplayName(item)}</span>
            {!local && <span className="account-email">{item.email}</span>}
            {!local && <span className="account-kind">{kindName(item.kind, item.email)}</span>}
            {item.kind === 'CalDav' && <span className="account-note">{t('Event calendars only')}</span>}
            {local ? (
                <span className="account-note">{t('Always kept on this computer')}</span>
            ) : (
                <>
                    <StatusLine status={state.statuses[item.id]} signIn={signIn} />
                    <Warnings status={state.statuses[item.id]} />
                    {served.has('accounts.update') && (
                        <Button
                            type="button"
                            className={signIn ? 'edit-account sign-in-needed' : 'edit-account'}
                            onClick={() => dispatch({type: 'panel', panel: {kind: 'edit', id: item.id}})}
                        >
                            {t(signIn ? 'Sign in again' : 'Edit')}
                        </Button>
                    )}
                    {served.has('accounts.remove') && (
                        <Button
                            type="button"
                            className="remove-account"
                            onClick={() => dispatch({type: 'panel', panel: {kind: 'remove', id: item.id}})}
                        >
                            {t('Remove')}
                        </Button>
                    )}
                </>
            )}
        </li>
    );
}

export const AccountsWindow = withBridge(AccountsWindowView);

export default AccountsWindow;
