// The settings window's agent section over a bridge that answers as the program does: connecting an agent with the
// input the program expects, the client configurations built from the answer, disconnecting, reviewing a send, and
// the texts shown when agent access is not there.
import {afterEach, describe, expect, it} from 'vitest';

import {AgentSettings} from '../src/agents/AgentSettings';
import {
    clientConfiguration,
    recipientList,
    togglePermission,
    readOnly,
    type AgentStatus,
    type Grant,
} from '../src/agents/api';
import {commandBridge, coreError} from './commandFake';
import {click, enter, mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const connection = {
    command: '/usr/bin/quillpost',
    args: ['--agent-stdio', '--discovery', '/home/a/.local/share/quillpost/profile-default/agent-access/bridge.json'],
    discovery_path: '/home/a/.local/share/quillpost/profile-default/agent-access/bridge.json',
};
const token = 'ab'.repeat(32);

function grant(overrides: Partial<Grant> = {}): Grant {
    return {
        id: 'g1',
        name: 'Claude',
        account_scope: 'all',
        token_generation: 0,
        account_ids: [],
        folder_ids: [],
        profile_id: null,
        profile_uuid: null,
        permissions: readOnly(),
        send_policy: {mode: 'approval', allowed_recipients: [], daily_limit: 20},
        revoked: false,
        created_at: '2026-12-18T05:00:00+00:00',
        ...overrides,
    };
}

function status(overrides: Partial<AgentStatus> = {}): AgentStatus {
    return {
        running: true,
        connection,
        error: null,
        grants: [],
        approvals: [],
        audit: [],
        accounts: [{id: '1', email: 'me@example.org', display_name: 'Me'}],
        folders: [],
        ...overrides,
    };
}

const pendingApproval = {
    id: 'ap1',
    status: 'pending',
    subject: 'Quarterly figures',
    agent_name: 'Claude',
    from: 'me@example.org',
    to: [{name: 'Ann Lee', email: 'ann@example.org'}],
    cc: [],
    bcc: [],
    send_at: null,
    html: null,
    text: 'Attached.',
    attachments: [],
};

describe('agent settings', () => {
    it('pages through the whole audit, filtered by kind and agent, a call of an unknown tool shown as quoted data', async () => {
        const entry = (id: number, overrides: Record<string, unknown> = {}) => ({
            id: String(id),
            agent_name: 'Claude',
            grant_id: 'g1',
            kind: 'read',
            request_id: null,
            status: 'ok',
            tool: 'mail_read',
            target_ids: [],
            time: '2026-12-18T05:00:00+00:00',
            ...overrides,
        });
        const queries: unknown[] = [];
        const {bridge} = commandBridge({
            agents_status: () => status({grants: [grant(), grant({id: 'g2', name: 'Codex'})]}),
            agents_audit: (args) => {
                const query = args.query as {before: string | null; kind: string | null};
                queries.push(query);
                const {before, kind} = query;
                if (kind === 'owner') return {entries: [entry(1, {tool: 'grant.create', kind: 'owner'})], next: null};
                if (before === null) {
                    return {
                        entries: [
                            entry(402, {
                                tool: 'unknown tool',
                                kind: 'unknown',
                                status: 'error',
                                called_as: '"grant.revoke\\u000A\\u202E"',
                            }),
                            entry(401, {target_ids: ['id:5']}),
                        ],
                        next: '401',
                    };
                }
                return {entries: [entry(2, {agent_name: 'Codex', tool: 'mail_send', kind: 'send'})], next: null};
            },
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        await click(view.querySelector('button.agent-tab-activity'));
        const rows = () => [...view.querySelectorAll('.agent-activity li')].map((row) => row.textContent);
        expect(rows()[0]).toMatch(/^Claude · unknown tool "grant\.revoke\\u000A\\u202E" · error · /);
        expect(rows()[1]).toMatch(/^Claude · mail_read · ok · Items: id:5 · /);
        expect(view.querySelector('.agent-called-as')?.textContent).toBe('"grant.revoke\\u000A\\u202E"');
        await click(view.querySelector('button.agent-activity-older'));
        expect(rows()).toHaveLength(3);
        expect(rows()[2]).toMatch(/^Codex · mail_send · ok · /);
        expect(view.querySelector('button.agent-activity-older')).toBeNull();
        await enter(view.querySelector('select[name="agent-activity-agent"]'), 'g2');
        await enter(view.querySelector('select[name="agent-activity-kind"]'), 'owner');
        expect(rows()).toEqual([expect.stringMatching(/^Claude · grant\.create · ok · /)]);
        expect(queries).toContainEqual({before: '401', kind: null, grant_id: null});
        expect(queries.at(-1)).toEqual({before: null, kind: 'owner', grant_id: 'g2'});
    });

    it('builds the client configurations and the allowlist exactly', () => {
        expect(JSON.parse(clientConfiguration('claude', connection, token))).toEqual({
            mcpServers: {
                quillpost: {command: connection.command, args: connection.args, env: {QUILLPOST_AGENT_TOKEN: token}},
            },
        });
        expect(clientConfiguration('claude', connection, token)).toContain('\n  "mcpServers": {\n    "quillpost"');
        expect(clientConfiguration('codex', connection, token)).toBe(
            '[mcp_servers.quillpost]\n' +
                'command = "/usr/bin/quillpost"\n' +
                `args = ${JSON.stringify(connection.args)}\n` +
                '\n' +
                '[mcp_servers.quillpost.env]\n' +
                `QUILLPOST_AGENT_TOKEN = "${token}"\n`,
        );
        expect(recipientList(' a@example.org ,b@example.org;\n\n c@example.org \n')).toEqual([
            'a@example.org',
            'b@example.org',
            'c@example.org',
        ]);
        expect(togglePermission({...readOnly(), read: false}, 'send', true)).toMatchObject({read: true, send: true});
        expect(togglePermission(readOnly(), 'calendar', true)).toMatchObject({read: true, calendar: true});
    });

    it('gives the keyboard to the form that Connect agent or Edit access opens, and back to the button on Cancel', async () => {
        const existing = grant({name: 'Claude'});
        const {bridge} = commandBridge({agents_status: () => status({grants: [existing]})});
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        const cancel = () =>
            [...view.querySelectorAll<HTMLButtonElement>('.agent-editor button')].find(
                (button) => button.textContent === 'Cancel',
            )!;
        await click(view.querySelector('button.agent-connect'));
        expect(document.activeElement).toBe(view.querySelector('input[name="agent-name"]'));
        await click(cancel());
        expect(document.activeElement).toBe(view.querySelector('button.agent-connect'));
        await click(view.querySelector(`[data-id="${existing.id}"] button.agent-edit`));
        expect(document.activeElement).toBe(view.querySelector('input[name="agent-name"]'));
        await click(cancel());
        expect(document.activeElement).toBe(view.querySelector(`[data-id="${existing.id}"] button.agent-edit`));
    });

    it('connects an agent, shows its configuration and disconnects it', async () => {
        let grants: Grant[] = [];
        const {bridge, calls} = commandBridge({
            agents_status: () => status({grants}),
            agents_create_grant: () => {
                grants = [grant({name: 'Claude'})];
                return {grant: grants[0], token};
            },
            agents_revoke_grant: () => {
                grants = [{...grants[0], revoked: true}];
                return {revoked: true, credential_cleanup_pending: false};
            },
            agents_delete_grant: () => {
                grants = [];
                return {deleted: true};
            },
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        expect(view.querySelector('.agent-running')?.textContent).toBe('Available while Quillpost is running');
        expect(view.textContent).toContain('No agents are connected.');
        // What the page is for is the description of its first group, over the service's row, not text outside
        // any box.
        const first = view.querySelector('.agent-settings > .ui-boxed-section');
        expect(first?.querySelector('.ui-boxed-description')?.textContent).toMatch(
            /^Connect Codex, Claude Desktop or another MCP agent to the accounts you choose\. A cloud agent .* stay on this computer\.$/,
        );
        expect(first?.querySelector('.ui-boxed-list .agent-running')).not.toBeNull();
        expect(view.querySelectorAll('.agent-settings > p')).toHaveLength(0);

        await click(view.querySelector('button.agent-connect'));
        const save = view.querySelector('button.agent-save') as HTMLButtonElement;
        await enter(view.querySelector('input[name="agent-name"]'), '   ');
        expect(save.disabled).toBe(true);
        await enter(view.querySelector('input[name="agent-name"]'), '  Claude ');
        await click(save);
        expect(calls.find((call) => call.cmd === 'agents_create_grant')?.args).toEqual({
            input: {
                name: 'Claude',
                account_scope: 'all',
                account_ids: [],
                folder_ids: [],
                profile_id: null,
                permissions: readOnly(),
                send_policy: {mode: 'approval', allowed_recipients: [], daily_limit: 20},
            },
        });
        const shown = (view.querySelector('textarea.agent-configuration') as HTMLTextAreaElement).value;
        expect(shown).toBe(clientConfiguration('claude', connection, token));
        await enter(view.querySelector('select[name="agent-client"]'), 'codex');
        expect((view.querySelector('textarea.agent-configuration') as HTMLTextAreaElement).value).toBe(
            clientConfiguration('codex', connection, token),
        );
        expect((view.querySelector('button.agent-connect') as HTMLButtonElement).disabled).toBe(true);

        await click(
            [...view.querySelectorAll('.agent-details button')].find((b) => b.textContent === 'Close configuration')!,
        );
        expect(view.querySelector('.agent-grant-name')?.textContent).toBe('Claude');
        await click(view.querySelector('button.agent-disconnect'));
        expect(document.querySelector('.agent-confirm')?.textContent).toContain('Disconnect Claude?');
        // The question is the design system's dialog, on the safe choice first.
        expect(document.querySelector('.agent-confirm')?.getAttribute('role')).toBe('alertdialog');
        expect(document.activeElement?.textContent).toBe('Keep connected');
        await click(document.querySelector('button.agent-disconnect-confirm'));
        expect(calls.filter((call) => call.cmd === 'agents_revoke_grant').map((call) => call.args)).toEqual([
            {id: 'g1'},
        ]);
        expect(view.querySelector('.agent-notice')?.textContent).toBe('Agent disconnected.');
        expect(view.textContent).toContain('No agents are connected.');

        // The disconnected agent stays listed until the owner removes it, which frees its place.
        expect(view.querySelector('.agent-revoked .agent-grant-name')?.textContent).toBe('Claude');
        await click(view.querySelector('.agent-revoked button.agent-remove'));
        expect(calls.filter((call) => call.cmd === 'agents_delete_grant').map((call) => call.args)).toEqual([
            {id: 'g1'},
        ]);
        expect(view.querySelector('.agent-revoked')).toBeNull();
    });

    it('automatic sending needs recipients; turning send on brings read and locks it', async () => {
        const {bridge, calls} = commandBridge({
            agents_status: () => status(),
            agents_create_grant: (args) => ({grant: grant(args.input as Partial<Grant>), token}),
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        await click(view.querySelector('button.agent-connect'));
        await enter(view.querySelector('input[name="agent-name"]'), 'Robot');
        await click(view.querySelector('input[name="agent-permission-read"]'));
        await click(view.querySelector('input[name="agent-permission-send"]'));
        const read = view.querySelector('input[name="agent-permission-read"]') as HTMLInputElement;
        expect(read.checked).toBe(true);
        expect(read.disabled).toBe(true);
        await click(view.querySelectorAll('input[name="agent-send-mode"]')[1]);
        expect((view.querySelector('button.agent-save') as HTMLButtonElement).disabled).toBe(true);
        await enter(view.querySelector('textarea[name="agent-recipients"]'), 'a@example.org; b@example.org');
        await click(view.querySelector('button.agent-save'));
        expect(calls.find((call) => call.cmd === 'agents_create_grant')?.args.input).toMatchObject({
            permissions: {read: true, send: true},
            send_policy: {mode: 'automatic', allowed_recipients: ['a@example.org', 'b@example.org'], daily_limit: 20},
        });
    });

    it('shows the preset that matches the permissions pressed, neither preset unavailable', async () => {
        const {bridge} = commandBridge({agents_status: () => status()});
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        await click(view.querySelector('button.agent-connect'));
        const preset = (name: string) => view.querySelector(`button.agent-${name}`) as HTMLButtonElement;
        const pressed = () => [preset('allow-everything'), preset('read-only')].map((b) => b.ariaPressed);
        const checked = () =>
            [...view.querySelectorAll<HTMLInputElement>('input[name^="agent-permission-"]')].filter(
                (box) => box.checked,
            ).length;
        // A new connection reads only: "Read only" is pressed, yet both presets take a click.
        expect(pressed()).toEqual(['false', 'true']);
        expect([preset('allow-everything').disabled, preset('read-only').disabled]).toEqual([false, false]);
        await click(preset('allow-everything'));
        expect(pressed()).toEqual(['true', 'false']);
        expect(checked()).toBe(8);
        await click(preset('read-only'));
        expect(pressed()).toEqual(['false', 'true']);
        expect(checked()).toBe(1);
        // A permission of its own presses neither.
        await click(view.querySelector('input[name="agent-permission-calendar"]'));
        expect(pressed()).toEqual(['false', 'false']);
    });
    it('shows the refusal, the stopped server and the missing shell', async () => {
        const refused = commandBridge({
            agents_status: () =>
                status({
                    running: false,
                    connection: null,
                    error: 'The local agent connection could not start. Existing mail remains available.',
                }),
            agents_connection: () => {
                throw coreError('Protocol', 'The local credential vault is unavailable. Unlock it and try again.');
            },
        });
        mounted = await mount(<AgentSettings bridge={refused.bridge} />);
        const view = mounted.container;
        expect(view.querySelector('.agent-running')?.textContent).toBe('Agent connection is unavailable');
        expect(view.querySelector('.agent-start-error')?.textContent).toBe(
            'The local agent connection could not start. Existing mail remains available.',
        );
        expect((view.querySelector('button.agent-connect') as HTMLButtonElement).disabled).toBe(true);
        mounted.unmount();

        const missing = commandBridge({});
        mounted = await mount(<AgentSettings bridge={missing.bridge} />);
        expect(mounted.container.textContent).toBe('Open Quillpost to connect an AI agent.');
    });

    it('lists the folders of a grant, with one no longer there named as such', async () => {
        const {bridge} = commandBridge({
            agents_status: () =>
                status({
                    grants: [grant({folder_ids: ['10', '11', '99']}), grant({id: 'g2', name: 'Whole'})],
                    folders: [
                        {id: '10', account_id: '1', name: 'Inbox', full_path: 'INBOX'},
                        {id: '11', account_id: '1', name: 'Q3', full_path: null},
                    ],
                }),
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const lines = [...mounted.container.querySelectorAll('.agent-grants li')].map(
            (entry) => entry.querySelector('.agent-grant-folders')?.textContent ?? null,
        );
        expect(lines).toEqual(['Selected folders: INBOX, Q3, Unavailable folder', null]);
    });

    it('previews the formatted message in a frame that runs and loads nothing', async () => {
        const {bridge} = commandBridge({
            agents_status: () =>
                status({
                    approvals: [
                        {
                            ...pendingApproval,
                            id: 'ap1',
                            html: '<p>The <b>figures</b> <a href="https://example.org/r">report</a></p>',
                        },
                        {...pendingApproval, id: 'ap2', html: null},
                    ],
                }),
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        await click(view.querySelector('button.agent-tab-approvals'));
        const [withHtml, withoutHtml] = [...view.querySelectorAll('.agent-approval')];
        expect(withoutHtml.querySelector('iframe')).toBeNull();
        expect(withoutHtml.textContent).not.toContain('Formatted message');
        const frame = withHtml.querySelector('iframe.agent-approval-html') as HTMLIFrameElement;
        // No script may run in the frame, and its own policy forbids every network load.
        expect(frame.getAttribute('sandbox')).toBe('allow-same-origin');
        const document = frame.getAttribute('srcdoc')!;
        expect(document).toContain("default-src 'none'");
        expect(document).toContain('<b>figures</b>');
        const headings = [...withHtml.querySelectorAll('h4')].map((h) => h.textContent);
        expect(headings.indexOf('Formatted message')).toBeLessThan(headings.indexOf('Plain-text alternative'));
    });

    it('moves the focus to what shows the result of an action', async () => {
        let grants: Grant[] = [grant()];
        let approvals = [pendingApproval];
        const {bridge} = commandBridge({
            agents_status: () => status({grants, approvals}),
            agents_connection: () => ({grant: grants[0], retrievable: true, rotation_required: false, token}),
            agents_update_grant: () => grants[0],
            agents_revoke_grant: () => {
                grants = [];
                return {revoked: true, credential_cleanup_pending: false};
            },
            agents_review_approval: () => {
                approvals = [];
                return {status: 'rejected', approval_id: 'ap1'};
            },
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        const focused = () => document.activeElement as HTMLElement;

        await click(view.querySelector('button.agent-show'));
        expect(focused().textContent).toBe('Connection configuration');
        await click(
            [...view.querySelectorAll('.agent-details button')].find((b) => b.textContent === 'Close configuration')!,
        );
        await click(view.querySelector('button.agent-edit'));
        await click(view.querySelector('button.agent-save'));
        expect(focused()).toBe(view.querySelector('.agent-grants li[data-id="g1"] button.agent-edit'));
        await click(view.querySelector('button.agent-disconnect'));
        await click(document.querySelector('button.agent-disconnect-confirm'));
        expect(focused()).toBe(view.querySelector('button.agent-connect'));

        await click(view.querySelector('button.agent-tab-approvals'));
        await click(view.querySelector('button.agent-reject'));
        // Nothing is left to review, so there is no heading: the focus stays in the view, on its tab.
        expect(focused()).toBe(view.querySelector('button.agent-tab-approvals'));
    });

    it('falls back to the list heading when the button showing the result is disabled', async () => {
        const grants = [grant(), grant({id: 'g2', name: 'Other'})];
        const {bridge} = commandBridge({
            agents_status: () => status({grants}),
            agents_connection: (args) => ({
                grant: grants.find((g) => g.id === args.id)!,
                retrievable: true,
                rotation_required: false,
                token,
            }),
            agents_revoke_grant: () => ({revoked: true, credential_cleanup_pending: false}),
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        // The other grant's connection stays open, which disables "Connect agent".
        await click(view.querySelectorAll('button.agent-show')[1]);
        await click(view.querySelector('.agent-grants li[data-id="g1"] button.agent-disconnect'));
        await click(document.querySelector('button.agent-disconnect-confirm'));
        expect((view.querySelector('button.agent-connect') as HTMLButtonElement).disabled).toBe(true);
        expect(document.activeElement).toBe(view.querySelector('h3.agent-connected-heading'));
    });

    it('reviews a pending send', async () => {
        const approval = {
            id: 'ap1',
            status: 'pending',
            subject: 'Quarterly figures',
            agent_name: 'Claude',
            from: 'me@example.org',
            to: [{name: 'Ann Lee', email: 'ann@example.org'}],
            cc: [],
            bcc: [],
            send_at: null,
            html: null,
            text: 'Attached.',
            attachments: [],
        };
        let approvals = [approval];
        const {bridge, calls} = commandBridge({
            agents_status: () => status({approvals}),
            agents_review_approval: () => {
                approvals = [];
                return {status: 'rejected', approval_id: 'ap1'};
            },
        });
        mounted = await mount(<AgentSettings bridge={bridge} />);
        const view = mounted.container;
        expect(view.querySelector('button.agent-tab-approvals')?.textContent).toBe('Send approvals 1');
        await click(view.querySelector('button.agent-tab-approvals'));
        expect(view.querySelector('.agent-approval summary')?.textContent).toBe(
            'Quarterly figures · Claude · Ann Lee <ann@example.org>',
        );
        await click(view.querySelector('button.agent-reject'));
        expect(calls.find((call) => call.cmd === 'agents_review_approval')?.args).toEqual({id: 'ap1', approve: false});
        expect(view.querySelector('.agent-notice')?.textContent).toBe('Send request rejected.');
        expect(view.textContent).toContain('Nothing waiting for approval');
    });
});
