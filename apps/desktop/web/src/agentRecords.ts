// The records of agent access as the program sends them: the connections (grants) with their permissions, the mail
// waiting for the owner's approval, the audit, and the status of the agent service. The command table and the
// agents' settings both read them.
export type PermissionKey = 'read' | 'drafts' | 'send' | 'organize' | 'attachments' | 'calendar' | 'contacts' | 'tasks';
export type Permissions = Record<PermissionKey, boolean>;

export interface SendPolicy {
    mode: 'approval' | 'automatic';
    allowed_recipients: string[];
    daily_limit: number;
}

export interface GrantInput {
    name: string;
    account_scope: 'all' | 'selected';
    account_ids: string[];
    folder_ids: string[];
    profile_id: string | null;
    permissions: Permissions;
    send_policy: SendPolicy;
}

export interface Grant extends GrantInput {
    id: string;
    token_generation: number;
    profile_uuid: string | null;
    revoked: boolean;
    created_at: string;
}

export interface AgentConnection {
    command: string;
    args: string[];
    discovery_path: string;
}

export interface ApprovalAddress {
    name: string | null;
    email: string;
}

export interface Approval {
    id: string;
    status: string;
    subject: string;
    agent_name: string;
    from: string;
    to: ApprovalAddress[];
    cc: ApprovalAddress[];
    bcc: ApprovalAddress[];
    send_at: string | null;
    html: string | null;
    text: string | null;
    attachments: {filename: string; size: number}[];
}

export interface AuditEntry {
    id: string;
    agent_name: string;
    tool: string;
    // For a call naming no tool ("unknown tool"): the name it gave, quoted and escaped by the program.
    called_as?: string;
    status: string;
    target_ids: string[];
    time: string;
}

// The kinds of audit entries: the owner's own actions, and an agent's reads, writes, sends and calls of unknown tools.
export type AuditKind = 'owner' | 'read' | 'write' | 'send' | 'unknown';

// One page of the audit, newest first; `next` asks for the page after it.
export interface AuditQuery {
    before: string | null;
    kind: AuditKind | null;
    grant_id: string | null;
}
export interface AuditPage {
    entries: AuditEntry[];
    next: string | null;
}

// A page of the grants after those listed, in the order they were made; `next` asks for the page after it.
export interface GrantsPage {
    grants: Grant[];
    next: string | null;
}

export interface AgentStatus {
    running: boolean;
    connection: AgentConnection | null;
    error: string | null;
    // The id and values of the error's text; absent for words the program did not write.
    error_text?: string;
    error_args?: unknown[];
    // The first page of the grants; `grants_next` asks `agents_grants` for the page after it (absent or null: none).
    grants: Grant[];
    grants_next?: string | null;
    approvals: Approval[];
    audit: AuditEntry[];
    accounts: {id: string; email: string; display_name: string}[];
    folders: {id: string; account_id: string; name: string; full_path: string | null; virtual?: boolean}[];
}

export interface ConnectionDetails {
    grant: Grant;
    retrievable: boolean;
    rotation_required: boolean;
    token: string | null;
}
