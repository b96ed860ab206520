// The state of the agents section: the status the program last answered, what the owner is doing with it (the tab,
// the connection being edited, the configuration shown, the disconnection being confirmed), and the outcome of the
// last action. Every change goes through `agentReducer`; the selectors read the lists the views show.
import {t, translator} from '../i18n';
import type {AgentStatus, Approval, ConnectionDetails, Grant} from './api';

export type AgentTab = 'connections' | 'approvals' | 'activity';
export type Editing = {kind: 'new'} | {kind: 'existing'; id: string};

export interface AgentState {
    status: AgentStatus | null;
    statusError: string | null;
    actionError: string | null;
    notice: string | null;
    busy: boolean;
    tab: AgentTab;
    editing: Editing | null;
    details: ConnectionDetails | null;
    confirming: Grant | null;
}

export const kInitialAgentState: AgentState = {
    status: null,
    statusError: null,
    actionError: null,
    notice: null,
    busy: false,
    tab: 'connections',
    editing: null,
    details: null,
    confirming: null,
};

export type AgentAction =
    | {type: 'status-read'; status: AgentStatus}
    | {type: 'status-failed'; error: string}
    | {type: 'action-started'}
    // An action's result, with its notice (null for none).
    | {type: 'action-done'; notice: string | null}
    | {type: 'action-failed'; error: string}
    | {type: 'dismiss-error'}
    | {type: 'tab'; tab: AgentTab}
    | {type: 'edit'; editing: Editing | null}
    | {type: 'show-details'; details: ConnectionDetails | null}
    | {type: 'saved'; details: ConnectionDetails | null}
    | {type: 'confirm'; grant: Grant | null}
    | {type: 'disconnected'; grant: Grant};

export function agentReducer(state: AgentState, action: AgentAction): AgentState {
    switch (action.type) {
        case 'status-read':
            return {...state, status: action.status, statusError: null};
        case 'status-failed':
            return {...state, statusError: action.error};
        case 'action-started':
            return {...state, busy: true, notice: null};
        case 'action-done':
            return {...state, busy: false, actionError: null, notice: action.notice};
        case 'action-failed':
            return {...state, busy: false, actionError: action.error};
        case 'dismiss-error':
            return {...state, actionError: null};
        case 'tab':
            return {...state, tab: action.tab};
        case 'edit':
            return {...state, editing: action.editing};
        case 'show-details':
            return {...state, details: action.details};
        case 'saved':
            // A new connection shows its configuration at once; an edited one keeps what was shown.
            return {...state, editing: null, details: action.details ?? state.details};
        case 'confirm':
            return {...state, confirming: action.grant};
        case 'disconnected':
            return {
                ...state,
                confirming: null,
                details: state.details?.grant.id === action.grant.id ? null : state.details,
            };
    }
}

// The connections in use.
export function connectedGrants(status: AgentStatus | null): Grant[] {
    return status?.grants.filter((grant) => !grant.revoked) ?? [];
}

// Disconnected agents stay listed, and count towards the limit of connections, until the owner removes them.
export function disconnectedGrants(status: AgentStatus | null): Grant[] {
    return status?.grants.filter((grant) => grant.revoked) ?? [];
}

export function pendingApprovals(status: AgentStatus | null): Approval[] {
    return status?.approvals.filter((approval) => approval.status === 'pending') ?? [];
}

export function grantAccountNames(status: AgentStatus, grant: Grant): string {
    if (grant.account_scope === 'all') return t('All mailboxes');
    return grant.account_ids
        .map((id) => status.accounts.find((a) => a.id === id)?.display_name ?? t('Unavailable account'))
        .join(', ');
}

export function grantFolderNames(status: AgentStatus, grant: Grant): string {
    return grant.folder_ids
        .map((id) => {
            const folder = status.folders.find((f) => f.id === id);
            return folder ? (folder.full_path ?? folder.name) : t('Unavailable folder');
        })
        .join(', ');
}

export function failureOf(error: unknown): string {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    // A failed command's error by the id of its text, a page's own error as it was written.
    return message ? translator.error(error) : t('The operation could not be completed. Please try again.');
}

export function dateTime(text: string | null): string {
    if (text === null) return t('As soon as online');
    const time = Date.parse(text);
    return Number.isNaN(time) ? text : new Date(time).toLocaleString();
}
