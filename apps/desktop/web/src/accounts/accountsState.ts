// The state of the accounts window: the accounts the program last listed, their live sync status, which of them the
// server refused the saved password of, the account selected, the panel open (adding, editing, removing) and the
// last failure to list. Every change goes through `accountsReducer`; an account being edited has its own fields
// and outcome in `editReducer`. The selectors read what the views show.
import type {AccountRecord, SyncStatus} from './api';
import type {AccountKind} from '../accountKinds';
import {isICloudAddress, manualTypeLabel} from './setupRoutes';

export type Panel = {kind: 'none'} | {kind: 'add'} | {kind: 'edit'; id: string} | {kind: 'remove'; id: string};

export interface AccountsState {
    accounts: AccountRecord[] | null;
    statuses: Record<string, SyncStatus>;
    signIn: ReadonlySet<string>;
    selected: string | null;
    panel: Panel;
    failure: string | null;
}

export function initialAccountsState(selected: string | null, add: boolean): AccountsState {
    return {
        accounts: null,
        statuses: {},
        signIn: new Set(),
        selected,
        panel: add ? {kind: 'add'} : {kind: 'none'},
        failure: null,
    };
}

export type AccountsAction =
    | {type: 'listed'; accounts: AccountRecord[]}
    | {type: 'list-failed'; error: string}
    // The statuses the program answered when the window opened; a live event already received is newer.
    | {type: 'statuses-read'; statuses: readonly SyncStatus[]}
    | {type: 'status'; status: SyncStatus}
    // The warnings of the statuses read again once a round has settled (the event carries none).
    | {type: 'warnings-read'; statuses: readonly SyncStatus[]}
    | {type: 'auth-required'; account: string}
    | {type: 'select'; account: string}
    | {type: 'panel'; panel: Panel}
    // Asked for the form for a new account (the main window's invitation): shown unless one is being added.
    | {type: 'add-asked'}
    | {type: 'added'; account: AccountRecord | null};

export function accountsReducer(state: AccountsState, action: AccountsAction): AccountsState {
    switch (action.type) {
        case 'listed':
            return {...state, accounts: action.accounts, failure: null};
        case 'list-failed':
            return {...state, failure: action.error};
        case 'statuses-read': {
            const statuses = {...state.statuses};
            for (const status of action.statuses)
                if (statuses[status.account_id] === undefined) statuses[status.account_id] = status;
            return {...state, statuses};
        }
        case 'status': {
            // The warnings stay those last read until the round they come from has settled and they are read again.
            const before = state.statuses[action.status.account_id];
            const status = {...action.status, warnings: before?.warnings, warning_texts: before?.warning_texts};
            const statuses = {...state.statuses, [status.account_id]: status};
            // A synchronisation that runs again has signed in.
            const signedIn =
                (status.state === 'idle' || status.state === 'syncing') && state.signIn.has(status.account_id);
            if (!signedIn) return {...state, statuses};
            const signIn = new Set(state.signIn);
            signIn.delete(status.account_id);
            return {...state, statuses, signIn};
        }
        case 'warnings-read': {
            const statuses = {...state.statuses};
            for (const {account_id, warnings, warning_texts} of action.statuses) {
                const shown = statuses[account_id];
                if (shown !== undefined) statuses[account_id] = {...shown, warnings, warning_texts};
            }
            return {...state, statuses};
        }
        case 'auth-required':
            if (state.signIn.has(action.account)) return state;
            return {...state, signIn: new Set(state.signIn).add(action.account)};
        case 'select':
            return {...state, selected: action.account};
        case 'panel':
            return {...state, panel: action.panel};
        case 'add-asked':
            return state.panel.kind === 'add' ? state : {...state, panel: {kind: 'add'}};
        case 'added':
            return {
                ...state,
                panel: {kind: 'none'},
                selected: action.account === null ? state.selected : action.account.id,
            };
    }
}

// The accounts on a server, which can move and be removed; Local Folders is always listed last.
export function serverAccounts(state: AccountsState): AccountRecord[] {
    return (state.accounts ?? []).filter((account) => account.kind !== 'Local');
}

// The account the open panel edits or removes.
export function panelAccount(state: AccountsState): AccountRecord | undefined {
    const {panel} = state;
    if (panel.kind !== 'edit' && panel.kind !== 'remove') return undefined;
    return state.accounts?.find((account) => account.id === panel.id);
}

const kKindNames: Record<AccountKind, string> = {
    Imap: 'IMAP',
    Pop3: 'POP3',
    ExchangeEws: 'Exchange',
    CalDav: 'CalDAV',
    Ruzuvir: 'JMAP',
    MicrosoftGraph: 'Microsoft 365',
    Gmail: 'Gmail',
    Local: 'Local',
};

// The kind an account reads as: an IMAP account of an iCloud Mail address is iCloud Mail, as its preset made it.
export function kindName(kind: AccountKind, email: string): string {
    if (kind === 'Imap' && isICloudAddress(email)) return manualTypeLabel('icloud');
    return kKindNames[kind];
}

export function errorCode(error: unknown): string | null {
    if (typeof error === 'object' && error !== null && 'code' in error) {
        const code = (error as {code: unknown}).code;
        return typeof code === 'string' ? code : null;
    }
    return null;
}

// ---- An account being edited ----

export interface EditState {
    name: string;
    colour: string;
    days: string;
    username: string;
    password: string;
    signature: string;
    notice: string | null;
    failure: string | null;
}

export type EditField = 'name' | 'colour' | 'days' | 'username' | 'password' | 'signature';

export type EditAction =
    | {type: 'field'; field: EditField; value: string}
    | {type: 'started'}
    // A change made, with its notice (null for none).
    | {type: 'done'; notice: string | null}
    | {type: 'failed'; error: string}
    | {type: 'signed-in'};

export function initialEditState(account: AccountRecord, days: number | null): EditState {
    const identity = defaultIdentity(account);
    return {
        name: account.display_name,
        colour: account.colour,
        days: days === null ? '' : String(days),
        username: account.email,
        password: '',
        signature: identity?.signature_text ?? '',
        notice: null,
        failure: null,
    };
}

export function editReducer(state: EditState, action: EditAction): EditState {
    switch (action.type) {
        case 'field':
            return {...state, [action.field]: action.value};
        case 'started':
            return {...state, notice: null, failure: null};
        case 'done':
            return {...state, notice: action.notice};
        case 'failed':
            return {...state, failure: action.error};
        case 'signed-in':
            // The password is not kept once the server took it.
            return {...state, password: ''};
    }
}

export function defaultIdentity(account: AccountRecord) {
    return account.identities.find((identity) => identity.is_default) ?? account.identities[0];
}

// The offline window the days field asks for: every message when empty, null when it is not a whole number.
export function offlineWindow(days: string): 'All' | {Days: number} | null {
    const trimmed = days.trim();
    if (trimmed === '') return 'All';
    const count = Number(trimmed);
    return Number.isInteger(count) ? {Days: count} : null;
}
