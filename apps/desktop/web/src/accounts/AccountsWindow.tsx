// The accounts window: every account with its live sync status, adding an account from its address (discovery the
// user may abandon, the proposed servers with hosts outside the address's domain marked, or typed servers when
// nothing was found), signing in again when the server refuses the saved password, edits, and removal after
// confirmation. Local Folders is listed and never removed.
import {accountDisplayName} from '../accountNames';
import {useBridge, withBridge} from '../bridgeContext';
import {useCallback, useEffect, useRef, useState} from 'react';
import type {Bridge, StoreChanged} from '../bridge';
import {failureText} from '../failure';
import {callCommand, invokeCommand} from '../commands';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {
    endpointHost,
    isInternalHost,
    isOutsideDomain,
    kDefaultPorts,
    kDiscoveryNotFound,
    kServerEndpoints,
    manualSettings,
    newAttemptId,
    windowDays,
    withDiscoveryLimit,
    type AccountRecord,
    type AccountSettings,
    type IncomingProtocol,
    type ManualServers,
    type ProbeResult,
    type Security,
    type SyncStatus,
} from './api';
import {providerOfKind, SignInAgain, SignInButtons, useSignInAvailability} from './BrowserSignIn';
import {AccountTypeChooser, LookupNote, ServerUrlField} from './ManualSetup';
import {
    isICloudAddress,
    isLookupType,
    lookUp,
    manualTypeLabel,
    passwordHint,
    routesFor,
    serverUrlSettings,
    setupFailureText,
    type ManualType,
} from './setupRoutes';
import {CalendarIcon, FolderIcon, MailIcon} from '../ui/icons';
import {Button, Dialog} from '../ui';
import {ServerConfirmation, serversToConfirm} from './ServerTrust';
import './accounts.css';
import {AccountDetails} from './AccountDetails';

const kKindNames: Record<string, string> = {
    Imap: 'IMAP',
    Pop3: 'POP3',
    ExchangeEws: 'Exchange',
    CalDav: 'CalDAV',
    Ruzuvir: 'JMAP',
    MicrosoftGraph: 'Microsoft 365',
    Gmail: 'Gmail',
};

// The kind an account reads as: an IMAP account of an iCloud Mail address is iCloud Mail, as its preset made it.
function kindName(kind: string, email: string): string {
    if (kind === 'Imap' && isICloudAddress(email)) return manualTypeLabel('icloud');
    return kKindNames[kind] ?? kind;
}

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

function errorCode(error: unknown): string | null {
    if (typeof error === 'object' && error !== null && 'code' in error) {
        const code = (error as {code: unknown}).code;
        return typeof code === 'string' ? code : null;
    }
    return null;
}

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

// ---- Adding an account ----

type AddStep =
    | {step: 'address'}
    | {step: 'discovering'}
    // `preset` names the program's own settings for a provider (iCloud Mail), whose servers are that provider's.
    | {step: 'proposal'; proposal: ProbeResult; preset: 'icloud' | null}
    | {step: 'manual'; message: string | null};

function ServerList({settings, preset}: {settings: AccountSettings; preset: 'icloud' | null}) {
    const entries = kServerEndpoints.filter((key) => settings.endpoints[key] !== undefined);
    return (
        <ul className="proposed-servers">
            {entries.map((key) => {
                const url = settings.endpoints[key];
                const host = endpointHost(url) ?? url;
                // A preset's servers belong to the provider the user chose, whatever the address's own domain.
                const outside = preset === null && isOutsideDomain(host, settings.email);
                const internal = isInternalHost(host);
                return (
                    <li
                        key={key}
                        className="server"
                        data-endpoint={key}
                        data-outside={outside ? 'true' : 'false'}
                        data-internal={internal ? 'true' : 'false'}
                    >
                        <code>{url}</code>
                        {internal && (
                            <span className="internal-host"> {t('On your own computer or local network')}</span>
                        )}
                        {outside && !internal && (
                            <span className="outside-domain"> {t('Outside your address’s domain')}</span>
                        )}
                    </li>
                );
            })}
        </ul>
    );
}

function SecuritySelect({name, value, onChange}: {name: string; value: Security; onChange: (v: Security) => void}) {
    return (
        <select name={name} value={value} onChange={(e) => onChange(e.target.value as Security)}>
            <option value="tls">SSL/TLS</option>
            <option value="starttls">STARTTLS</option>
            <option value="none">{t('None (unencrypted)')}</option>
        </select>
    );
}

function ManualForm({servers, onChange}: {servers: ManualServers; onChange: (next: ManualServers) => void}) {
    const set = (patch: Partial<ManualServers>) => onChange({...servers, ...patch});
    return (
        <fieldset className="manual-servers">
            <legend>{t('Servers')}</legend>
            <div className="server-group incoming-servers" role="group" aria-label={t('Incoming mail')}>
                <label className="server-protocol">
                    {t('Incoming mail')}
                    <select
                        name="protocol"
                        value={servers.protocol}
                        onChange={(e) => {
                            const protocol = e.target.value as IncomingProtocol;
                            set({protocol, incomingPort: kDefaultPorts[protocol][servers.incomingSecurity]});
                        }}
                    >
                        <option value="imap">IMAP</option>
                        <option value="pop3">POP3</option>
                    </select>
                </label>
                <label className="server-host">
                    {t('Incoming server')}
                    <input
                        name="incoming-host"
                        value={servers.incomingHost}
                        onChange={(e) => set({incomingHost: e.target.value})}
                    />
                </label>
                <label className="server-port">
                    {t('Port')}
                    <input
                        name="incoming-port"
                        inputMode="numeric"
                        value={String(servers.incomingPort)}
                        onChange={(e) => set({incomingPort: Number(e.target.value) || 0})}
                    />
                </label>
                <label className="server-security">
                    {t('Security')}
                    <SecuritySelect
                        name="incoming-security"
                        value={servers.incomingSecurity}
                        onChange={(security) =>
                            set({incomingSecurity: security, incomingPort: kDefaultPorts[servers.protocol][security]})
                        }
                    />
                </label>
            </div>
            <div className="server-group outgoing-servers" role="group" aria-label={t('Outgoing server (SMTP)')}>
                <label className="server-host">
                    {t('Outgoing server (SMTP)')}
                    <input
                        name="smtp-host"
                        value={servers.smtpHost}
                        onChange={(e) => set({smtpHost: e.target.value})}
                    />
                </label>
                <label className="server-port">
                    {t('Port')}
                    <input
                        name="smtp-port"
                        inputMode="numeric"
                        value={String(servers.smtpPort)}
                        onChange={(e) => set({smtpPort: Number(e.target.value) || 0})}
                    />
                </label>
                <label className="server-security">
                    {t('Security')}
                    <SecuritySelect
                        name="smtp-security"
                        value={servers.smtpSecurity}
                        onChange={(security) => set({smtpSecurity: security, smtpPort: kDefaultPorts.smtp[security]})}
                    />
                </label>
            </div>
        </fieldset>
    );
}

function AddAccount({onDone}: {onDone: (account: AccountRecord | null) => void}) {
    const bridge = useBridge();
    const [email, setEmail] = useState('');
    const [name, setName] = useState('');
    const [username, setUsername] = useState('');
    const [password, setPassword] = useState('');
    const [step, setStep] = useState<AddStep>({step: 'address'});
    const [servers, setServers] = useState<ManualServers>({
        protocol: 'imap',
        incomingHost: '',
        incomingPort: 993,
        incomingSecurity: 'tls',
        smtpHost: '',
        smtpPort: 587,
        smtpSecurity: 'starttls',
    });
    const [failure, setFailure] = useState<string | null>(null);
    const [unencrypted, setUnencrypted] = useState<'no' | 'asked' | 'allowed'>('no');
    const [saving, setSaving] = useState<string | null>(null);
    const [manualType, setManualType] = useState<ManualType>('mail');
    const [serverUrl, setServerUrl] = useState('');
    const [serversConfirmed, setServersConfirmed] = useState(false);
    const discovery = useRef(0);
    const availability = useSignInAvailability(bridge);
    // A proposal of an account that signs in through its provider's page in the browser, not with a password.
    const browserProvider =
        step.step === 'proposal' && step.proposal.needs.includes('oauth') ? providerOfKind(step.proposal.kind) : null;
    const routes = routesFor(email);
    // The program's own preset sends the password to its provider's servers, which the user chose by the preset.
    const toConfirm =
        step.step === 'proposal' && step.preset === null
            ? serversToConfirm(step.proposal.settings, step.proposal.needs)
            : [];
    // Each proposal is confirmed on its own.
    useEffect(() => setServersConfirmed(false), [step]);

    const discover = () => {
        const address = email.trim();
        if (!address.includes('@')) {
            setFailure(t('Enter your email address.'));
            return;
        }
        setFailure(null);
        setStep({step: 'discovering'});
        const run = ++discovery.current;
        withDiscoveryLimit(invokeCommand(bridge, 'accounts.probe', {email: address})).then(
            (proposal) => {
                if (run !== discovery.current) return;
                setUsername(proposal.suggested_username ?? address);
                setStep({step: 'proposal', proposal, preset: isICloudAddress(address) ? 'icloud' : null});
            },
            (error: unknown) => {
                if (run !== discovery.current) return;
                if (errorCode(error) === kDiscoveryNotFound) {
                    const domain = address.slice(address.lastIndexOf('@') + 1);
                    setUsername(address);
                    setServers((before) => ({
                        ...before,
                        incomingHost: before.incomingHost || `mail.${domain}`,
                        smtpHost: before.smtpHost || `mail.${domain}`,
                    }));
                    setStep({step: 'manual', message: failureText(error)});
                } else {
                    setFailure(failureText(error));
                    setStep({step: 'address'});
                }
            },
        );
    };

    // A manual type whose settings the program gives: its proposal, or its refusal shown beside the form.
    const lookUpType = (type: 'exchange' | 'icloud' | 'workspace') => {
        const address = email.trim();
        if (!address.includes('@')) {
            setFailure(t('Enter your email address.'));
            return;
        }
        setFailure(null);
        setStep({step: 'discovering'});
        const run = ++discovery.current;
        lookUp(bridge, type, address, serverUrl).then(
            (proposal) => {
                if (run !== discovery.current) return;
                setUsername(proposal.suggested_username ?? address);
                setStep({step: 'proposal', proposal, preset: type === 'icloud' ? 'icloud' : null});
            },
            (error: unknown) => {
                if (run !== discovery.current) return;
                setFailure(failureText(error));
                setStep({step: 'manual', message: null});
            },
        );
    };

    const setUpManually = () => {
        discovery.current++;
        setFailure(null);
        setUsername((before) => before || email.trim());
        setStep({step: 'manual', message: null});
    };

    const stopDiscovery = () => {
        discovery.current++;
        setStep({step: 'address'});
    };

    const settingsToSave = (): AccountSettings | null => {
        if (step.step === 'proposal') {
            const proposed = step.proposal.settings;
            const endpoints = {...proposed.endpoints};
            if (unencrypted === 'allowed') endpoints.allow_unencrypted = 'true';
            return {...proposed, display_name: name.trim() || proposed.display_name, endpoints};
        }
        if (step.step === 'manual' && (manualType === 'jmap' || manualType === 'caldav'))
            return serverUrlSettings(manualType, email, name, serverUrl);
        if (step.step === 'manual' && manualType === 'mail')
            return manualSettings(email, name, servers, unencrypted === 'allowed');
        return null;
    };

    const save = () => {
        const settings = settingsToSave();
        if (settings === null) return;
        if (password === '') {
            setFailure(t('Enter your password.'));
            return;
        }
        if (toConfirm.length > 0 && !serversConfirmed) {
            setFailure(t('Confirm that your password may go to these servers.'));
            return;
        }
        const attemptId = newAttemptId();
        setSaving(attemptId);
        setFailure(null);
        invokeCommand(bridge, 'accounts.setup', {
            settings,
            credentials: {Password: {username: username.trim() || email.trim(), password}},
            attemptId,
            accountId: null,
            profileSelection: null,
        }).then(
            (account) => {
                setSaving(null);
                setPassword('');
                onDone(account);
            },
            (error: unknown) => {
                setSaving(null);
                if (errorCode(error) === 'UnencryptedConnection' && unencrypted === 'no') setUnencrypted('asked');
                if (errorCode(error) !== 'Cancelled') setFailure(setupFailureText(error));
            },
        );
    };

    const cancelSave = () => {
        if (saving === null) return;
        void callCommand(bridge, 'accounts.cancel_setup', {attemptId: saving});
    };

    return (
        <section className="add-account" aria-label={t('Add an account')}>
            <h2>{t('Add an account')}</h2>
            <label>
                {t('Email address')}
                <input
                    name="email"
                    type="email"
                    value={email}
                    disabled={step.step !== 'address'}
                    onChange={(e) => setEmail(e.target.value)}
                />
            </label>
            <label>
                {t('Your name')}
                <input name="display-name" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            {step.step === 'address' && (
                <div className="actions">
                    <Button kind="suggested" className="discover" onClick={discover}>
                        {t('Continue')}
                    </Button>
                    <Button type="button" className="set-up-manually" onClick={setUpManually}>
                        {t('Set up manually')}
                    </Button>
                    <Button type="button" className="close-add" onClick={() => onDone(null)}>
                        {t('Cancel')}
                    </Button>
                </div>
            )}
            {step.step === 'address' && (
                <SignInButtons availability={availability} loginHint={email} displayName={name} onSignedIn={onDone} />
            )}
            {step.step === 'discovering' && (
                <p className="discovering" role="status">
                    {t('Looking up the servers of {0}…', email.trim())}{' '}
                    <Button type="button" className="stop-discovery" onClick={stopDiscovery}>
                        {t('Cancel')}
                    </Button>
                </p>
            )}
            {step.step === 'proposal' && browserProvider !== null && (
                <div className="proposal" data-kind={step.proposal.kind}>
                    <p>
                        {browserProvider === 'google'
                            ? t('This address signs in with Google in your browser; Quillpost never sees its password.')
                            : t(
                                  'This address signs in with Microsoft in your browser; Quillpost never sees its password.',
                              )}
                    </p>
                    <SignInButtons
                        availability={availability}
                        loginHint={email}
                        displayName={name}
                        only={browserProvider}
                        onSignedIn={onDone}
                    />
                    <Button type="button" className="close-add" onClick={() => onDone(null)}>
                        {t('Cancel')}
                    </Button>
                </div>
            )}
            {step.step === 'proposal' && browserProvider === null && (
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
                    <ServerConfirmation hosts={toConfirm} confirmed={serversConfirmed} onChange={setServersConfirmed} />
                </div>
            )}
            {step.step === 'manual' && (
                <div className="manual" data-type={manualType}>
                    {step.message !== null && (
                        <p className="discovery-message" role="status">
                            {step.message}
                        </p>
                    )}
                    <AccountTypeChooser
                        routes={routes}
                        value={manualType}
                        onChange={(type) => {
                            setManualType(type);
                            setFailure(null);
                        }}
                    />
                    {manualType === 'mail' && <ManualForm servers={servers} onChange={setServers} />}
                    {(manualType === 'jmap' || manualType === 'exchange' || manualType === 'caldav') && (
                        <ServerUrlField type={manualType} value={serverUrl} onChange={setServerUrl} />
                    )}
                    {isLookupType(manualType) && (
                        <>
                            <LookupNote type={manualType} />
                            <div className="actions">
                                <Button kind="suggested" className="look-up" onClick={() => lookUpType(manualType)}>
                                    {t('Continue')}
                                </Button>
                                <Button type="button" className="close-add" onClick={() => onDone(null)}>
                                    {t('Cancel')}
                                </Button>
                            </div>
                        </>
                    )}
                </div>
            )}
            {((step.step === 'proposal' && browserProvider === null) ||
                (step.step === 'manual' && !isLookupType(manualType))) && (
                <>
                    <label>
                        {t('User name')}
                        <input name="username" value={username} onChange={(e) => setUsername(e.target.value)} />
                    </label>
                    <label>
                        {t('Password')}
                        <input
                            name="password"
                            type="password"
                            value={password}
                            onChange={(e) => setPassword(e.target.value)}
                        />
                    </label>
                    {step.step === 'proposal' && passwordHint(step.proposal) !== undefined && (
                        <p className="password-hint">{passwordHint(step.proposal)}</p>
                    )}
                    {unencrypted !== 'no' && (
                        <label className="unencrypted-consent">
                            <input
                                type="checkbox"
                                name="allow-unencrypted"
                                checked={unencrypted === 'allowed'}
                                onChange={(e) => setUnencrypted(e.target.checked ? 'allowed' : 'asked')}
                            />
                            {t('Allow an unencrypted connection. Your password and mail can be read on the network.')}
                        </label>
                    )}
                    <div className="actions">
                        {saving === null ? (
                            <>
                                <Button kind="suggested" className="save-account" onClick={save}>
                                    {t('Save')}
                                </Button>
                                <Button type="button" className="close-add" onClick={() => onDone(null)}>
                                    {t('Cancel')}
                                </Button>
                            </>
                        ) : (
                            <p className="saving" role="status">
                                {t('Checking the account with its server…')}{' '}
                                <Button type="button" className="cancel-setup" onClick={cancelSave}>
                                    {t('Cancel')}
                                </Button>
                            </p>
                        )}
                    </div>
                </>
            )}
            {failure !== null && (
                <p role="alert" className="pane-failure">
                    {failure}
                </p>
            )}
        </section>
    );
}

// ---- Editing an account ----

function EditAccount({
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
    const [name, setName] = useState(account.display_name);
    const [colour, setColour] = useState(account.colour);
    const [days, setDays] = useState<string>(() => {
        const value = windowDays(account.sync_window);
        return value === null ? '' : String(value);
    });
    const [username, setUsername] = useState(account.email);
    const [password, setPassword] = useState('');
    const identity = account.identities.find((i) => i.is_default) ?? account.identities[0];
    const [signature, setSignature] = useState(identity?.signature_text ?? '');
    const [notice, setNotice] = useState<string | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    // Gmail and Microsoft 365 accounts sign in again in the browser.
    const browserProvider = providerOfKind(account.kind);

    const run = (work: Promise<unknown>, done: string) => {
        setFailure(null);
        setNotice(null);
        work.then(
            () => setNotice(done),
            (error: unknown) => setFailure(failureText(error)),
        );
    };
    const saveSettings = () => {
        const trimmed = days.trim();
        const window = trimmed === '' ? ('All' as const) : {Days: Number(trimmed)};
        if (window !== 'All' && !Number.isInteger(window.Days)) {
            setFailure(t('Choose at least one day of offline mail'));
            return;
        }
        run(
            invokeCommand(bridge, 'accounts.update', {
                id: account.id,
                patch: {display_name: name, colour, sync_window: window},
            }),
            t('Saved.'),
        );
    };
    const move = (order: number) =>
        run(invokeCommand(bridge, 'accounts.update', {id: account.id, patch: {order}}), t('Saved.'));
    const signInAgain = () => {
        if (password === '') {
            setFailure(t('Enter your password.'));
            return;
        }
        run(
            invokeCommand(bridge, 'accounts.update', {
                id: account.id,
                patch: {credentials: {Password: {username: username.trim(), password}}},
            }).then(() => setPassword('')),
            t('Signed in again.'),
        );
    };
    const saveSignature = () => {
        if (identity === undefined) return;
        run(
            invokeCommand(bridge, 'accounts.set_signature', {
                account: account.id,
                identityEmail: identity.email,
                signatureText: signature,
            }),
            t('Saved.'),
        );
    };

    return (
        <section className="edit-account" data-account-id={account.id} aria-label={account.display_name}>
            <h2>{account.display_name}</h2>
            <fieldset>
                <legend>{t('Account name')}</legend>
                <label>
                    {t('Account name')}
                    <input name="account-name" value={name} onChange={(e) => setName(e.target.value)} />
                </label>
                <label>
                    {t('Colour')}
                    <input name="account-colour" value={colour} onChange={(e) => setColour(e.target.value)} />
                    <span className="colour-swatch" style={{background: colour}} />
                </label>
                <label>
                    {t('Days of mail kept offline (empty: all)')}
                    <input
                        name="offline-days"
                        inputMode="numeric"
                        value={days}
                        onChange={(e) => setDays(e.target.value)}
                    />
                </label>
                <Button type="button" className="save-settings" onClick={saveSettings}>
                    {t('Save')}
                </Button>
                <Button type="button" className="move-up" disabled={position <= 0} onClick={() => move(position - 1)}>
                    {t('Move up')}
                </Button>
                <Button
                    type="button"
                    className="move-down"
                    disabled={position >= count - 1}
                    onClick={() => move(position + 1)}
                >
                    {t('Move down')}
                </Button>
            </fieldset>
            {browserProvider !== null && (
                <SignInAgain
                    account={account}
                    provider={browserProvider}
                    needed={signIn}
                    onSignedIn={() => setNotice(null)}
                />
            )}
            {browserProvider === null && (
                <fieldset className={signIn ? 'sign-in needed' : 'sign-in'}>
                    <legend>{t('Sign in again')}</legend>
                    {signIn && <p role="alert">{t('The server refused the saved password. Enter the new one.')}</p>}
                    <label>
                        {t('User name')}
                        <input name="sign-in-username" value={username} onChange={(e) => setUsername(e.target.value)} />
                    </label>
                    <label>
                        {t('Password')}
                        <input
                            name="new-password"
                            type="password"
                            value={password}
                            onChange={(e) => setPassword(e.target.value)}
                        />
                    </label>
                    <Button type="button" className="sign-in-again" onClick={signInAgain}>
                        {t('Sign in again')}
                    </Button>
                </fieldset>
            )}
            {identity !== undefined && (
                <fieldset>
                    <legend>{t('Signature')}</legend>
                    <textarea name="signature" value={signature} onChange={(e) => setSignature(e.target.value)} />
                    <Button type="button" className="save-signature" onClick={saveSignature}>
                        {t('Save signature')}
                    </Button>
                </fieldset>
            )}
            <AccountDetails account={account} />
            <Button type="button" className="close-edit" onClick={onClose}>
                {t('Close')}
            </Button>
            {notice !== null && (
                <p role="status" className="edit-notice">
                    {notice}
                </p>
            )}
            {failure !== null && (
                <p role="alert" className="pane-failure">
                    {failure}
                </p>
            )}
        </section>
    );
}

// ---- Removing an account ----

function RemoveAccount({account, onClose}: {account: AccountRecord; onClose: () => void}) {
    const bridge = useBridge();
    const [failure, setFailure] = useState<string | null>(null);
    const [transfers, setTransfers] = useState(false);
    const remove = (cancelTransfers: boolean) => {
        setFailure(null);
        const command = cancelTransfers ? 'accounts.cancel_transfers_and_remove' : 'accounts.remove';
        invokeCommand(bridge, command, {id: account.id}).then(onClose, (error: unknown) => {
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

// ---- The window ----

type Panel = {kind: 'none'} | {kind: 'add'} | {kind: 'edit'; id: string} | {kind: 'remove'; id: string};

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
    const [accounts, setAccounts] = useState<AccountRecord[] | null>(null);
    const [statuses, setStatuses] = useState<Record<string, SyncStatus>>({});
    const [signIn, setSignIn] = useState<ReadonlySet<string>>(new Set());
    const [selected, setSelected] = useState<string | null>(account);
    const [panel, setPanel] = useState<Panel>(add ? {kind: 'add'} : {kind: 'none'});
    const [failure, setFailure] = useState<string | null>(null);

    const reload = useCallback(() => {
        invokeCommand(bridge, 'accounts.list').then(
            (list) => {
                setAccounts(list as AccountRecord[]);
                setFailure(null);
            },
            (error: unknown) => setFailure(failureText(error)),
        );
    }, [bridge]);

    useEffect(() => {
        reload();
        callCommand(bridge, 'sync.status').then(
            (answer) => {
                if (answer.status !== 'ok') return;
                setStatuses((before) => {
                    const next = {...before};
                    for (const status of answer.data)
                        if (next[status.account_id] === undefined) next[status.account_id] = status;
                    return next;
                });
            },
            () => undefined,
        );
        const stops = [
            bridge.listen<StoreChanged>('store:changed', (change) => {
                if (change.scope === 'accounts') reload();
            }),
            bridge.listen<SyncStatus>('sync:status', (status) => {
                setStatuses((before) => ({...before, [status.account_id]: status}));
                if (status.state === 'idle' || status.state === 'syncing') {
                    setSignIn((before) => {
                        if (!before.has(status.account_id)) return before;
                        const next = new Set(before);
                        next.delete(status.account_id);
                        return next;
                    });
                }
            }),
            bridge.listen<{account_id: string}>('account:auth_required', ({account_id}) => {
                setSignIn((before) => new Set(before).add(account_id));
            }),
            bridge.listen<string>('quillpost:select-account', (id) => setSelected(id)),
            // Asked again for the form while open: shown unless the user is already adding an account.
            bridge.listen<null>('quillpost:add-account', () =>
                setPanel((before) => (before.kind === 'add' ? before : {kind: 'add'})),
            ),
        ];
        return () => stops.forEach((stop) => stop());
    }, [bridge, reload]);

    const servers = (accounts ?? []).filter((a) => a.kind !== 'Local');
    const shown = accounts?.find((a) => panel.kind !== 'none' && panel.kind !== 'add' && a.id === panel.id);

    return (
        <main className="window-frame accounts-window" data-view="accounts">
            <header>
                <h1>{t('Accounts')}</h1>
            </header>
            {failure !== null && (
                <p role="alert" className="pane-failure">
                    {failure}
                </p>
            )}
            <ul className="account-list" aria-label={t('Accounts')}>
                {(accounts ?? []).map((item) => {
                    const local = item.kind === 'Local';
                    return (
                        <li
                            key={item.id}
                            className={selected === item.id ? 'account-entry selected' : 'account-entry'}
                            data-account-id={item.id}
                            data-kind={item.kind}
                            onClick={() => setSelected(item.id)}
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
                            {item.kind === 'CalDav' && (
                                <span className="account-note">{t('Event calendars only')}</span>
                            )}
                            {local ? (
                                <span className="account-note">{t('Always kept on this computer')}</span>
                            ) : (
                                <>
                                    <StatusLine status={statuses[item.id]} signIn={signIn.has(item.id)} />
                                    {served.has('accounts.update') && (
                                        <Button
                                            type="button"
                                            className={
                                                signIn.has(item.id) ? 'edit-account sign-in-needed' : 'edit-account'
                                            }
                                            onClick={() => setPanel({kind: 'edit', id: item.id})}
                                        >
                                            {t(signIn.has(item.id) ? 'Sign in again' : 'Edit')}
                                        </Button>
                                    )}
                                    {served.has('accounts.remove') && (
                                        <Button
                                            type="button"
                                            className="remove-account"
                                            onClick={() => setPanel({kind: 'remove', id: item.id})}
                                        >
                                            {t('Remove')}
                                        </Button>
                                    )}
                                </>
                            )}
                        </li>
                    );
                })}
            </ul>
            {served.has('accounts.setup') && panel.kind === 'none' && (
                <Button type="button" className="add-account-button" onClick={() => setPanel({kind: 'add'})}>
                    {t('Add an account')}
                </Button>
            )}
            {panel.kind === 'add' && (
                <AddAccount
                    onDone={(added) => {
                        setPanel({kind: 'none'});
                        if (added !== null) {
                            setSelected(added.id);
                            reload();
                        }
                    }}
                />
            )}
            {panel.kind === 'edit' && shown !== undefined && (
                <EditAccount
                    key={shown.id}
                    account={shown}
                    position={servers.findIndex((a) => a.id === shown.id)}
                    count={servers.length}
                    signIn={signIn.has(shown.id)}
                    onClose={() => setPanel({kind: 'none'})}
                />
            )}
            {panel.kind === 'remove' && shown !== undefined && (
                <RemoveAccount
                    account={shown}
                    onClose={() => {
                        setPanel({kind: 'none'});
                        reload();
                    }}
                />
            )}
        </main>
    );
}

export const AccountsWindow = withBridge(AccountsWindowView);

export default AccountsWindow;
