// Editing an account (its name, colour, offline days and place in the list, signing in again when the server
// refuses the saved password, its signature) and removing it after confirmation. The edit pane's state is
// `editReducer`'s (accountsState.ts).
import {useReducer, useState, type Dispatch} from 'react';
import {useBridge} from '../bridgeContext';
import {failureText} from '../failure';
import {t} from '../i18n';
import {Button, Dialog, FormField} from '../ui';
import {
    defaultIdentity,
    editReducer,
    errorCode,
    initialEditState,
    offlineWindow,
    type EditAction,
    type EditState,
} from './accountsState';
import {accountsApi, windowDays, type AccountPatch, type AccountRecord} from './api';
import {AccountDetails} from './AccountDetails';
import {providerOfKind, SignInAgain} from './BrowserSignIn';
import {CredentialFields} from './CredentialFields';

interface EditProps {
    state: EditState;
    dispatch: Dispatch<EditAction>;
}

export function EditAccount({
    account,
    position,
    count,
    signIn,
    onClose,
}: {
    account: AccountRecord;
    // The account's place among the accounts that can move (Local Folders is always listed last), and their count:
    // the order a move asks for is a place in that list, which the stored order of each account need not match.
    position: number;
    count: number;
    signIn: boolean;
    onClose: () => void;
}) {
    const bridge = useBridge();
    const [state, dispatch] = useReducer(editReducer, account, (record) =>
        initialEditState(record, windowDays(record.sync_window)),
    );
    const identity = defaultIdentity(account);
    // Gmail and Microsoft 365 accounts sign in again in the browser.
    const browserProvider = providerOfKind(account.kind);

    const run = (work: Promise<unknown>, done: string) => {
        dispatch({type: 'started'});
        work.then(
            () => dispatch({type: 'done', notice: done}),
            (error: unknown) => dispatch({type: 'failed', error: failureText(error)}),
        );
    };
    const update = (patch: AccountPatch) => accountsApi(bridge).update(account.id, patch);
    const saveSettings = () => {
        const window = offlineWindow(state.days);
        if (window === null) return dispatch({type: 'failed', error: t('Choose at least one day of offline mail')});
        run(update({display_name: state.name, colour: state.colour, sync_window: window}), t('Saved.'));
    };
    const move = (order: number) => run(update({order}), t('Saved.'));
    const signInAgain = () => {
        if (state.password === '') return dispatch({type: 'failed', error: t('Enter your password.')});
        const credentials = {Password: {username: state.username.trim(), password: state.password}};
        run(
            update({credentials}).then(() => dispatch({type: 'signed-in'})),
            t('Signed in again.'),
        );
    };
    const saveSignature = () => {
        if (identity === undefined) return;
        run(accountsApi(bridge).setSignature(account.id, identity.email, state.signature), t('Saved.'));
    };

    return (
        <section className="edit-account" data-account-id={account.id} aria-label={account.display_name}>
            <h2>{account.display_name}</h2>
            <SettingsFields
                state={state}
                dispatch={dispatch}
                onSave={saveSettings}
                onMove={move}
                position={position}
                count={count}
            />
            {browserProvider !== null && (
                <SignInAgain
                    account={account}
                    provider={browserProvider}
                    needed={signIn}
                    onSignedIn={() => dispatch({type: 'done', notice: null})}
                />
            )}
            {browserProvider === null && (
                <PasswordSignIn state={state} dispatch={dispatch} needed={signIn} onSignIn={signInAgain} />
            )}
            {identity !== undefined && (
                <fieldset className="edit-signature">
                    <FormField label={t('Signature')}>
                        <textarea
                            name="signature"
                            value={state.signature}
                            onChange={(e) => dispatch({type: 'field', field: 'signature', value: e.target.value})}
                        />
                    </FormField>
                    <Button type="button" className="save-signature" onClick={saveSignature}>
                        {t('Save signature')}
                    </Button>
                </fieldset>
            )}
            <AccountDetails account={account} />
            <Button type="button" className="close-edit" onClick={onClose}>
                {t('Close')}
            </Button>
            {state.notice !== null && (
                <p role="status" className="edit-notice">
                    {state.notice}
                </p>
            )}
            {state.failure !== null && (
                <p role="alert" className="pane-failure">
                    {state.failure}
                </p>
            )}
        </section>
    );
}

function SettingsFields({
    state,
    dispatch,
    onSave,
    onMove,
    position,
    count,
}: EditProps & {onSave: () => void; onMove: (order: number) => void; position: number; count: number}) {
    return (
        <fieldset aria-label={t('Settings')}>
            <FormField label={t('Account name')}>
                <input
                    name="account-name"
                    value={state.name}
                    onChange={(e) => dispatch({type: 'field', field: 'name', value: e.target.value})}
                />
            </FormField>
            <FormField
                label={
                    <>
                        {t('Colour')} <span className="colour-swatch" style={{background: state.colour}} />
                    </>
                }
            >
                <input
                    name="account-colour"
                    value={state.colour}
                    onChange={(e) => dispatch({type: 'field', field: 'colour', value: e.target.value})}
                />
            </FormField>
            <FormField label={t('Days of mail kept offline (empty: all)')}>
                <input
                    name="offline-days"
                    inputMode="numeric"
                    value={state.days}
                    onChange={(e) => dispatch({type: 'field', field: 'days', value: e.target.value})}
                />
            </FormField>
            <Button type="button" className="save-settings" onClick={onSave}>
                {t('Save')}
            </Button>
            <Button type="button" className="move-up" disabled={position <= 0} onClick={() => onMove(position - 1)}>
                {t('Move up')}
            </Button>
            <Button
                type="button"
                className="move-down"
                disabled={position >= count - 1}
                onClick={() => onMove(position + 1)}
            >
                {t('Move down')}
            </Button>
        </fieldset>
    );
}

function PasswordSignIn({state, dispatch, needed, onSignIn}: EditProps & {needed: boolean; onSignIn: () => void}) {
    return (
        <fieldset className={needed ? 'sign-in needed' : 'sign-in'}>
            <legend>{t('Sign in again')}</legend>
            {needed && <p role="alert">{t('The server refused the saved password. Enter the new one.')}</p>}
            <CredentialFields
                username={state.username}
                password={state.password}
                names={{username: 'sign-in-username', password: 'new-password'}}
                onChange={(field, value) => dispatch({type: 'field', field, value})}
            />
            <Button type="button" className="sign-in-again" onClick={onSignIn}>
                {t('Sign in again')}
            </Button>
        </fieldset>
    );
}

export function RemoveAccount({account, onClose}: {account: AccountRecord; onClose: () => void}) {
    const bridge = useBridge();
    const [failure, setFailure] = useState<string | null>(null);
    const [transfers, setTransfers] = useState(false);
    const remove = (cancelTransfers: boolean) => {
        setFailure(null);
        accountsApi(bridge)
            .remove(account.id, cancelTransfers)
            .then(onClose, (error: unknown) => {
                if (errorCode(error) === 'Conflict' && !cancelTransfers) setTransfers(true);
                setFailure(failureText(error));
            });
    };
    return (
        <Dialog
            className="remove-account-confirm"
            title={t('Remove')}
            cancelLabel={t('Keep')}
            cancelClassName="keep-account"
            onCancel={onClose}
            actions={[
                {label: t('Remove'), kind: 'destructive', className: 'confirm-remove', onClick: () => remove(false)},
                ...(transfers
                    ? [
                          {
                              label: t('Cancel its transfers and remove'),
                              kind: 'destructive' as const,
                              className: 'cancel-transfers-and-remove',
                              onClick: () => remove(true),
                          },
                      ]
                    : []),
            ]}
        >
            <p>
                {t(
                    'Remove {0}? Its mail, calendars and contacts are deleted from this computer; the server keeps them.',
                    account.display_name,
                )}
            </p>
            {failure !== null && (
                <p role="alert" className="pane-failure">
                    {failure}
                </p>
            )}
        </Dialog>
    );
}
