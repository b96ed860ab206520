// The agents' commands, the records of agent access (agentRecords.ts, which the command table reads too), and the
// texts the agent settings build from them.
import type {Bridge} from '../bridge';
import {invokeCommand} from '../commands';
import {t} from '../i18n';
import type {
    PermissionKey,
    Permissions,
    GrantInput,
    Grant,
    AgentConnection,
    ApprovalAddress,
    AuditKind,
    AuditQuery,
    AuditPage,
    AgentStatus,
    ConnectionDetails,
    GrantsPage,
} from '../agentRecords';

export type {
    PermissionKey,
    Permissions,
    SendPolicy,
    GrantInput,
    Grant,
    AgentConnection,
    ApprovalAddress,
    Approval,
    AuditEntry,
    AuditKind,
    AuditQuery,
    AuditPage,
    AgentStatus,
    ConnectionDetails,
    GrantsPage,
} from '../agentRecords';

// The labels of the kinds of audit entries.
export const kAuditKinds: readonly [AuditKind, () => string][] = [
    ['owner', () => t("Owner's actions")],
    ['read', () => t('Reads')],
    ['write', () => t('Changes')],
    ['send', () => t('Sends')],
    ['unknown', () => t('Unknown tools')],
];

export type AgentClient = 'claude' | 'codex';

export const kPermissions: readonly [PermissionKey, () => string, () => string][] = [
    ['read', () => t('Read and search mail'), () => t('Read locally available messages and search results.')],
    ['drafts', () => t('Create and edit drafts'), () => t('Prepare new messages, replies and forwards.')],
    ['send', () => t('Send email'), () => t('Use the sending policy below.')],
    ['organize', () => t('Organize mail'), () => t('Change read status, flags and folders, or move mail to Trash.')],
    [
        'attachments',
        () => t('Read and add attachments'),
        () => t('Exchange attachment contents with the connected agent.'),
    ],
    ['calendar', () => t('Access calendars'), () => t('Read and manage events in the selected accounts.')],
    ['contacts', () => t('Access contacts'), () => t('Read and manage contacts in the selected accounts.')],
    ['tasks', () => t('Access tasks'), () => t('Read and manage tasks in the selected accounts.')],
];

// Permissions that act on mail need read access too.
export const kNeedRead: readonly PermissionKey[] = ['drafts', 'send', 'organize', 'attachments'];

export function readOnly(): Permissions {
    return {
        read: true,
        drafts: false,
        send: false,
        organize: false,
        attachments: false,
        calendar: false,
        contacts: false,
        tasks: false,
    };
}

export function newGrantInput(): GrantInput {
    return {
        name: '',
        account_scope: 'all',
        account_ids: [],
        folder_ids: [],
        profile_id: null,
        permissions: readOnly(),
        send_policy: {mode: 'approval', allowed_recipients: [], daily_limit: 20},
    };
}

export function editedGrantInput(grant: Grant): GrantInput {
    return {
        name: grant.name,
        account_scope: grant.account_scope ?? 'selected',
        account_ids: [...grant.account_ids],
        folder_ids: [...grant.folder_ids],
        profile_id: null,
        permissions: {...grant.permissions},
        send_policy: {...grant.send_policy, allowed_recipients: [...grant.send_policy.allowed_recipients]},
    };
}

// One permission switched; the mail actions bring read access with them.
export function togglePermission(permissions: Permissions, key: PermissionKey, on: boolean): Permissions {
    const next = {...permissions, [key]: on};
    if (on && kNeedRead.includes(key)) next.read = true;
    return next;
}

// The allowlist as the user typed it: split at line feeds, commas and semicolons, trimmed, blanks dropped.
export function recipientList(text: string): string[] {
    return text
        .split(/[\n,;]/)
        .map((piece) => piece.trim())
        .filter((piece) => piece.length > 0);
}

// What an agent client needs to start the bridge with the token in its environment.
export function clientConfiguration(client: AgentClient, connection: AgentConnection, token: string): string {
    if (client === 'claude') {
        const entry = {command: connection.command, args: connection.args, env: {QUILLPOST_AGENT_TOKEN: token}};
        return JSON.stringify({mcpServers: {quillpost: entry}}, null, 2);
    }
    return [
        '[mcp_servers.quillpost]',
        `command = ${JSON.stringify(connection.command)}`,
        `args = ${JSON.stringify(connection.args)}`,
        '',
        '[mcp_servers.quillpost.env]',
        `QUILLPOST_AGENT_TOKEN = ${JSON.stringify(token)}`,
        '',
    ].join('\n');
}

export function recipientText(addresses: ApprovalAddress[]): string {
    return addresses.map((a) => (a.name ? `${a.name} <${a.email}>` : a.email)).join(', ');
}

// The agent-connection commands the agents section calls.
export class AgentsApi {
    constructor(readonly bridge: Bridge) {}

    status(): Promise<AgentStatus> {
        return invokeCommand(this.bridge, 'agents_status');
    }

    audit(query: AuditQuery): Promise<AuditPage> {
        return invokeCommand(this.bridge, 'agents_audit', {query});
    }

    // The page of grants after the row `after` (from the status's `grants_next` or a page's `next`).
    grants(after: string | null): Promise<GrantsPage> {
        return invokeCommand(this.bridge, 'agents_grants', {query: {after}});
    }

    connection(id: string): Promise<ConnectionDetails> {
        return invokeCommand(this.bridge, 'agents_connection', {id});
    }

    async create(input: GrantInput): Promise<ConnectionDetails> {
        const created = await invokeCommand(this.bridge, 'agents_create_grant', {input});
        return {grant: created.grant, retrievable: true, rotation_required: false, token: created.token};
    }

    update(id: string, input: GrantInput): Promise<Grant> {
        return invokeCommand(this.bridge, 'agents_update_grant', {id, input});
    }

    // A replacement access key: the connection's configuration with it.
    async rotate(id: string): Promise<ConnectionDetails> {
        const rotated = await invokeCommand(this.bridge, 'agents_rotate_token', {id});
        return {grant: rotated.grant, retrievable: true, rotation_required: false, token: rotated.token};
    }

    revoke(id: string): Promise<unknown> {
        return invokeCommand(this.bridge, 'agents_revoke_grant', {id});
    }

    remove(id: string): Promise<unknown> {
        return invokeCommand(this.bridge, 'agents_delete_grant', {id});
    }

    review(id: string, approve: boolean): Promise<unknown> {
        return invokeCommand(this.bridge, 'agents_review_approval', {id, approve});
    }
}
