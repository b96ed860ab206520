// Adding an account from its address: discovery the user may abandon, the proposed servers with hosts outside the
// address's domain marked, or typed servers when nothing was found; an address of Google or Microsoft signs in in
// the browser. The state is `addReducer`'s (addAccountState.ts); each step has a view of its own.
import {useReducer, type Dispatch} from 'react';
import {useBridge} from '../bridgeContext';
import {failureText} from '../failure';
import {t} from '../i18n';
import {Dialog, FormField, type DialogAction} from '../ui';
import {errorCode, kindName} from './accountsState';
import {
    addReducer,
    asksForPassword,
    browserProviderOf,
    hostsToConfirm,
    kInitialAddState,
    settingsToSave,
    type AddAction,
    type AddState,
} from './addAccountState';
import {accountsApi, kDiscoveryNotFound, newAttemptId, withDiscoveryLimit, type AccountRecord} from './api';
import {SignInButtons, useSignInAvailability, type Availabilities} from './BrowserSignIn';
import {ManualStep, ServerList} from './ManualSetup';
import {ServerConfirmation} from './ServerTrust';
import {CredentialFields} from './CredentialFields';
import {isICloudAddress, isLookupType, lookUp, manualTypeLabel, passwordHint, setupFailureText} from './setupRoutes';

type Done = (account: AccountRecord | null) => void;

export function AddAccount({onDone}: {onDone: Done}) {
    const bridge = useBridge();
    const [state, dispatch] = useReducer(addReducer, kInitialAddState);
    const availability = useSignInAvailability(bridge);
    const {step} = state;

    // The address typed, or null after saying that one is needed.
    const address = (): string | null => {
        const typed = state.email.trim();
        if (typed.includes('@')) return typed;
        dispatch({type: 'refused', error: t('Enter your email address.')});
        return null;
    };

    const discover = () => {
        const typed = address();
        if (typed === null) return;
        const run = state.discovery + 1;
        dispatch({type: 'discovery-started'});
        withDiscoveryLimit(accountsApi(bridge).probe(typed)).then(
            (proposal) =>
                dispatch({
                    type: 'proposed',
                    run,
                    address: typed,
                    proposal,
                    preset: isICloudAddress(typed) ? 'icloud' : null,
                }),
            (error: unknown) =>
                dispatch(
                    errorCode(error) === kDiscoveryNotFound
                        ? {type: 'not-found', run, address: typed, message: failureText(error)}
                        : {type: 'discovery-failed', run, error: failureText(error), back: 'address'},
                ),
        );
    };

    // A manual type whose settings the program gives: its proposal, or its refusal shown beside the form.
    const lookUpType = (type: 'exchange' | 'icloud' | 'workspace') => {
        const typed = address();
        if (typed === null) return;
        const run = state.discovery + 1;
        dispatch({type: 'discovery-started'});
        lookUp(bridge, type, typed, state.serverUrl).then(
            (proposal) =>
                dispatch({
                    type: 'proposed',
                    run,
                    address: typed,
                    proposal,
                    preset: type === 'icloud' ? 'icloud' : null,
                }),
            (error: unknown) => dispatch({type: 'discovery-failed', run, error: failureText(error), back: 'manual'}),
        );
    };

    const save = () => {
        const settings = settingsToSave(state);
        if (settings === null) return;
        if (state.password === '') return dispatch({type: 'refused', error: t('Enter your password.')});
        if (hostsToConfirm(state).length > 0 && !state.serversConfirmed)
            return dispatch({type: 'refused', error: t('Confirm that your password may go to these servers.')});
        const attemptId = newAttemptId();
        dispatch({type: 'save-started', attemptId});
        accountsApi(bridge)
            .setup({
                settings,
                credentials: {
                    Password: {username: state.username.trim() || state.email.trim(), password: state.password},
                },
                attemptId,
                accountId: null,
                profileSelection: null,
            })
            .then(
                (account) => {
                    dispatch({type: 'saved'});
                    onDone(account);
                },
                (error: unknown) =>
                    dispatch({
                        type: 'save-failed',
                        error: errorCode(error) === 'Cancelled' ? null : setupFailureText(error),
                        unencrypted: errorCode(error) === 'UnencryptedConnection',
                    }),
            );
    };

    const cancelSave = () => {
        if (state.saving !== null) accountsApi(bridge).cancelSetup(state.saving);
    };

    // The dialog's buttons for the step shown: its Cancel closes the dialog, stops a look-up under way or the
    // check of the account with its server; the step's suggested button comes last.
    const close = () => onDone(null);
    let cancel = {className: 'close-add', run: close};
    let actions: DialogAction[] = [];
    if (step.step === 'address') {
        actions = [
            {
                label: t('Set up manually'),
                className: 'set-up-manually',
                onClick: () => dispatch({type: 'set-up-manually'}),
            },
            {label: t('Continue'), kind: 'suggested', className: 'discover', onClick: discover},
        ];
    } else if (step.step === 'discovering') {
        cancel = {className: 'stop-discovery', run: () => dispatch({type: 'stop-discovery'})};
    } else if (step.step === 'manual' && isLookupType(state.manualType)) {
        const type = state.manualType;
        actions = [{label: t('Continue'), kind: 'suggested', className: 'look-up', onClick: () => lookUpType(type)}];
    }
    if (asksForPassword(state)) {
        if (state.saving === null)
            actions = [{label: t('Save'), kind: 'suggested', className: 'save-account', onClick: save}];
        else cancel = {className: 'cancel-setup', run: cancelSave};
    }

    return (
        <Dialog
            title={t('Add an account')}
            className="add-account"
            wide
            form
            onCancel={cancel.run}
            cancelLabel={t('Cancel')}
            cancelClassName={cancel.className}
            actions={actions}
        >
            <AddressFields state={state} dispatch={dispatch} />
            {step.step === 'address' && (
                <SignInButtons
                    availability={availability}
                    loginHint={state.email}
                    displayName={state.name}
                    onSignedIn={onDone}
                />
            )}
            {step.step === 'discovering' && (
                <p className="discovering" role="status">
                    {t('Looking up the servers of {0}…', state.email.trim())}
                </p>
            )}
            {step.step === 'proposal' && (
                <ProposalStep state={state} availability={availability} onDone={onDone} dispatch={dispatch} />
            )}
            {step.step === 'manual' && <ManualStep state={state} dispatch={dispatch} />}
            {asksForPassword(state) && <PasswordStep state={state} dispatch={dispatch} />}
            {state.failure !== null && (
                <p role="alert" className="pane-failure">
                    {state.failure}
                </p>
            )}
        </Dialog>
    );
}

interface StepProps {
    state: AddState;
    dispatch: Dispatch<AddAction>;
}

function AddressFields({state, dispatch}: StepProps) {
    return (
        <>
            <FormField label={t('Email address')}>
                <input
                    name="email"
                    type="email"
                    data-autofocus
                    value={state.email}
                    disabled={state.step.step !== 'address'}
                    onChange={(e) => dispatch({type: 'field', field: 'email', value: e.target.value})}
                />
            </FormField>
            <FormField label={t('Your name')}>
                <input
                    name="display-name"
                    value={state.name}
                    onChange={(e) => dispatch({type: 'field', field: 'name', value: e.target.value})}
                />
            </FormField>
        </>
    );
}

function ProposalStep({
    state,
    dispatch,
    availability,
    onDone,
}: StepProps & {availability: Availabilities; onDone: Done}) {
    const {step} = state;
    if (step.step !== 'proposal') return null;
    const provider = browserProviderOf(state);
    if (provider !== null) {
        return (
            <div className="proposal" data-kind={step.proposal.kind}>
                <p>
                    {provider === 'google'
                        ? t('This address signs in with Google in your browser; Quillpost never sees its password.')
                        : t('This address signs in with Microsoft in your browser; Quillpost never sees its password.')}
                </p>
                <SignInButtons
                    availability={availability}
                    loginHint={state.email}
                    displayName={state.name}
                    only={provider}
                    onSignedIn={onDone}
                />
            </div>
        );
    }
    return (
        <div className="proposal" data-kind={step.proposal.kind}>
            <p className="proposal-kind">
                <span>{t('Account type')}</span>{' '}
                <strong>
                    {step.preset === 'icloud'
                        ? manualTypeLabel('icloud')
                        : kindName(step.proposal.kind, step.proposal.settings.email)}
                </strong>
            </p>
            <p>{t('Quillpost found these servers for your account:')}</p>
            <ServerList settings={step.proposal.settings} preset={step.preset} />
            <ServerConfirmation
                hosts={hostsToConfirm(state)}
                confirmed={state.serversConfirmed}
                onChange={(confirmed) => dispatch({type: 'confirm-servers', confirmed})}
            />
        </div>
    );
}

// The user name and password of servers proposed or typed, the consent to a plain connection once the server
// offered only that, and the set-up attempt under way (the dialog's Cancel stops it).
function PasswordStep({state, dispatch}: StepProps) {
    const hint = state.step.step === 'proposal' ? passwordHint(state.step.proposal) : undefined;
    return (
        <>
            <CredentialFields
                username={state.username}
                password={state.password}
                names={{username: 'username', password: 'password'}}
                onChange={(field, value) => dispatch({type: 'field', field, value})}
            />
            {hint !== undefined && <p className="password-hint">{hint}</p>}
            {state.unencrypted !== 'no' && (
                <label className="unencrypted-consent">
                    <input
                        type="checkbox"
                        name="allow-unencrypted"
                        checked={state.unencrypted === 'allowed'}
                        onChange={(e) => dispatch({type: 'allow-unencrypted', allowed: e.target.checked})}
                    />
                    {t('Allow an unencrypted connection. Your password and mail can be read on the network.')}
                </label>
            )}
            {state.saving !== null && (
                <p className="saving" role="status">
                    {t('Checking the account with its server…')}
                </p>
            )}
        </>
    );
}
