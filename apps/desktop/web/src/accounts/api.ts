// The accounts window's model: the records the account commands answer, the sync status events, the small rules
// the window applies itself (server hosts outside the address's domain, manual server settings, the discovery time
// limit, set-up attempt names), and the commands its views call.

import {useMemo} from 'react';
import type {Answer, Bridge} from '../bridge';
import {useBridge} from '../bridgeContext';
import {callCommand, invokeCommand, type CommandArgs, type CommandResult} from '../commands';
import type {AccountKind, AccountSettings, OofSettings, ProbeResult, SyncWindow} from '../generated/bindings';
import addressReachTable from '../../../../../components/quillpost-contracts/data/address-reach.json';
import {kNewAccountColour} from '../ui/appearance';

// The catalogue's records, as the account commands take and answer them.
export type {AccountKind, AccountSettings, ProbeResult, SyncWindow};

export interface Identity {
    name: string;
    email: string;
    signature_text: string | null;
    is_default: boolean;
}

export interface AccountRecord {
    id: string;
    kind: AccountKind;
    display_name: string;
    email: string;
    colour: string;
    order: number;
    sync_window: SyncWindow;
    identities: Identity[];
}

export interface SyncStatus {
    account_id: string;
    state: string;
    detail: string | null;
    progress: number | null;
    // The id and values of the detail's text; absent for a server's own words.
    detail_text?: string;
    detail_args?: unknown[];
    // What failed of the last round while the rest went on, each with its text (syncWarnings.ts).
    warnings?: string[] | null;
    warning_texts?: unknown[];
}

export type Credentials = {Password: {username: string; password: string}};

export type AccountPatch = {
    display_name?: string;
    colour?: string;
    sync_window?: SyncWindow;
    order?: number;
    credentials?: Credentials;
};

// How long the page waits for a discovery command before it asks for the servers itself.
export const kDiscoveryLimitMs = 15_000;
export const kDiscoveryNotFound = 'DiscoveryNotFound';
export const kDiscoveryNotFoundText =
    'Account settings could not be detected. Enter the incoming and outgoing server hostnames below.';
export const kDefaultColour = kNewAccountColour;

// The server endpoints the window shows, in this order.
export const kServerEndpoints = ['imap_url', 'pop3_url', 'smtp_url', 'ews_url', 'caldav_url', 'jmap_session_url'];

// The host of an endpoint URL, lower-cased; null when it is not a URL with a host.
export function endpointHost(url: string): string | null {
    const match = /^[a-z][a-z0-9+.-]*:\/\/(\[[^\]]+\]|[^/:?#]+)/i.exec(url);
    return match ? match[1].toLowerCase() : null;
}

// The part of the address after its last "@", lower-cased.
export function addressDomain(email: string): string {
    const at = email.lastIndexOf('@');
    return at < 0
        ? ''
        : email
              .slice(at + 1)
              .trim()
              .toLowerCase();
}

function parseIPv4(text: string): number[] | null {
    const parts = text.split('.');
    if (parts.length !== 4 || !parts.every((p) => /^[0-9]{1,3}$/.test(p))) return null;
    const octets = parts.map(Number);
    return octets.every((o) => o <= 255) ? octets : null;
}

// The eight groups of an IPv6 literal (an IPv4 tail as the last two); null when it is none.
function parseIPv6(text: string): number[] | null {
    let tail: number[] = [];
    if (text.includes('.')) {
        const lastColon = text.lastIndexOf(':');
        const v4 = parseIPv4(text.slice(lastColon + 1));
        if (lastColon < 0 || !v4) return null;
        tail = [(v4[0] << 8) | v4[1], (v4[2] << 8) | v4[3]];
        text = text.slice(0, lastColon + 1);
        if (!text.endsWith('::')) text = text.slice(0, -1);
    }
    const halves = text.split('::');
    if (halves.length > 2) return null;
    const groups = (part: string) => (part === '' ? [] : part.split(':'));
    const head = groups(halves[0]);
    const rest = halves.length === 2 ? groups(halves[1]) : [];
    if (![...head, ...rest].every((g) => /^[0-9a-f]{1,4}$/i.test(g))) return null;
    const missing = 8 - tail.length - head.length - rest.length;
    if (halves.length === 1 ? missing !== 0 : missing < 1) return null;
    const number = (g: string) => parseInt(g, 16);
    return [
        ...head.map(number),
        ...new Array<number>(halves.length === 2 ? missing : 0).fill(0),
        ...rest.map(number),
        ...tail,
    ];
}

export type AddressReach = 'public' | 'private' | 'link_local';

// "ADDRESS/BITS" of the shared table as its bits, most significant first.
function prefixBits(text: string, v6: boolean): {bits: number[]; length: number} {
    const [address, length] = text.split('/');
    const groups = v6 ? parseIPv6(address) : parseIPv4(address);
    if (!groups) throw new Error(`address-reach.json: bad prefix ${text}`);
    return {bits: toBits(groups, v6 ? 16 : 8), length: Number(length)};
}

function toBits(groups: readonly number[], width: number): number[] {
    return groups.flatMap((g) => Array.from({length: width}, (_, i) => (g >> (width - 1 - i)) & 1));
}

function within(bits: readonly number[], prefix: {bits: number[]; length: number}): boolean {
    for (let i = 0; i < prefix.length; i++) if (bits[i] !== prefix.bits[i]) return false;
    return true;
}

const kV4 = addressReachTable.ipv4.map(([range, reach]) => ({prefix: prefixBits(range, false), reach}));
const kV6 = addressReachTable.ipv6.map(([range, reach]) => ({prefix: prefixBits(range, true), reach}));
const kCarriers = addressReachTable.ipv6_carrying_ipv4.map(([range, at]) => ({
    prefix: prefixBits(range as string, true),
    at: at as number,
}));

function reachOfV4Bits(bits: readonly number[]): AddressReach {
    for (const {prefix, reach} of kV4) if (within(bits, prefix)) return reach as AddressReach;
    return 'public';
}

// Where an IP literal leads (in brackets or not), by the table the Core reads too
// (components/quillpost-contracts/data/address-reach.json); null when the text is no IP literal.
export function addressReach(text: string): AddressReach | null {
    const bare = /^\[(.*)\]$/.exec(text)?.[1] ?? text;
    const v4 = parseIPv4(bare);
    if (v4) return reachOfV4Bits(toBits(v4, 8));
    const v6 = parseIPv6(bare);
    if (!v6) return null;
    const bits = toBits(v6, 16);
    for (const {prefix, reach} of kV6) if (within(bits, prefix)) return reach as AddressReach;
    for (const {prefix, at} of kCarriers) if (within(bits, prefix)) return reachOfV4Bits(bits.slice(at, at + 32));
    return 'public';
}

// A host on the user's own machine or network rather than the internet: an address the shared table does not call
// public (loopback, private, shared, link-local, unique- and site-local, unspecified, multicast, and IPv6 forms
// that carry such an IPv4 address), and the names reserved for local use. A proposal that sends the password there
// deserves a look, whether a hostile network or a test set-up made it.
export function isInternalHost(host: string): boolean {
    const name = host.toLowerCase().replace(/\.$/, '');
    if (name === 'localhost' || ['.localhost', '.local', '.internal', '.home.arpa'].some((s) => name.endsWith(s))) {
        return true;
    }
    const reach = addressReach(name);
    return reach !== null && reach !== 'public';
}

// A host that is neither the address's domain nor a name under it: the user should know whom the password goes to.
export function isOutsideDomain(host: string, email: string): boolean {
    const domain = addressDomain(email);
    if (domain === '') return true;
    const name = host.toLowerCase().replace(/\.$/, '');
    return name !== domain && !name.endsWith(`.${domain}`);
}

export type Security = 'tls' | 'starttls' | 'none';
export type IncomingProtocol = 'imap' | 'pop3';

export interface ManualServers {
    protocol: IncomingProtocol;
    incomingHost: string;
    incomingPort: number;
    incomingSecurity: Security;
    smtpHost: string;
    smtpPort: number;
    smtpSecurity: Security;
}

export const kDefaultPorts: Record<IncomingProtocol | 'smtp', Record<Security, number>> = {
    imap: {tls: 993, starttls: 143, none: 143},
    pop3: {tls: 995, starttls: 110, none: 110},
    smtp: {tls: 465, starttls: 587, none: 25},
};

function endpointUrl(protocol: IncomingProtocol | 'smtp', security: Security, host: string, port: number): string {
    const scheme = security === 'tls' ? `${protocol}s` : security === 'starttls' ? `${protocol}+starttls` : protocol;
    const shownHost = host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
    return `${scheme}://${shownHost.trim()}:${port}`;
}

// Settings of an IMAP or POP3 account with SMTP from typed servers; `allowUnencrypted` is the user's consent to a
// server without encryption, asked for only after the set-up refused one.
export function manualSettings(
    email: string,
    name: string,
    servers: ManualServers,
    allowUnencrypted: boolean,
): AccountSettings {
    const endpoints: Record<string, string> = {
        [`${servers.protocol}_url`]: endpointUrl(
            servers.protocol,
            servers.incomingSecurity,
            servers.incomingHost,
            servers.incomingPort,
        ),
        smtp_url: endpointUrl('smtp', servers.smtpSecurity, servers.smtpHost, servers.smtpPort),
    };
    if (allowUnencrypted) endpoints.allow_unencrypted = 'true';
    return {
        kind: servers.protocol === 'imap' ? 'Imap' : 'Pop3',
        email: email.trim(),
        display_name: name.trim() === '' ? email.trim() : name.trim(),
        colour: kDefaultColour,
        sync_window: 'All',
        endpoints,
    };
}

export {newAttemptId} from '../attempts';

export class DiscoveryTimeout extends Error {
    readonly code = kDiscoveryNotFound;
    readonly retryable = true;
    constructor() {
        super(kDiscoveryNotFoundText);
        this.name = 'DiscoveryTimeout';
    }
}

// The discovery's answer, or the DiscoveryNotFound failure after the limit.
export function withDiscoveryLimit<T>(work: Promise<T>, limitMs = kDiscoveryLimitMs): Promise<T> {
    return new Promise<T>((resolve, reject) => {
        const timer = setTimeout(() => reject(new DiscoveryTimeout()), limitMs);
        work.then(
            (value) => {
                clearTimeout(timer);
                resolve(value);
            },
            (error: unknown) => {
                clearTimeout(timer);
                reject(error instanceof Error ? error : new Error(String(error)));
            },
        );
    });
}

export function windowDays(window: SyncWindow): number | null {
    return window === 'All' ? null : window.Days;
}

export type SignInProvider = 'google' | 'microsoft';

export class AccountsApi {
    constructor(readonly bridge: Bridge) {}

    // ---- The accounts and their state ----

    list(): Promise<AccountRecord[]> {
        return invokeCommand(this.bridge, 'accounts.list') as Promise<AccountRecord[]>;
    }

    // Every account's sync state, or the refusal as an answer.
    syncStatus(): Promise<Answer<CommandResult<'sync.status'>>> {
        return callCommand(this.bridge, 'sync.status');
    }

    statistics(id: string): Promise<CommandResult<'accounts.statistics'>> {
        return invokeCommand(this.bridge, 'accounts.statistics', {id});
    }

    reconnect(id: string): Promise<CommandResult<'accounts.reconnect'>> {
        return invokeCommand(this.bridge, 'accounts.reconnect', {id});
    }

    update(id: string, patch: AccountPatch): Promise<CommandResult<'accounts.update'>> {
        return invokeCommand(this.bridge, 'accounts.update', {id, patch});
    }

    setSignature(account: string, identityEmail: string, signatureText: string) {
        return invokeCommand(this.bridge, 'accounts.set_signature', {account, identityEmail, signatureText});
    }

    // Removes the account; with `cancelTransfers` the transfers still under way that hold it are cancelled first.
    remove(id: string, cancelTransfers: boolean) {
        return invokeCommand(
            this.bridge,
            cancelTransfers ? 'accounts.cancel_transfers_and_remove' : 'accounts.remove',
            {
                id,
            },
        );
    }

    // ---- Adding an account ----

    probe(email: string): Promise<ProbeResult> {
        return invokeCommand(this.bridge, 'accounts.probe', {email});
    }

    setup(args: CommandArgs<'accounts.setup'>): Promise<CommandResult<'accounts.setup'>> {
        return invokeCommand(this.bridge, 'accounts.setup', args);
    }

    // Stops a set-up or a sign-in under way; what it answers does not matter to the page.
    cancelSetup(attemptId: string): void {
        void callCommand(this.bridge, 'accounts.cancel_setup', {attemptId});
    }

    availability(provider: SignInProvider) {
        return callCommand(
            this.bridge,
            provider === 'google' ? 'accounts.google_availability' : 'accounts.microsoft_availability',
        );
    }

    googleSignIn(args: CommandArgs<'accounts.google_sign_in'>): Promise<CommandResult<'accounts.google_sign_in'>> {
        return invokeCommand(this.bridge, 'accounts.google_sign_in', args);
    }

    microsoftSignIn(
        args: CommandArgs<'accounts.microsoft_sign_in'>,
    ): Promise<CommandResult<'accounts.microsoft_sign_in'>> {
        return invokeCommand(this.bridge, 'accounts.microsoft_sign_in', args);
    }

    // ---- An account's panels ----

    downloadPolicy(account: string): Promise<CommandResult<'mail.download_policy'>> {
        return invokeCommand(this.bridge, 'mail.download_policy', {account});
    }

    setDownloadPolicy(
        args: CommandArgs<'mail.set_download_policy'>,
    ): Promise<CommandResult<'mail.set_download_policy'>> {
        return invokeCommand(this.bridge, 'mail.set_download_policy', args);
    }

    automaticReplies(accountId: string): Promise<OofSettings> {
        return invokeCommand(this.bridge, 'oof.get', {accountId});
    }

    setAutomaticReplies(accountId: string, settings: OofSettings): Promise<undefined> {
        return invokeCommand(this.bridge, 'oof.set', {accountId, settings}).then(() => undefined);
    }
}

export function accountsApi(bridge: Bridge): AccountsApi {
    return new AccountsApi(bridge);
}

export function useAccountsApi(): AccountsApi {
    const bridge = useBridge();
    return useMemo(() => accountsApi(bridge), [bridge]);
}
