// The agents section's connections tab: the agents connected, each with what it may reach and do, and the
// disconnected ones that wait to be removed.
import {t} from '../i18n';
import {Button, Dialog} from '../ui';
import {connectedGrants, disconnectedGrants, grantAccountNames, grantFolderNames} from './agentState';
import {kPermissions, type AgentStatus, type Grant} from './api';

export interface ConnectionActions {
    connect: () => void;
    show: (grant: Grant) => void;
    edit: (grant: Grant) => void;
    confirm: (grant: Grant | null) => void;
    revoke: (grant: Grant) => void;
    remove: (grant: Grant) => void;
}

function GrantEntry({
    status,
    grant,
    busy,
    confirming,
    actions,
}: {
    status: AgentStatus;
    grant: Grant;
    busy: boolean;
    confirming: boolean;
    actions: ConnectionActions;
}) {
    const permissions = kPermissions.filter(([key]) => grant.permissions[key]).map(([, label]) => label());
    return (
        <li data-id={grant.id}>
            <strong className="agent-grant-name">{grant.name}</strong>
            <span>{grantAccountNames(status, grant)}</span>
            {grant.folder_ids.length > 0 && (
                <span className="agent-grant-folders">
                    {t('Selected folders: {0}', grantFolderNames(status, grant))}
                </span>
            )}
            <span>{permissions.join(' · ') || t('No permissions')}</span>
            {grant.permissions.send && (
                <span>
                    {grant.send_policy.mode === 'approval'
                        ? t('Sending requires your approval')
                        : t('Automatic sending to allowed recipients')}
                    {' · '}
                    {t('{0} messages per day', grant.send_policy.daily_limit)}
                </span>
            )}
            <Button type="button" className="agent-show" disabled={busy} onClick={() => actions.show(grant)}>
                {t('Show connection')}
            </Button>
            <Button type="button" className="agent-edit" disabled={busy} onClick={() => actions.edit(grant)}>
                {t('Edit access')}
            </Button>
            <Button type="button" className="agent-disconnect" disabled={busy} onClick={() => actions.confirm(grant)}>
                {t('Disconnect')}
            </Button>
            {confirming && (
                <Dialog
                    className="agent-confirm"
                    title={t('Disconnect {0}?', grant.name)}
                    cancelLabel={t('Keep connected')}
                    onCancel={() => actions.confirm(null)}
                    actions={[
                        {
                            label: t('Disconnect agent'),
                            kind: 'destructive',
                            className: 'agent-disconnect-confirm',
                            disabled: busy,
                            onClick: () => actions.revoke(grant),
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
    );
}

export function AgentConnections({
    status,
    busy,
    canConnect,
    confirming,
    actions,
    onMore,
}: {
    status: AgentStatus;
    busy: boolean;
    canConnect: boolean;
    confirming: Grant | null;
    actions: ConnectionActions;
    // Loads the next page of the agents; null when every one is listed.
    onMore: (() => void) | null;
}) {
    const grants = connectedGrants(status);
    const revoked = disconnectedGrants(status);
    return (
        <>
            <div className="agent-connected-bar">
                <h3 className="agent-connected-heading" tabIndex={-1}>
                    {t('Connected agents')}
                </h3>
                <Button
                    type="button"
                    className="agent-connect"
                    kind="suggested"
                    disabled={busy || !canConnect}
                    onClick={actions.connect}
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
                        <GrantEntry
                            key={grant.id}
                            status={status}
                            grant={grant}
                            busy={busy}
                            confirming={confirming?.id === grant.id}
                            actions={actions}
                        />
                    ))}
                </ul>
            )}
            {onMore !== null && (
                <Button type="button" className="agent-more" disabled={busy} onClick={onMore}>
                    {t('Show more agents')}
                </Button>
            )}
            {revoked.length > 0 && (
                <section className="agent-disconnected" aria-labelledby="agent-disconnected-heading">
                    <h3 id="agent-disconnected-heading">{t('Disconnected agents')}</h3>
                    <ul className="agent-revoked">
                        {revoked.map((grant) => (
                            <li key={grant.id} data-id={grant.id}>
                                <span className="agent-grant-name">{grant.name}</span>
                                <Button
                                    type="button"
                                    className="agent-remove"
                                    disabled={busy}
                                    onClick={() => actions.remove(grant)}
                                >
                                    {t('Remove')}
                                </Button>
                            </li>
                        ))}
                    </ul>
                </section>
            )}
        </>
    );
}
