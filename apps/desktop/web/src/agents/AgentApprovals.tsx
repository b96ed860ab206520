// The agents section's approvals tab: each message an agent asks to send, exactly as it would go out, to approve or
// reject.
import {useEffect, useRef, useState} from 'react';
import {t} from '../i18n';
import {frameDocument, kFrameSandbox} from '../messageContent';
import {Button} from '../ui';
import {dateTime} from './agentState';
import {recipientText, type Approval} from './api';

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

export function AgentApprovals({
    pending,
    busy,
    onReview,
}: {
    pending: Approval[];
    busy: boolean;
    onReview: (approval: Approval, approve: boolean) => void;
}) {
    if (pending.length === 0)
        return (
            <>
                <p>{t('Nothing waiting for approval')}</p>
                <p>{t('When an agent requests a send, review its message and recipients here.')}</p>
            </>
        );
    return (
        <>
            <h3 className="agent-approvals-heading" tabIndex={-1}>
                {t('Review before sending')}
            </h3>
            <p>{t('Approving queues the message in Quillpost. Delivery may wait for a connection.')}</p>
            {pending.map((approval) => (
                <ApprovalEntry
                    key={approval.id}
                    approval={approval}
                    busy={busy}
                    onReview={(approve) => onReview(approval, approve)}
                />
            ))}
        </>
    );
}
