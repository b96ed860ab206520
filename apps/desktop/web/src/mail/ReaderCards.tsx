// The cards the reader shows above a message's body: the invitation of a meeting request, and the state of a send
// waiting in the Outbox.
import {useEffect, useState} from 'react';
import type {Bridge} from '../bridge';
import {MailApi, useMailApi, type OutboxAction} from './api';
import {t, translator} from '../i18n';
import {Button} from '../ui';
import {fullDate} from '../format';
import type {MailInvitation, MessageRow, OutboxItem} from '../mailTypes';
import {useServed, type Served} from '../served';
import {useBridge} from '../bridgeContext';
import {ErrorIcon} from '../ui/icons';

function errorText(error: unknown): string {
    return translator.error(error);
}

export function InvitationCard({id, canAccept}: {id: string; canAccept: boolean}) {
    const api = useMailApi();
    const [invitation, setInvitation] = useState<MailInvitation | null>(null);
    const [note, setNote] = useState<string | null>(null);
    useEffect(() => {
        let live = true;
        setInvitation(null);
        setNote(null);
        api.invitation(id).then(
            (answer) => {
                if (live && answer.status === 'ok') setInvitation(answer.data);
            },
            () => {},
        );
        return () => {
            live = false;
        };
    }, [api, id]);
    if (invitation === null) return null;
    const accept = () => {
        api.acceptInvitation(id).then(
            (result) => {
                setNote(result.accepted ? t('Invitation accepted.') : t('Added to your calendar.'));
                setInvitation({...invitation, already_in_calendar: true, already_accepted: result.accepted});
            },
            (error: unknown) => setNote(errorText(error)),
        );
    };
    const organizer = invitation.organizer.name
        ? `${invitation.organizer.name} <${invitation.organizer.email}>`
        : invitation.organizer.email;
    return (
        <aside className="invitation-card" aria-label={t('Invitation')}>
            <h3>{invitation.title}</h3>
            <p>
                {fullDate(invitation.start)} – {fullDate(invitation.end)}
            </p>
            <p>
                {t('Organizer')}: {organizer}
            </p>
            {invitation.conflicts === null ? (
                <p>{t('Your availability could not be checked.')}</p>
            ) : invitation.conflict_count > 0 ? (
                <div className="invitation-conflicts">
                    <p>{t('Conflicts with {0} appointments', invitation.conflict_count)}</p>
                    <ul>
                        {invitation.conflicts.map((conflict, index) => (
                            <li key={index}>
                                {conflict.title} ({fullDate(conflict.start)}
                                {conflict.calendar ? `, ${conflict.calendar}` : ''})
                            </li>
                        ))}
                    </ul>
                </div>
            ) : (
                <p>{t('No conflicts')}</p>
            )}
            {invitation.already_accepted ? (
                <p>{t('You accepted this invitation.')}</p>
            ) : (
                invitation.can_respond &&
                canAccept && (
                    <Button type="button" className="invitation-accept" onClick={accept}>
                        {t('Accept')}
                    </Button>
                )
            )}
            {invitation.already_in_calendar && !invitation.already_accepted && (
                <p>{t('This appointment is in your calendar.')}</p>
            )}
            {note !== null && <p role="status">{note}</p>}
        </aside>
    );
}

// How the message's send stands while it waits in the Outbox; null when it is not waiting there. Read again
// whenever `changed` (the reader's latest answer) does.
export function useOutboxItem(bridge: Bridge, id: string, changed: unknown, asked: boolean): OutboxItem | null {
    const [item, setItem] = useState<OutboxItem | null>(null);
    useEffect(() => {
        let live = true;
        if (!asked) {
            setItem(null);
            return;
        }
        new MailApi(bridge).outboxItem(id).then(
            (answer) => {
                if (live) setItem(answer.status === 'ok' ? answer.data : null);
            },
            () => {},
        );
        return () => {
            live = false;
        };
    }, [bridge, id, changed, asked]);
    return item;
}

// Whether the send of an Outbox item stopped: it failed, or waits for the user to try it again.
export const sendStopped = (item: OutboxItem): boolean => item.state === 'Failed' || item.can_retry;

// The last line of an Outbox row: its snippet while the send waits its turn, and for a send that stopped, that it
// could not be sent and the server's reason, in the error colour, so that the list says it without opening the row.
// Read again whenever the list reads the row again (after every change of the store).
export function OutboxRowLine({row}: {row: MessageRow}) {
    const bridge = useBridge();
    const asked = useServed(bridge, ['outbox.get'] as const).has('outbox.get');
    const item = useOutboxItem(bridge, row.id, row, asked);
    if (item === null || !sendStopped(item)) return <span className="row-snippet">{row.snippet}</span>;
    const reason = item.reason === null ? '' : translator.backEnd(item.reason, item.reason_text, item.reason_args);
    return (
        <span className="row-snippet row-send-failed" title={reason || undefined}>
            <ErrorIcon aria-hidden="true" size={14} strokeWidth={2} />
            <span className="row-send-reason">
                {t('This message could not be sent.')} {reason}
            </span>
        </span>
    );
}

// A mark on an account's Outbox in the folder pane while a send in it stopped, so that the failure shows without the
// Outbox being opened. Read again whenever the folder pane reads the folders again (after every change of messages).
export function OutboxFolderMark({folder}: {folder: {id: string; counts: {total: number}}}) {
    const bridge = useBridge();
    const served = useServed(bridge, ['messages.list', 'outbox.get'] as const);
    const asked = served.has('messages.list') && served.has('outbox.get') && folder.counts.total > 0;
    const [stopped, setStopped] = useState(false);
    useEffect(() => {
        if (!asked) {
            setStopped(false);
            return;
        }
        let live = true;
        const api = new MailApi(bridge);
        api.list({folder_id: folder.id, limit: 50}).then(
            async (page) => {
                if (page.status !== 'ok') return;
                const items = await Promise.all(page.data.rows.map((row) => api.outboxItem(row.id)));
                if (live)
                    setStopped(
                        items.some((item) => item.status === 'ok' && item.data !== null && sendStopped(item.data)),
                    );
            },
            () => undefined,
        );
        return () => {
            live = false;
        };
    }, [bridge, asked, folder]);
    if (!stopped) return null;
    const text = t('This message could not be sent.');
    return (
        <span className="folder-send-failed" role="img" aria-label={text} title={text}>
            <ErrorIcon aria-hidden="true" size={16} />
        </span>
    );
}

// A message waiting in the Outbox: how its send stands, the server's reason for one that stopped, and what the
// user can do about it.
export function OutboxPanel({
    id,
    item,
    served,
    onEdit,
}: {
    id: string;
    item: OutboxItem;
    served: Served;
    onEdit: () => void;
}) {
    const api = useMailApi();
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const run = (command: OutboxAction, after?: () => void) => {
        setFailure(null);
        setBusy(true);
        api.outbox(command, id).then(
            () => {
                setBusy(false);
                after?.();
            },
            (error: unknown) => {
                setBusy(false);
                setFailure(errorText(error));
            },
        );
    };
    const stopped = sendStopped(item);
    // Waiting its turn or stopped, the send can be taken back; only one the replay is working on cannot.
    const changeable = item.state !== 'InFlight' || item.can_retry;
    return (
        <aside className="outbox-item" role="status" data-state={item.state}>
            <p className="outbox-state">
                {stopped ? t('This message could not be sent.') : t('Waiting in the Outbox to be sent.')}
            </p>
            {item.reason !== null && (
                <p className="outbox-reason">{translator.backEnd(item.reason, item.reason_text, item.reason_args)}</p>
            )}
            <div className="outbox-actions">
                {item.can_retry && served.has('outbox.retry') && (
                    <Button type="button" className="outbox-retry" disabled={busy} onClick={() => run('outbox.retry')}>
                        {t('Retry')}
                    </Button>
                )}
                {changeable && served.has('outbox.reopen') && (
                    <Button
                        type="button"
                        className="outbox-reopen"
                        disabled={busy}
                        onClick={() => run('outbox.reopen', onEdit)}
                    >
                        {t('Edit as draft')}
                    </Button>
                )}
                {item.can_discard && changeable && served.has('outbox.discard') && (
                    <Button
                        type="button"
                        className="outbox-discard"
                        disabled={busy}
                        onClick={() => run('outbox.discard')}
                    >
                        {t('Discard')}
                    </Button>
                )}
            </div>
            {failure !== null && <p role="alert">{failure}</p>}
        </aside>
    );
}
