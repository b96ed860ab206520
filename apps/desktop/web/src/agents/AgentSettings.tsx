// The settings window's "AI agents" section: connect outside agents to chosen accounts and folders with chosen
// permissions, show a client's configuration with its access key, disconnect, review the mail an agent asks to
// send, and read recent agent activity. Everything goes through the agent-connection commands; the access key
// shown is never kept by the page.
import {useCallback, useEffect, useRef, useState} from 'react';
import type {Bridge} from '../bridge';
import {invokeCommand} from '../commands';
import {t, translator} from '../i18n';
import {frameDocument, kFrameSandbox} from '../mail/reader';
import {useServed} from '../served';
import {Button, Dialog} from '../ui';
import {
    clientConfiguration,
    editedGrantInput,
    kNeedRead,
    kPermissions,
    newGrantInput,
    readOnly,
    recipientList,
    recipientText,
    togglePermission,
    kAuditKinds,
    type AgentClient,
    type AgentStatus,
    type AuditKind,
    type AuditPage,
    type Approval,
    type ConnectionDetails,
    type Grant,
    type GrantInput,
} from './api';

const kRefreshMilliseconds = 5000;
type Tab = 'connections' | 'approvals' | 'activity';
type Editing = {kind: 'new'} | {kind: 'existing'; id: string};
// Where the keyboard goes once an action has its result on screen.
type FocusTarget = {kind: 'details'} | {kind: 'entry'; id: string} | {kind: 'approvals'} | {kind: 'connect'};

function failureOf(error: unknown): string {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    // A failed command's error by the id of its text, a page's own error by its English.
    return message ? translator.error(error) : t('The operation could not be completed. Please try again.');
}

function dateTime(text: string | null): string {
    if (text === null) return t('As soon as online');
    const time = Date.parse(text);
    return Number.isNaN(time) ? text : new Date(time).toLocaleString();
}

// The whole audit, newest first, a page at a time, filtered by kind of entry and by agent; read again with every
// status, so that new entries appear.
function AgentActivity({bridge, grants, shown}: {bridge: Bridge; grants: Grant[]; shown: AgentStatus}) {
    const [kind, setKind] = useState<AuditKind | ''>('');
    const [agent, setAgent] = useState('');
    const [page, setPage] = useState<AuditPage | null>(null);
    const [error, setError] = useState<string | null>(null);
    const asked = useRef(0);
    const load = useCallback(
        (before: string | null) => {
            const ask = ++asked.current;
            const query = {before, kind: kind === '' ? null : kind, grant_id: agent === '' ? null : agent};
            invokeCommand(bridge, 'agents_audit', {query}).then(
                (answer) => {
                    if (ask !== asked.current) return;
                    setError(null);
                    setPage((earlier) =>
                        before !== null && earlier !== null
                            ? {entries: [...earlier.entries, ...answer.entries], next: answer.next}
                            : answer,
                    );
                },
                (failure: unknown) => {
                    if (ask === asked.current) setError(failureOf(failure));
                },
            );
        },
        [bridge, kind, agent],
    );
    useEffect(() => load(null), [load, shown]);
    return (
        <>
            <div className="agent-activity-filters">
                <label>
                    {t('Kind')}{' '}
                    <select
                        name="agent-activity-kind"
                        value={kind}
                        onChange={(event) => setKind(event.target.value as AuditKind | '')}
                    >
                        <option value="">{t('All kinds')}</option>
                        {kAuditKinds.map(([key, label]) => (
                            <option key={key} value={key}>
                                {label()}
                            </option>
                        ))}
                    </select>
                </label>{' '}
                <label>
                    {t('Agent')}{' '}
                    <select
                        name="agent-activity-agent"
                        value={agent}
                        onChange={(event) => setAgent(event.target.value)}
                    >
                        <option value="">{t('All agents')}</option>
                        {grants.map((grant) => (
                            <option key={grant.id} value={grant.id}>
                                {grant.name}
                            </option>
                        ))}
                    </select>
                </label>
            </div>
            {error !== null && <p className="agent-activity-error">{error}</p>}
            {page !== null && page.entries.length === 0 ? (
                <p>{t('No agent activity yet.')}</p>
            ) : (
                <ul className="agent-activity">
                    {(page?.entries ?? []).map((entry) => (
                        <li key={entry.id}>
                            {entry.agent_name} · {entry.tool}
                            {entry.called_as !== undefined && (
                                <>
                                    {' '}
                                    <code className="agent-called-as">{entry.called_as}</code>
                                </>
                            )}{' '}
                            · {entry.status}
                            {entry.target_ids.length > 0 && ` · ${t('Items: {0}', entry.target_ids.join(', '))}`}
                            {' · '}
                            {dateTime(entry.time)}
                        </li>
                    ))}
                </ul>
            )}
            {page?.next != null && (
                <Button type="button" className="agent-activity-older" onClick={() => load(page.next)}>
                    {t('Show older entries')}
                </Button>
            )}
        </>
    );
}

function Editor({
    status,
    initial,
    busy,
    onSave,
    onCancel,
}: {
    status: AgentStatus;
    initial: GrantInput;
    busy: boolean;
    onSave: (input: GrantInput) => void;
    onCancel: () => void;
}) {
    const [input, setInput] = useState<GrantInput>(initial);
    const [limitFolders, setLimitFolders] = useState(initial.folder_ids.length > 0);
    const [recipients, setRecipients] = useState(initial.send_policy.allowed_recipients.join('\n'));
    const existing = initial.name !== '';
    const chosen = (account: string) => input.account_scope === 'all' || input.account_ids.includes(account);
    const folders = status.folders.filter((folder) => !folder.virtual && chosen(folder.account_id));
    const automatic = input.permissions.send && input.send_policy.mode === 'automatic';
    const canSave =
        input.name.trim() !== '' &&
        (input.account_scope === 'all' || input.account_ids.length > 0) &&
        (!limitFolders || input.folder_ids.length > 0) &&
        (!automatic || recipients.trim() !== '');
    const allOn = kPermissions.every(([key]) => input.permissions[key]);
    const onlyRead = kPermissions.every(([key]) => input.permissions[key] === (key === 'read'));
    const save = () =>
        onSave({
            ...input,
            name: input.name.trim(),
            profile_id: null,
            account_ids: input.account_scope === 'all' ? [] : input.account_ids,
            folder_ids: limitFolders ? input.folder_ids : [],
            send_policy: {...input.send_policy, allowed_recipients: recipientList(recipients)},
        });
    return (
        <form
            className="agent-editor"
            onSubmit={(e) => {
                e.preventDefault();
                if (canSave && !busy) save();
            }}
        >
            <h3>{t(existing ? 'Edit agent access' : 'Connect an AI agent')}</h3>
            <label>
                {t('Connection name')}
                <input
                    name="agent-name"
                    maxLength={80}
                    required
                    placeholder={t('For example, Claude Desktop')}
                    value={input.name}
                    onChange={(e) => setInput({...input, name: e.target.value})}
                />
            </label>
            <fieldset>
                <legend>{t('Mailboxes')}</legend>
                <label>
                    <input
                        type="radio"
                        name="agent-scope"
                        checked={input.account_scope === 'all'}
                        onChange={() => setInput({...input, account_scope: 'all'})}
                    />
                    {t('All mailboxes')} <small>{t('All current and future accounts are included.')}</small>
                </label>
                <label>
                    <input
                        type="radio"
                        name="agent-scope"
                        checked={input.account_scope === 'selected'}
                        onChange={() =>
                            setInput({
                                ...input,
                                account_scope: 'selected',
                                account_ids:
                                    input.account_ids.length > 0 ? input.account_ids : status.accounts.map((a) => a.id),
                            })
                        }
                    />
                    {t('Choose mailboxes')}{' '}
                    <small>{t('Only the accounts you select are available to this agent.')}</small>
                </label>
                {input.account_scope === 'selected' &&
                    (status.accounts.length === 0 ? (
                        <p>{t('No accounts are available. Add an account to Quillpost first.')}</p>
                    ) : (
                        status.accounts.map((account) => (
                            <label key={account.id}>
                                <input
                                    type="checkbox"
                                    name="agent-account"
                                    value={account.id}
                                    checked={input.account_ids.includes(account.id)}
                                    onChange={(e) => {
                                        const dropped = status.folders
                                            .filter((f) => f.account_id === account.id)
                                            .map((f) => f.id);
                                        setInput({
                                            ...input,
                                            account_ids: e.target.checked
                                                ? [...input.account_ids, account.id]
                                                : input.account_ids.filter((id) => id !== account.id),
                                            folder_ids: e.target.checked
                                                ? input.folder_ids
                                                : input.folder_ids.filter((id) => !dropped.includes(id)),
                                        });
                                    }}
                                />
                                {account.display_name} {account.email}
                            </label>
                        ))
                    ))}
            </fieldset>
            <fieldset>
                <legend>{t('Mail folders')}</legend>
                <label>
                    <input
                        type="checkbox"
                        name="agent-limit-folders"
                        checked={limitFolders}
                        onChange={(e) => setLimitFolders(e.target.checked)}
                    />
                    {t('Limit mail access to selected folders')}
                </label>
                {limitFolders ? (
                    folders.length === 0 ? (
                        <p>{t('Select an account to choose its folders.')}</p>
                    ) : (
                        folders.map((folder) => (
                            <label key={folder.id}>
                                <input
                                    type="checkbox"
                                    name="agent-folder"
                                    value={folder.id}
                                    checked={input.folder_ids.includes(folder.id)}
                                    onChange={(e) =>
                                        setInput({
                                            ...input,
                                            folder_ids: e.target.checked
                                                ? [...input.folder_ids, folder.id]
                                                : input.folder_ids.filter((id) => id !== folder.id),
                                        })
                                    }
                                />
                                {folder.full_path ?? folder.name} (
                                {status.accounts.find((a) => a.id === folder.account_id)?.display_name ?? ''})
                            </label>
                        ))
                    )
                ) : (
                    <p>
                        {t(
                            input.account_scope === 'all'
                                ? 'All current and future folders in all mailboxes.'
                                : 'All folders in the selected accounts, including future folders.',
                        )}
                    </p>
                )}
            </fieldset>
            <fieldset>
                <legend>{t('What this agent can do')}</legend>
                <Button
                    type="button"
                    disabled={allOn}
                    onClick={() =>
                        setInput({
                            ...input,
                            permissions: Object.fromEntries(
                                kPermissions.map(([key]) => [key, true]),
                            ) as GrantInput['permissions'],
                        })
                    }
                >
                    {t('Allow everything')}
                </Button>
                <Button type="button" disabled={onlyRead} onClick={() => setInput({...input, permissions: readOnly()})}>
                    {t('Read only')}
                </Button>
                <p>{t('Allow everything enables all eight permissions. Sending still follows the policy below.')}</p>
                {kPermissions.map(([key, label, description]) => (
                    <label key={key}>
                        <input
                            type="checkbox"
                            name={`agent-permission-${key}`}
                            checked={input.permissions[key]}
                            disabled={key === 'read' && kNeedRead.some((k) => input.permissions[k])}
                            onChange={(e) =>
                                setInput({
                                    ...input,
                                    permissions: togglePermission(input.permissions, key, e.target.checked),
                                })
                            }
                        />
                        {label()} <small>{description()}</small>
                    </label>
                ))}
            </fieldset>
            {input.permissions.send && (
                <fieldset>
                    <legend>{t('Sending policy')}</legend>
                    <label>
                        <input
                            type="radio"
                            name="agent-send-mode"
                            checked={input.send_policy.mode === 'approval'}
                            onChange={() => setInput({...input, send_policy: {...input.send_policy, mode: 'approval'}})}
                        />
                        {t('Ask me before sending')}{' '}
                        <small>{t('Review the exact message and recipients in Quillpost.')}</small>
                    </label>
                    <label>
                        <input
                            type="radio"
                            name="agent-send-mode"
                            checked={input.send_policy.mode === 'automatic'}
                            onChange={() =>
                                setInput({...input, send_policy: {...input.send_policy, mode: 'automatic'}})
                            }
                        />
                        {t('Send automatically within limits')}{' '}
                        <small>{t('Allow sending only to the email addresses listed below.')}</small>
                    </label>
                    {input.send_policy.mode === 'automatic' && (
                        <label>
                            {t('Allowed recipient addresses')}
                            <textarea
                                name="agent-recipients"
                                rows={3}
                                required
                                value={recipients}
                                onChange={(e) => setRecipients(e.target.value)}
                            />
                            <small>
                                {t('One complete email address per line. Domains and wildcards are not allowed.')}
                            </small>
                        </label>
                    )}
                    <label>
                        {t('Maximum messages per day')}
                        <input
                            type="number"
                            name="agent-daily-limit"
                            min={1}
                            max={1000}
                            required
                            value={input.send_policy.daily_limit}
                            onChange={(e) =>
                                setInput({
                                    ...input,
                                    send_policy: {...input.send_policy, daily_limit: Number(e.target.value)},
                                })
                            }
                        />
                    </label>
                </fieldset>
            )}
            <Button type="submit" className="agent-save" disabled={!canSave || busy}>
                {busy ? t('Saving…') : t(existing ? 'Save agent access' : 'Create connection')}
            </Button>
            <Button type="button" onClick={onCancel}>
                {t('Cancel')}
            </Button>
            <p>{t("Access is saved on this computer only. Changing access cancels this agent's pending approvals.")}</p>
        </form>
    );
}

function Details({
    details,
    status,
    busy,
    onRotate,
    onClose,
}: {
    details: ConnectionDetails;
    status: AgentStatus;
    busy: boolean;
    onRotate: () => void;
    onClose: () => void;
}) {
    const [client, setClient] = useState<AgentClient>('claude');
    const [copied, setCopied] = useState(false);
    const [copyFailure, setCopyFailure] = useState<string | null>(null);
    const close = (
        <Button type="button" onClick={onClose}>
            {t('Close configuration')}
        </Button>
    );
    let body;
    if (details.rotation_required) {
        body = (
            <>
                <p>
                    {t(
                        'This older connection has no retrievable access key. Create a replacement key to view its configuration. Existing clients must be updated to use the new key.',
                    )}
                </p>
                <Button type="button" disabled={busy} onClick={onRotate}>
                    {t('Create replacement key')}
                </Button>
                {close}
            </>
        );
    } else if (status.connection !== null && details.token !== null) {
        const text = clientConfiguration(client, status.connection, details.token);
        body = (
            <>
                <label>
                    {t('AI client')}
                    <select
                        name="agent-client"
                        value={client}
                        onChange={(e) => {
                            setClient(e.target.value as AgentClient);
                            setCopied(false);
                        }}
                    >
                        <option value="claude">Claude Desktop</option>
                        <option value="codex">Codex</option>
                    </select>
                </label>
                <textarea className="agent-configuration" readOnly rows={9} value={text} />
                <Button
                    type="button"
                    className="agent-copy"
                    onClick={() =>
                        navigator.clipboard.writeText(text).then(
                            () => setCopied(true),
                            () => setCopyFailure(t('Copy was unavailable. Select and copy the configuration below.')),
                        )
                    }
                >
                    {copied ? t('Copied') : t('Copy configuration')}
                </Button>
                {close}
                {copyFailure !== null && <p role="alert">{copyFailure}</p>}
                <p>
                    {t(
                        client === 'claude'
                            ? "Merge this entry into Claude Desktop's MCP configuration, then restart Claude Desktop."
                            : 'Add these tables to your Codex config.toml, then reconnect Quillpost in Codex.',
                    )}
                </p>
            </>
        );
    } else {
        body = (
            <>
                <p>
                    {t(
                        'The helper path is unavailable. Save this access key before closing, then reload agent access.',
                    )}
                </p>
                <label>
                    {t('Agent access key')}
                    <textarea readOnly value={details.token ?? ''} />
                </label>
                {close}
            </>
        );
    }
    return (
        <section className="agent-details">
            <h3 tabIndex={-1}>{t('Connection configuration')}</h3>
            <p className="agent-details-name">{details.grant.name}</p>
            <p>
                {t(
                    'You can reopen this configuration from the connection list on this computer. Keep its access key private.',
                )}
            </p>
            {body}
        </section>
    );
}

// The agent's HTML as the recipients would see it, in a frame that runs nothing and loads nothing from the network;
// a click on one of its links is refused, since this window holds the owner's agent keys.
// How often the preview looks at its frame: for a new document to make the links of inert, and for a link clicked.
const kPreviewCheckMilliseconds = 250;
// What a link of the preview points to instead of its address.
const kRefusedLink = '#quillpost-link-disabled';

function FormattedPreview({html}: {html: string}) {
    const frame = useRef<HTMLIFrameElement>(null);
    const [refused, setRefused] = useState(false);
    // No script may run in the frame, not even a listener of this page on the frame's document (the engine refuses
    // those for a sandbox without scripts), so a click cannot be caught there. Instead each link is pointed at a
    // fragment that loads nothing from the network; once the frame has gone there the page says why the link did not
    // open and shows the preview again.
    useEffect(() => {
        let seen: Document | null = null;
        const check = () => {
            const element = frame.current;
            const doc = element?.contentDocument ?? null;
            if (!element || doc === null || doc.readyState !== 'complete') return;
            if (doc.URL.endsWith(kRefusedLink)) {
                setRefused(true);
                element.setAttribute('srcdoc', element.getAttribute('srcdoc') ?? '');
                return;
            }
            if (doc.URL !== 'about:srcdoc' || doc === seen) return;
            seen = doc;
            // A fragment of the message's own would resolve against this page's address (the frame's base) and
            // leave the preview too: every link goes the same way.
            for (const anchor of Array.from(doc.querySelectorAll('a[href]'))) {
                anchor.setAttribute('href', kRefusedLink);
                anchor.setAttribute('target', '_self');
            }
        };
        const timer = window.setInterval(check, kPreviewCheckMilliseconds);
        check();
        return () => window.clearInterval(timer);
    }, []);
    return (
        <>
            <h4>{t('Formatted message')}</h4>
            {refused && (
                <p role="alert" className="agent-approval-link">
                    {t('Links are disabled in send approvals.')}
                </p>
            )}
            <iframe
                ref={frame}
                className="agent-approval-html"
                title={t('Formatted message')}
                sandbox={kFrameSandbox}
                referrerPolicy="no-referrer"
                srcDoc={frameDocument({body_html_sanitised: html, body_text: ''})}
            />
        </>
    );
}

function ApprovalEntry({
    approval,
    busy,
    onReview,
}: {
    approval: Approval;
    busy: boolean;
    onReview: (approve: boolean) => void;
}) {
    return (
        <details className="agent-approval" data-id={approval.id}>
            <summary>
                {approval.subject || t('(No subject)')} · {approval.agent_name} · {recipientText(approval.to)}
            </summary>
            <dl>
                <dt>{t('From')}</dt>
                <dd>{approval.from}</dd>
                <dt>{t('To')}</dt>
                <dd>{approval.to.length > 0 ? recipientText(approval.to) : t('None')}</dd>
                {approval.cc.length > 0 && (
                    <>
                        <dt>{t('Cc')}</dt>
                        <dd>{recipientText(approval.cc)}</dd>
                    </>
                )}
                {approval.bcc.length > 0 && (
                    <>
                        <dt>{t('Bcc')}</dt>
                        <dd>{recipientText(approval.bcc)}</dd>
                    </>
                )}
                <dt>{t('Send')}</dt>
                <dd>{dateTime(approval.send_at)}</dd>
            </dl>
            {approval.html !== null && <FormattedPreview html={approval.html} />}
            <h4>{t('Plain-text alternative')}</h4>
            <pre className="agent-approval-text">{approval.text || t('(Empty message)')}</pre>
            {approval.attachments.length > 0 && (
                <>
                    <h4>{t('Attachments')}</h4>
                    <ul>
                        {approval.attachments.map((a) => (
                            <li key={a.filename}>
                                {a.filename} {a.size} {t('bytes')}
                            </li>
                        ))}
                    </ul>
                </>
            )}
            <p>{t('Approval applies to this exact message. If it changes, the agent must request approval again.')}</p>
            <Button type="button" className="agent-approve" disabled={busy} onClick={() => onReview(true)}>
                {t('Approve and queue')}
            </Button>
            <Button type="button" className="agent-reject" disabled={busy} onClick={() => onReview(false)}>
                {t('Reject request')}
            </Button>
        </details>
    );
}

export function AgentSettings({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, ['agents_status']);
    const [status, setStatus] = useState<AgentStatus | null>(null);
    const [statusError, setStatusError] = useState<string | null>(null);
    const [actionError, setActionError] = useState<string | null>(null);
    const [notice, setNotice] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [tab, setTab] = useState<Tab>('connections');
    const [editing, setEditing] = useState<Editing | null>(null);
    const [details, setDetails] = useState<ConnectionDetails | null>(null);
    const [confirming, setConfirming] = useState<Grant | null>(null);
    const actions = useRef(0);
    const running = useRef(false);
    const refreshing = useRef(false);
    const available = served.has('agents_status');
    const view = useRef<HTMLElement>(null);
    // The element to focus once the status read again after an action is drawn (the status it replaces is kept, so
    // that a result drawn from the old status does not take the focus first).
    const focusAfter = useRef<{target: FocusTarget; replacing: AgentStatus | null} | null>(null);

    useEffect(() => {
        const pending = focusAfter.current;
        const root = view.current;
        if (pending === null || root === null || (pending.replacing === status && statusError === null)) return;
        focusAfter.current = null;
        const {target} = pending;
        const element =
            target.kind === 'entry'
                ? ([...root.querySelectorAll<HTMLElement>('.agent-grants li')]
                      .find((entry) => entry.dataset.id === target.id)
                      ?.querySelector<HTMLElement>('button.agent-edit') ?? null)
                : root.querySelector<HTMLElement>(
                      target.kind === 'details'
                          ? '.agent-details h3'
                          : target.kind === 'approvals'
                            ? 'h3.agent-approvals-heading'
                            : 'button.agent-connect',
                  );
        const usable = element !== null && !(element as HTMLButtonElement).disabled;
        // With nothing left to review the approvals tab has no heading: the tab itself keeps the focus in the view.
        const fallback =
            root.querySelector<HTMLElement>('h3.agent-connected-heading') ??
            root.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
        (usable ? element : fallback)?.focus();
    }, [status, statusError]);

    const refresh = useCallback(() => {
        if (running.current || refreshing.current) return;
        refreshing.current = true;
        const started = actions.current;
        invokeCommand(bridge, 'agents_status').then(
            (answer) => {
                refreshing.current = false;
                if (started !== actions.current) return;
                setStatus(answer);
                setStatusError(null);
            },
            (error: unknown) => {
                refreshing.current = false;
                if (started === actions.current) setStatusError(failureOf(error));
            },
        );
    }, [bridge]);

    useEffect(() => {
        if (!available) return;
        refresh();
        const timer = window.setInterval(() => {
            if (!document.hidden) refresh();
        }, kRefreshMilliseconds);
        window.addEventListener('focus', refresh);
        return () => {
            window.clearInterval(timer);
            window.removeEventListener('focus', refresh);
            actions.current += 1;
        };
    }, [available, refresh]);

    const act = (work: () => Promise<string | null>, focus: FocusTarget) => {
        if (running.current) return;
        running.current = true;
        actions.current += 1;
        setBusy(true);
        setNotice(null);
        work().then(
            (done) => {
                running.current = false;
                setBusy(false);
                setActionError(null);
                if (done !== null) setNotice(done);
                focusAfter.current = {target: focus, replacing: status};
                refresh();
            },
            (error: unknown) => {
                running.current = false;
                setBusy(false);
                setActionError(failureOf(error));
            },
        );
    };

    if (!available) return <section className="agent-settings">{t('Open Quillpost to connect an AI agent.')}</section>;

    const save = (input: GrantInput) =>
        act(
            async () => {
                if (editing?.kind === 'existing') {
                    await invokeCommand(bridge, 'agents_update_grant', {id: editing.id, input});
                    setEditing(null);
                    return t('Agent access saved.');
                }
                const created = await invokeCommand(bridge, 'agents_create_grant', {input});
                setDetails({grant: created.grant, retrievable: true, rotation_required: false, token: created.token});
                setEditing(null);
                return null;
            },
            editing?.kind === 'existing' ? {kind: 'entry', id: editing.id} : {kind: 'details'},
        );
    const show = (grant: Grant) =>
        act(
            async () => {
                setDetails(await invokeCommand(bridge, 'agents_connection', {id: grant.id}));
                return null;
            },
            {kind: 'details'},
        );
    const rotate = (grant: Grant) =>
        act(
            async () => {
                const rotated = await invokeCommand(bridge, 'agents_rotate_token', {id: grant.id});
                setDetails({grant: rotated.grant, retrievable: true, rotation_required: false, token: rotated.token});
                return null;
            },
            {kind: 'details'},
        );
    const revoke = (grant: Grant) =>
        act(
            async () => {
                await invokeCommand(bridge, 'agents_revoke_grant', {id: grant.id});
                setConfirming(null);
                setDetails((open) => (open?.grant.id === grant.id ? null : open));
                return t('Agent disconnected.');
            },
            {kind: 'connect'},
        );
    const remove = (grant: Grant) =>
        act(
            async () => {
                await invokeCommand(bridge, 'agents_delete_grant', {id: grant.id});
                return null;
            },
            {kind: 'connect'},
        );
    const review = (approval: Approval, approve: boolean) =>
        act(
            async () => {
                await invokeCommand(bridge, 'agents_review_approval', {id: approval.id, approve});
                return approve
                    ? t('Message approved and queued. Check Outbox for delivery status.')
                    : t('Send request rejected.');
            },
            {kind: 'approvals'},
        );

    const grants = status?.grants.filter((grant) => !grant.revoked) ?? [];
    // Disconnected agents stay listed, and count towards the limit of connections, until the owner removes them.
    const revoked = status?.grants.filter((grant) => grant.revoked) ?? [];
    const pending = status?.approvals.filter((approval) => approval.status === 'pending') ?? [];
    const tabs: [Tab, string][] = [
        ['connections', t('Connections')],
        ['approvals', pending.length > 0 ? `${t('Send approvals')} ${pending.length}` : t('Send approvals')],
        ['activity', t('Activity')],
    ];
    const accountNames = (grant: Grant) =>
        grant.account_scope === 'all'
            ? t('All mailboxes')
            : grant.account_ids
                  .map((id) => status?.accounts.find((a) => a.id === id)?.display_name ?? t('Unavailable account'))
                  .join(', ');
    const folderNames = (grant: Grant) =>
        grant.folder_ids
            .map((id) => {
                const folder = status?.folders.find((f) => f.id === id);
                return folder ? (folder.full_path ?? folder.name) : t('Unavailable folder');
            })
            .join(', ');

    return (
        <section className="agent-settings" aria-label={t('AI agents')} ref={view}>
            <h2>{t('AI agents')}</h2>
            <p className="agent-intro">
                {t('Connect Codex, Claude Desktop or another MCP agent to the accounts you choose.')}
            </p>
            <p className="agent-intro">
                {t(
                    'A cloud agent may send the mail it reads to its AI provider. Passwords stay in Quillpost. Connections and access keys stay on this computer.',
                )}
            </p>
            {statusError !== null && (
                <p role="alert" className="agent-status-error">
                    {statusError}{' '}
                    <Button type="button" onClick={refresh}>
                        {t('Reload agent access')}
                    </Button>
                </p>
            )}
            {actionError !== null && (
                <p role="alert" className="agent-action-error">
                    {actionError}{' '}
                    <Button type="button" onClick={() => setActionError(null)}>
                        {t('Dismiss')}
                    </Button>
                </p>
            )}
            {notice !== null && (
                <p role="status" className="agent-notice">
                    {notice}
                </p>
            )}
            {status === null ? (
                <p>{t('Loading agent access…')}</p>
            ) : (
                <>
                    <div className="ui-boxed-list agent-service">
                        <div className="ui-boxed-row">
                            <span className="ui-boxed-row-text">
                                <span className="ui-boxed-row-label agent-running">
                                    {t(
                                        status.running
                                            ? 'Available while Quillpost is running'
                                            : 'Agent connection is unavailable',
                                    )}
                                </span>
                                {status.error !== null && (
                                    <span className="ui-boxed-row-error agent-start-error">
                                        {translator.backEnd(status.error, status.error_text, status.error_args)}
                                    </span>
                                )}
                            </span>
                            <Button type="button" onClick={refresh}>
                                {t('Refresh agent access')}
                            </Button>
                        </div>
                    </div>
                    <div role="tablist">
                        {tabs.map(([key, label], index) => (
                            <Button
                                key={key}
                                type="button"
                                role="tab"
                                className={`agent-tab-${key}`}
                                aria-selected={tab === key}
                                tabIndex={tab === key ? 0 : -1}
                                onClick={() => setTab(key)}
                                onKeyDown={(e) => {
                                    const last = tabs.length - 1;
                                    const to =
                                        e.key === 'ArrowRight'
                                            ? (index + 1) % tabs.length
                                            : e.key === 'ArrowLeft'
                                              ? (index + last) % tabs.length
                                              : e.key === 'Home'
                                                ? 0
                                                : e.key === 'End'
                                                  ? last
                                                  : null;
                                    if (to !== null) setTab(tabs[to][0]);
                                }}
                            >
                                {label}
                            </Button>
                        ))}
                    </div>
                    {tab === 'connections' && (
                        <div role="tabpanel">
                            {details !== null && (
                                <Details
                                    details={details}
                                    status={status}
                                    busy={busy}
                                    onRotate={() => rotate(details.grant)}
                                    onClose={() => setDetails(null)}
                                />
                            )}
                            {editing !== null ? (
                                <Editor
                                    status={status}
                                    busy={busy}
                                    initial={
                                        editing.kind === 'new'
                                            ? newGrantInput()
                                            : editedGrantInput(grants.find((g) => g.id === editing.id)!)
                                    }
                                    onSave={save}
                                    onCancel={() => setEditing(null)}
                                />
                            ) : (
                                <>
                                    <div className="agent-connected-bar">
                                        <h3 className="agent-connected-heading" tabIndex={-1}>
                                            {t('Connected agents')}
                                        </h3>
                                        <Button
                                            type="button"
                                            className="agent-connect"
                                            kind="suggested"
                                            disabled={busy || !status.running || details !== null}
                                            onClick={() => setEditing({kind: 'new'})}
                                        >
                                            {t('Connect agent')}
                                        </Button>
                                    </div>
                                    {grants.length === 0 ? (
                                        <div className="agent-none">
                                            <p className="agent-none-title">{t('No agents are connected.')}</p>
                                            <p>
                                                {t(
                                                    'Create a separate connection for each agent and choose what it can do. New connections include all mailboxes with read-only access.',
                                                )}
                                            </p>
                                        </div>
                                    ) : (
                                        <ul className="agent-grants">
                                            {grants.map((grant) => (
                                                <li key={grant.id} data-id={grant.id}>
                                                    <strong className="agent-grant-name">{grant.name}</strong>
                                                    <span>{accountNames(grant)}</span>
                                                    {grant.folder_ids.length > 0 && (
                                                        <span className="agent-grant-folders">
                                                            {t('Selected folders: {0}', folderNames(grant))}
                                                        </span>
                                                    )}
                                                    <span>
                                                        {kPermissions
                                                            .filter(([key]) => grant.permissions[key])
                                                            .map(([, label]) => label())
                                                            .join(' · ') || t('No permissions')}
                                                    </span>
                                                    {grant.permissions.send && (
                                                        <span>
                                                            {t(
                                                                grant.send_policy.mode === 'approval'
                                                                    ? 'Sending requires your approval'
                                                                    : 'Automatic sending to allowed recipients',
                                                            )}
                                                            {' · '}
                                                            {t(
                                                                '{0} messages per day',
                                                                String(grant.send_policy.daily_limit),
                                                            )}
                                                        </span>
                                                    )}
                                                    <Button
                                                        type="button"
                                                        className="agent-show"
                                                        disabled={busy}
                                                        onClick={() => show(grant)}
                                                    >
                                                        {t('Show connection')}
                                                    </Button>
                                                    <Button
                                                        type="button"
                                                        className="agent-edit"
                                                        disabled={busy}
                                                        onClick={() => setEditing({kind: 'existing', id: grant.id})}
                                                    >
                                                        {t('Edit access')}
                                                    </Button>
                                                    <Button
                                                        type="button"
                                                        className="agent-disconnect"
                                                        disabled={busy}
                                                        onClick={() => setConfirming(grant)}
                                                    >
                                                        {t('Disconnect')}
                                                    </Button>
                                                    {confirming?.id === grant.id && (
                                                        <Dialog
                                                            className="agent-confirm"
                                                            title={t('Disconnect {0}?', grant.name)}
                                                            cancelLabel={t('Keep connected')}
                                                            onCancel={() => setConfirming(null)}
                                                            actions={[
                                                                {
                                                                    label: t('Disconnect agent'),
                                                                    kind: 'destructive',
                                                                    className: 'agent-disconnect-confirm',
                                                                    disabled: busy,
                                                                    onClick: () => revoke(grant),
                                                                },
                                                            ]}
                                                        >
                                                            <p>
                                                                {t(
                                                                    'Its access key stops working and pending approvals are cancelled. Existing mail and drafts stay in Quillpost.',
                                                                )}
                                                            </p>
                                                        </Dialog>
                                                    )}
                                                </li>
                                            ))}
                                        </ul>
                                    )}
                                    {revoked.length > 0 && (
                                        <>
                                            <h3>{t('Disconnected agents')}</h3>
                                            <ul className="agent-revoked">
                                                {revoked.map((grant) => (
                                                    <li key={grant.id} data-id={grant.id}>
                                                        <span className="agent-grant-name">{grant.name}</span>
                                                        <Button
                                                            type="button"
                                                            className="agent-remove"
                                                            disabled={busy}
                                                            onClick={() => remove(grant)}
                                                        >
                                                            {t('Remove')}
                                                        </Button>
                                                    </li>
                                                ))}
                                            </ul>
                                        </>
                                    )}
                                </>
                            )}
                        </div>
                    )}
                    {tab === 'approvals' && (
                        <div role="tabpanel">
                            {pending.length === 0 ? (
                                <>
                                    <p>{t('Nothing waiting for approval')}</p>
                                    <p>{t('When an agent requests a send, review its message and recipients here.')}</p>
                                </>
                            ) : (
                                <>
                                    <h3 className="agent-approvals-heading" tabIndex={-1}>
                                        {t('Review before sending')}
                                    </h3>
                                    <p>
                                        {t(
                                            'Approving queues the message in Quillpost. Delivery may wait for a connection.',
                                        )}
                                    </p>
                                    {pending.map((approval) => (
                                        <ApprovalEntry
                                            key={approval.id}
                                            approval={approval}
                                            busy={busy}
                                            onReview={(approve) => review(approval, approve)}
                                        />
                                    ))}
                                </>
                            )}
                        </div>
                    )}
                    {tab === 'activity' && (
                        <div role="tabpanel">
                            <h3>{t('Recent agent activity')}</h3>
                            <p>
                                {t(
                                    'Local activity records contain action names and outcomes, not message bodies or access keys.',
                                )}
                            </p>
                            <AgentActivity bridge={bridge} grants={status.grants} shown={status} />
                        </div>
                    )}
                </>
            )}
        </section>
    );
}
