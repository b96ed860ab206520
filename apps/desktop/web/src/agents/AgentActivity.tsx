// The agents section's activity tab: the audit of agent access.
import {useCallback, useEffect, useRef, useState} from 'react';
import {useBridge} from '../bridgeContext';
import {t} from '../i18n';
import {Button} from '../ui';
import {dateTime, failureOf} from './agentState';
import {AgentsApi, kAuditKinds, type AgentStatus, type AuditKind, type AuditPage, type Grant} from './api';

// The whole audit, newest first, a page at a time, filtered by kind of entry and by agent; read again with every
// status, so that new entries appear.
export function AgentActivity({grants, shown}: {grants: Grant[]; shown: AgentStatus}) {
    const bridge = useBridge();
    const [kind, setKind] = useState<AuditKind | ''>('');
    const [agent, setAgent] = useState('');
    const [page, setPage] = useState<AuditPage | null>(null);
    const [error, setError] = useState<string | null>(null);
    const asked = useRef(0);
    const load = useCallback(
        (before: string | null) => {
            const ask = ++asked.current;
            const query = {before, kind: kind === '' ? null : kind, grant_id: agent === '' ? null : agent};
            new AgentsApi(bridge).audit(query).then(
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
