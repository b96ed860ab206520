// The settings window's "AI agents" section: connect outside agents to chosen accounts and folders with chosen
// permissions, show a client's configuration with its access key, disconnect, review the mail an agent asks to
// send, and read recent agent activity. Everything goes through the agent-connection commands; the access key
// shown is never kept by the page. The section's state is `agentReducer`'s (agentState.ts); the tabs are views of
// their own.
import {useCallback, useEffect, useMemo, useReducer, useRef, useState, type Dispatch} from 'react';
import {withBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {BoxedList, BoxedRow, Button} from '../ui';
import {AgentActivity} from './AgentActivity';
import {AgentApprovals} from './AgentApprovals';
import {AgentConnections, type ConnectionActions} from './AgentConnections';
import {AgentDetails} from './AgentDetails';
import {AgentEditor} from './AgentEditor';
import {
    agentReducer,
    connectedGrants,
    failureOf,
    kInitialAgentState,
    pendingApprovals,
    type AgentAction,
    type AgentTab,
    type Editing,
} from './agentState';
import {
    AgentsApi,
    editedGrantInput,
    newGrantInput,
    type AgentStatus,
    type Approval,
    type Grant,
    type GrantInput,
} from './api';
import {focusTarget, useAgentStatus, type Act, type FocusTarget} from './useAgentStatus';

function AgentTabs({tab, pending, onTab}: {tab: AgentTab; pending: number; onTab: (tab: AgentTab) => void}) {
    const tabs: [AgentTab, string][] = [
        ['connections', t('Connections')],
        ['approvals', pending > 0 ? `${t('Send approvals')} ${pending}` : t('Send approvals')],
        ['activity', t('Activity')],
    ];
    const last = tabs.length - 1;
    const keyed: Record<string, (index: number) => number> = {
        ArrowRight: (index) => (index + 1) % tabs.length,
        ArrowLeft: (index) => (index + last) % tabs.length,
        Home: () => 0,
        End: () => last,
    };
    return (
        <div role="tablist">
            {tabs.map(([key, label], index) => (
                <Button
                    key={key}
                    type="button"
                    role="tab"
                    className={`agent-tab-${key}`}
                    aria-selected={tab === key}
                    tabIndex={tab === key ? 0 : -1}
                    onClick={() => onTab(key)}
                    onKeyDown={(e) => {
                        const to = keyed[e.key];
                        if (to !== undefined) onTab(tabs[to(index)][0]);
                    }}
                >
                    {label}
                </Button>
            ))}
        </div>
    );
}

function ServiceRow({status, onRefresh}: {status: AgentStatus; onRefresh: () => void}) {
    return (
        <div className="ui-boxed-row">
            <span className="ui-boxed-row-text">
                <span className="ui-boxed-row-label agent-running">
                    {status.running ? t('Available while Quillpost is running') : t('Agent connection is unavailable')}
                </span>
                {status.error !== null && (
                    <span className="ui-boxed-row-error agent-start-error">
                        {translator.backEnd(status.error, status.error_text, status.error_args)}
                    </span>
                )}
            </span>
            <Button type="button" onClick={onRefresh}>
                {t('Refresh agent access')}
            </Button>
        </div>
    );
}

// The owner's actions, each with its notice and where the keyboard goes afterwards.
function connectionCommands(api: AgentsApi, act: Act, dispatch: Dispatch<AgentAction>) {
    const actions: Omit<ConnectionActions, 'connect' | 'edit' | 'confirm'> = {
        show: (grant) =>
            act(async () => dispatch({type: 'show-details', details: await api.connection(grant.id)}), {
                kind: 'details',
            }),
        revoke: (grant) =>
            act(
                async () => {
                    await api.revoke(grant.id);
                    dispatch({type: 'disconnected', grant});
                    return t('Agent disconnected.');
                },
                {kind: 'connect'},
            ),
        remove: (grant) => act(async () => void (await api.remove(grant.id)), {kind: 'connect'}),
    };
    const rotate = (grant: Grant) =>
        act(async () => dispatch({type: 'show-details', details: await api.rotate(grant.id)}), {kind: 'details'});
    const review = (approval: Approval, approve: boolean) =>
        act(
            async () => {
                await api.review(approval.id, approve);
                return approve
                    ? t('Message approved and queued. Check Outbox for delivery status.')
                    : t('Send request rejected.');
            },
            {kind: 'approvals'},
        );
    const save = (editing: Editing | null, input: GrantInput) =>
        act(
            async () => {
                if (editing?.kind === 'existing') {
                    await api.update(editing.id, input);
                    dispatch({type: 'saved', details: null});
                    return t('Agent access saved.');
                }
                dispatch({type: 'saved', details: await api.create(input)});
            },
            editing?.kind === 'existing' ? {kind: 'entry', id: editing.id} : {kind: 'details'},
        );
    return {actions, rotate, review, save};
}

// The agents beyond the status's first page, loaded a page at a time as the owner asks; the status the views read
// lists them after the first page, so that editing, filtering and naming find them too.
function useMoreGrants(bridge: Bridge, status: AgentStatus | null, dispatch: Dispatch<AgentAction>) {
    const [more, setMore] = useState<{grants: Grant[]; next: string | null} | null>(null);
    const loading = useRef(false);
    const next = more !== null ? more.next : (status?.grants_next ?? null);
    const load = useCallback(() => {
        if (loading.current || next === null) return;
        loading.current = true;
        new AgentsApi(bridge).grants(next).then(
            (page) => {
                loading.current = false;
                setMore((before) => ({grants: [...(before?.grants ?? []), ...page.grants], next: page.next}));
            },
            (error: unknown) => {
                loading.current = false;
                dispatch({type: 'action-failed', error: failureOf(error)});
            },
        );
    }, [bridge, next, dispatch]);
    const listed = useMemo(() => {
        if (status === null || more === null) return status;
        const first = new Set(status.grants.map((grant) => grant.id));
        return {...status, grants: [...status.grants, ...more.grants.filter((grant) => !first.has(grant.id))]};
    }, [status, more]);
    return {listed, more: next === null ? null : load};
}

function AgentSettingsView({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, ['agents_status']);
    const available = served.has('agents_status');
    const [state, dispatch] = useReducer(agentReducer, kInitialAgentState);
    const {view, refresh, act} = useAgentStatus(bridge, available, state, dispatch);
    const {listed, more} = useMoreGrants(bridge, state.status, dispatch);
    // A form left with Cancel gives the keyboard back to the button that opened it.
    const cancelledEdit = useRef<FocusTarget | null>(null);
    useEffect(() => {
        const target = cancelledEdit.current;
        if (state.editing !== null || target === null || view.current === null) return;
        cancelledEdit.current = null;
        focusTarget(view.current, target)?.focus();
    }, [state.editing, view]);
    if (!available) return <section className="agent-settings">{t('Open Quillpost to connect an AI agent.')}</section>;

    const {editing, details, busy} = state;
    const status = listed;
    const commands = connectionCommands(new AgentsApi(bridge), act, dispatch);
    const save = (input: GrantInput) => commands.save(editing, input);
    const actions: ConnectionActions = {
        ...commands.actions,
        connect: () => dispatch({type: 'edit', editing: {kind: 'new'}}),
        edit: (grant) => dispatch({type: 'edit', editing: {kind: 'existing', id: grant.id}}),
        confirm: (grant) => dispatch({type: 'confirm', grant}),
    };
    const edited = editing?.kind === 'existing' ? connectedGrants(status).find((g) => g.id === editing.id) : null;
    const pending = pendingApprovals(status);

    return (
        <section className="agent-settings" aria-label={t('AI agents')} ref={view}>
            {state.statusError !== null && (
                <p role="alert" className="agent-status-error">
                    {state.statusError}{' '}
                    <Button type="button" onClick={refresh}>
                        {t('Reload agent access')}
                    </Button>
                </p>
            )}
            {state.actionError !== null && (
                <p role="alert" className="agent-action-error">
                    {state.actionError}{' '}
                    <Button type="button" onClick={() => dispatch({type: 'dismiss-error'})}>
                        {t('Dismiss')}
                    </Button>
                </p>
            )}
            {state.notice !== null && (
                <p role="status" className="agent-notice">
                    {state.notice}
                </p>
            )}
            {/* What the page is for is the description of its first group, as every page of the window says it. */}
            <BoxedList
                className="agent-service"
                description={
                    <>
                        {t('Connect Codex, Claude Desktop or another MCP agent to the accounts you choose.')}{' '}
                        {t(
                            'A cloud agent may send the mail it reads to its AI provider. Passwords stay in Quillpost. Connections and access keys stay on this computer.',
                        )}
                    </>
                }
            >
                {status === null ? (
                    <BoxedRow label={t('Loading agent access…')} />
                ) : (
                    <ServiceRow status={status} onRefresh={refresh} />
                )}
            </BoxedList>
            {status !== null && (
                <>
                    <AgentTabs tab={state.tab} pending={pending.length} onTab={(tab) => dispatch({type: 'tab', tab})} />
                    <div role="tabpanel">
                        {state.tab === 'connections' && details !== null && (
                            <AgentDetails
                                details={details}
                                status={status}
                                busy={busy}
                                onRotate={() => commands.rotate(details.grant)}
                                onClose={() => dispatch({type: 'show-details', details: null})}
                            />
                        )}
                        {state.tab === 'connections' &&
                            (editing !== null ? (
                                <AgentEditor
                                    status={status}
                                    busy={busy}
                                    initial={edited ? editedGrantInput(edited) : newGrantInput()}
                                    onSave={save}
                                    onCancel={() => {
                                        cancelledEdit.current =
                                            editing.kind === 'existing'
                                                ? {kind: 'entry', id: editing.id}
                                                : {kind: 'connect'};
                                        dispatch({type: 'edit', editing: null});
                                    }}
                                />
                            ) : (
                                <AgentConnections
                                    status={status}
                                    busy={busy}
                                    canConnect={status.running && details === null}
                                    confirming={state.confirming}
                                    actions={actions}
                                    onMore={more}
                                />
                            ))}
                        {state.tab === 'approvals' && (
                            <AgentApprovals pending={pending} busy={busy} onReview={commands.review} />
                        )}
                        {state.tab === 'activity' && (
                            <>
                                <h3>{t('Recent agent activity')}</h3>
                                <p>
                                    {t(
                                        'Local activity records contain action names and outcomes, not message bodies or access keys.',
                                    )}
                                </p>
                                <AgentActivity grants={status.grants} shown={status} />
                            </>
                        )}
                    </div>
                </>
            )}
        </section>
    );
}

export const AgentSettings = withBridge(AgentSettingsView);
