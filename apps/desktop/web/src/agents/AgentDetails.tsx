// A connection's configuration for an AI client, with its access key, or the way to a replacement key for an older
// connection whose key cannot be shown again. The key is never kept by the page.
import {useState} from 'react';
import {t} from '../i18n';
import {Button} from '../ui';
import {clientConfiguration, type AgentClient, type AgentStatus, type ConnectionDetails} from './api';

export function AgentDetails({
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
