// How an account is set up from the accounts window: the routes an address offers, the account types entered by
// hand, the settings a typed server gives, the lookups behind each route, and what a refused set-up tells the user.
// This is the one place that decides which routes an address offers; the browser sign-ins add theirs beside it.
import type {Bridge} from '../bridge';
import {failureText} from '../failure';
import {invokeCommand} from '../commands';
import {t, type TextId} from '../i18n';
import {addressDomain, kDefaultColour, withDiscoveryLimit, type AccountSettings, type ProbeResult} from './api';

// The account types the window sets up without a lookup of the address: IMAP or POP3 mail with SMTP ('mail'), a
// JMAP session, an Exchange server (its EWS address checked before the password goes to it), CalDAV calendars, and
// the two presets the program answers from the address alone (iCloud Mail, the maker's workspace).
export type ManualType = 'mail' | 'jmap' | 'exchange' | 'caldav' | 'icloud' | 'workspace';

// Continue looks the address up ('discover'); the manual types follow in the order the window lists them.
export type SetupRoute = 'discover' | ManualType;

const kManualOrder: readonly ManualType[] = ['mail', 'jmap', 'exchange', 'caldav', 'icloud', 'workspace'];
const kICloudDomains = new Set(['icloud.com', 'me.com', 'mac.com']);

// Whether an address is one of iCloud Mail's own, which the lookup answers with the iCloud preset.
export function isICloudAddress(email: string): boolean {
    return kICloudDomains.has(addressDomain(email));
}

// The routes of an address, the first the one Continue takes. An iCloud Mail address is answered with its preset
// by the lookup too; it is listed first among the manual types so the user finds it where expected.
export function routesFor(email: string): SetupRoute[] {
    const manual = isICloudAddress(email)
        ? (['icloud', ...kManualOrder.filter((type) => type !== 'icloud')] as ManualType[])
        : [...kManualOrder];
    return ['discover', ...manual];
}

// The name of an account type in the chooser; product names stay as they are.
export function manualTypeLabel(type: ManualType): string {
    switch (type) {
        case 'mail':
            return t('IMAP or POP3 mail');
        case 'jmap':
            return 'JMAP';
        case 'exchange':
            return 'Exchange (EWS)';
        case 'caldav':
            return t('CalDAV calendars');
        case 'icloud':
            return 'iCloud Mail';
        case 'workspace':
            return t('Ruzuvir workspace');
    }
}

// The types whose settings come from the program, asked for by the address (and, for Exchange, the typed URL).
export function isLookupType(type: ManualType): type is 'exchange' | 'icloud' | 'workspace' {
    return type === 'exchange' || type === 'icloud' || type === 'workspace';
}

// The proposal of a lookup route, within the page's discovery limit (a failure after it reads as not found).
export function lookUp(
    bridge: Bridge,
    route: 'discover' | 'exchange' | 'icloud' | 'workspace',
    email: string,
    ewsUrl = '',
): Promise<ProbeResult> {
    const address = email.trim();
    const asked =
        route === 'discover'
            ? invokeCommand(bridge, 'accounts.probe', {email: address})
            : route === 'icloud'
              ? invokeCommand(bridge, 'accounts.icloud_settings', {email: address})
              : route === 'workspace'
                ? invokeCommand(bridge, 'accounts.probe_workspace', {email: address})
                : invokeCommand(bridge, 'accounts.probe_exchange', {email: address, ewsUrl: ewsUrl.trim()});
    return withDiscoveryLimit(asked);
}

// The settings of a JMAP or CalDAV account from the URL the user typed; the set-up checks the URL's rules.
export function serverUrlSettings(type: 'jmap' | 'caldav', email: string, name: string, url: string): AccountSettings {
    const address = email.trim();
    return {
        kind: type === 'jmap' ? 'Ruzuvir' : 'CalDav',
        email: address,
        display_name: name.trim() === '' ? address : name.trim(),
        colour: kDefaultColour,
        sync_window: 'All',
        endpoints: {[type === 'jmap' ? 'jmap_session_url' : 'caldav_url']: url.trim()},
    };
}

function errorField(error: unknown, field: 'code' | 'text' | 'message'): string | null {
    if (typeof error === 'object' && error !== null && field in error) {
        const value = (error as Record<string, unknown>)[field];
        return typeof value === 'string' ? value : null;
    }
    return null;
}

// The ids of the reason texts of a refused sign-in that say nothing beyond the refusal itself.
const kPlainRefusals: ReadonlySet<TextId> = new Set<TextId>([
    'contracts.SignInRequired',
    'contracts.PermissionDenied',
    'contracts.AccessTokenExpired',
]);

// A failed set-up as the user reads it: a server that refused the sign-in says so, with its own words when it gave
// more than the bare refusal (a reason of the back end's told by its text id, a server's own words always shown);
// everything else (a server that cannot be reached among them) in the back end's words.
export function setupFailureText(error: unknown): string {
    if (errorField(error, 'code') !== 'Auth') return failureText(error);
    const refused = t('The server refused the sign-in. Check the user name and password.');
    const text = errorField(error, 'text');
    const plain = errorField(error, 'message') === null || (text !== null && kPlainRefusals.has(text as TextId));
    return plain ? refused : `${refused} ${failureText(error)}`;
}

// What the password field asks for: an app-specific password where the proposal says so.
export function passwordHint(proposal: ProbeResult | null): string | undefined {
    if (proposal === null || !proposal.needs.includes('app_password')) return undefined;
    return t('This server needs an app-specific password, not your account password.');
}
