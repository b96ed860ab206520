// The accounts window's model: the records the account commands answer, the sync status events, and the small
// rules the window applies itself (server hosts outside the address's domain, manual server settings, the discovery
// time limit, set-up attempt names).

export type SyncWindow = 'All' | {Days: number};

export interface Identity {
    name: string;
    email: string;
    signature_text: string | null;
    is_default: boolean;
}

export interface AccountRecord {
    id: string;
    kind: string;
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
}

export interface AccountSettings {
    kind: string;
    email: string;
    display_name: string;
    colour: string;
    sync_window: SyncWindow;
    endpoints: Record<string, string>;
}

export interface ProbeResult {
    kind: string;
    settings: AccountSettings;
    suggested_username: string | null;
    needs: string[];
}

export type Credentials = {Password: {username: string; password: string}};

export interface AccountPatch {
    display_name?: string;
    colour?: string;
    sync_window?: SyncWindow;
    order?: number;
    credentials?: Credentials;
}

// How long the page waits for a discovery command before it asks for the servers itself.
export const kDiscoveryLimitMs = 15_000;
export const kDiscoveryNotFound = 'DiscoveryNotFound';
export const kDiscoveryNotFoundText =
    'Account settings could not be detected. Enter the incoming and outgoing server hostnames below.';
export const kDefaultColour = '#0078d4';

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

// A new name for each set-up attempt: the back end accepts each name once.
export function newAttemptId(random: () => number = Math.random): string {
    const digits = Array.from({length: 16}, () => Math.floor(random() * 36).toString(36)).join('');
    return `setup-${digits}`;
}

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
