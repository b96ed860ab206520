// The servers of a new account: those proposed, and the manual set-up: the chooser of the account type, the IMAP or
// POP3 and SMTP servers typed, and the one server address a JMAP, Exchange or CalDAV account needs, with what the
// type brings and what it does not.
import type {Dispatch} from 'react';
import {t} from '../i18n';
import {FormField} from '../ui';
import type {AddAction, AddState} from './addAccountState';
import {
    endpointHost,
    isInternalHost,
    isOutsideDomain,
    kDefaultPorts,
    kServerEndpoints,
    type AccountSettings,
    type IncomingProtocol,
    type ManualServers,
    type Security,
} from './api';
import {isLookupType, manualTypeLabel, routesFor, type ManualType, type SetupRoute} from './setupRoutes';
import './setup.css';

// The manual step: the type chosen, and what that type needs.
// A type whose settings the program looks up goes on by the dialog's Continue.
export function ManualStep({state, dispatch}: {state: AddState; dispatch: Dispatch<AddAction>}) {
    const {step, manualType} = state;
    if (step.step !== 'manual') return null;
    return (
        <div className="manual" data-type={manualType}>
            {step.message !== null && (
                <p className="discovery-message" role="status">
                    {step.message}
                </p>
            )}
            <AccountTypeChooser
                routes={routesFor(state.email)}
                value={manualType}
                onChange={(type) => dispatch({type: 'manual-type', manualType: type})}
            />
            {manualType === 'mail' && (
                <ManualForm servers={state.servers} onChange={(servers) => dispatch({type: 'servers', servers})} />
            )}
            {(manualType === 'jmap' || manualType === 'exchange' || manualType === 'caldav') && (
                <ServerUrlField
                    type={manualType}
                    value={state.serverUrl}
                    onChange={(value) => dispatch({type: 'field', field: 'serverUrl', value})}
                />
            )}
            {isLookupType(manualType) && <LookupNote type={manualType} />}
        </div>
    );
}

export function AccountTypeChooser({
    routes,
    value,
    onChange,
}: {
    routes: readonly SetupRoute[];
    value: ManualType;
    onChange: (type: ManualType) => void;
}) {
    const types = routes.filter((route): route is ManualType => route !== 'discover');
    return (
        <FormField label={t('Account type')}>
            <select name="account-type" value={value} onChange={(e) => onChange(e.target.value as ManualType)}>
                {types.map((type) => (
                    <option key={type} value={type}>
                        {manualTypeLabel(type)}
                    </option>
                ))}
            </select>
        </FormField>
    );
}

const kUrlExamples: Record<'jmap' | 'exchange' | 'caldav', string> = {
    jmap: 'https://jmap.example.com/.well-known/jmap',
    exchange: 'https://mail.example.com/EWS/Exchange.asmx',
    caldav: 'https://dav.example.com/',
};

export function ServerUrlField({
    type,
    value,
    onChange,
}: {
    type: 'jmap' | 'exchange' | 'caldav';
    value: string;
    onChange: (url: string) => void;
}) {
    const label =
        type === 'jmap'
            ? t('JMAP session URL')
            : type === 'exchange'
              ? t('Exchange server URL (EWS)')
              : t('CalDAV server URL');
    const description =
        type === 'caldav' ? t('Event calendars only: a CalDAV account brings no mail, contacts or tasks.') : undefined;
    return (
        <FormField label={label} description={description} className="server-url">
            <input
                name="server-url"
                type="url"
                inputMode="url"
                spellCheck={false}
                placeholder={kUrlExamples[type]}
                value={value}
                onChange={(e) => onChange(e.target.value)}
            />
        </FormField>
    );
}

// What an account type that asks the program for its settings does next, shown before the user continues.
export function LookupNote({type}: {type: 'exchange' | 'icloud' | 'workspace'}) {
    const text =
        type === 'exchange'
            ? t('Quillpost checks that this address answers as an Exchange server before your password is sent.')
            : type === 'icloud'
              ? t('This server needs an app-specific password, not your account password.')
              : t('Quillpost looks up the workspace server of your address.');
    return <p className="lookup-note">{text}</p>;
}

// The servers proposed, each marked when it is outside the address's domain or on the user's own network.
export function ServerList({settings, preset}: {settings: AccountSettings; preset: 'icloud' | null}) {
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

// The field around it gives the select its id and descriptions.
function SecuritySelect({
    name,
    value,
    onChange,
    ...described
}: {
    name: string;
    value: Security;
    onChange: (v: Security) => void;
    id?: string;
    'aria-describedby'?: string;
    'aria-invalid'?: boolean;
}) {
    return (
        <select name={name} value={value} onChange={(e) => onChange(e.target.value as Security)} {...described}>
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
                <FormField label={t('Incoming mail')} className="server-protocol">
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
                </FormField>
                <FormField label={t('Incoming server')} className="server-host">
                    <input
                        name="incoming-host"
                        value={servers.incomingHost}
                        onChange={(e) => set({incomingHost: e.target.value})}
                    />
                </FormField>
                <FormField label={t('Port')} className="server-port">
                    <input
                        name="incoming-port"
                        inputMode="numeric"
                        value={String(servers.incomingPort)}
                        onChange={(e) => set({incomingPort: Number(e.target.value) || 0})}
                    />
                </FormField>
                <FormField label={t('Security')} className="server-security">
                    <SecuritySelect
                        name="incoming-security"
                        value={servers.incomingSecurity}
                        onChange={(security) =>
                            set({incomingSecurity: security, incomingPort: kDefaultPorts[servers.protocol][security]})
                        }
                    />
                </FormField>
            </div>
            <div className="server-group outgoing-servers" role="group" aria-label={t('Outgoing server (SMTP)')}>
                <FormField label={t('Outgoing server (SMTP)')} className="server-host">
                    <input
                        name="smtp-host"
                        value={servers.smtpHost}
                        onChange={(e) => set({smtpHost: e.target.value})}
                    />
                </FormField>
                <FormField label={t('Port')} className="server-port">
                    <input
                        name="smtp-port"
                        inputMode="numeric"
                        value={String(servers.smtpPort)}
                        onChange={(e) => set({smtpPort: Number(e.target.value) || 0})}
                    />
                </FormField>
                <FormField label={t('Security')} className="server-security">
                    <SecuritySelect
                        name="smtp-security"
                        value={servers.smtpSecurity}
                        onChange={(security) => set({smtpSecurity: security, smtpPort: kDefaultPorts.smtp[security]})}
                    />
                </FormField>
            </div>
        </fieldset>
    );
}
