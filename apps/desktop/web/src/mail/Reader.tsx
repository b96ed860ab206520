// The reading pane and the message window's content: headers, actions, the invitation card, the remote-image
// prompt, the body in a sandboxed frame and the attachments.
import {useCallback, useEffect, useRef, useState} from 'react';
import type {Bridge, StoreChanged} from '../bridge';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {useDriveAccounts} from '../drive/api';
import {SaveToDrive} from '../drive/SaveToDrive';
import {checkOutsideLink, linkRefusalText} from '../links';
import {WindowOpener} from '../windows';
import {deleteMessages, dropMessages, exportMessage, setFlags} from './actions';
import {folderLabel, folderRole, loadAccountTrees, messageTargets, type AccountTree} from '../folders';
import {useDeletionPermission} from '../accounts/DeletionPermission';
import {openComposer} from './compose';
import {chooseFiles} from './files';
import {fullDate} from './format';
import {ReaderDate} from './ReaderDate';
import {
    frameDocument,
    ImageLoads,
    kFrameSandbox,
    readMessage,
    shouldLoadAutomatically,
    sizeText,
    wireFrameLinks,
    type DetailAnswer,
} from './reader';
import {
    addressListLabel,
    type AttachmentMeta,
    type Job,
    type MailInvitation,
    type MessageDetail,
    type OutboxItem,
} from './types';
import {copyNoticeTexts, kExportNoticeTexts, useJobNotice} from './jobNotice';
import {callCommand, invokeCommand} from '../commands';
import {
    Avatar,
    Banner,
    Button,
    Dialog,
    IconButton,
    MenuButton,
    Toolbar,
    ToolbarSeparator,
    useIsDark,
    type MenuEntry,
} from '../ui';
import {
    ArchiveIcon,
    CopyIcon,
    DeleteIcon,
    DeletePermanentlyIcon,
    DownloadIcon,
    EditIcon,
    MoreIcon,
    FileIcon,
    FlagIcon,
    ForwardIcon,
    MarkReadIcon,
    MarkUnreadIcon,
    MoveIcon,
    OpenInWindowIcon,
    ReplyAllIcon,
    ReplyIcon,
} from '../ui/icons';

export interface ReaderPreferences {
    // Null until the settings have been read: the message is marked read once the preference is known.
    markReadOnOpen: boolean | null;
    downloadExternalImages: boolean;
}

function errorText(error: unknown): string {
    return translator.error(error);
}

const kReaderCommands = [
    'compose.new',
    'messages.set_flags',
    'messages.delete',
    'messages.load_images',
    'messages.download',
    'messages.open_part',
    'messages.save_parts',
    'messages.accept_invitation',
    'messages.export_eml',
    'drive.save_messages',
    'messages.move',
    'messages.copy',
    'outbox.get',
    'outbox.reopen',
    'outbox.retry',
    'outbox.discard',
];

// "Move to…" or "Copy to…": the folders of the message's account other than its own.
function FolderMenu({
    trees,
    accountId,
    folderId,
    copy,
    onChoose,
}: {
    trees: AccountTree[];
    accountId: string;
    folderId: string;
    copy: boolean;
    onChoose: (folderId: string, name: string) => void;
}) {
    const targets = messageTargets(trees, accountId).filter(({folder}) => folder.id !== folderId);
    if (targets.length === 0) return null;
    const Icon = copy ? CopyIcon : MoveIcon;
    const label = copy ? t('Copy to…') : t('Move to…');
    // The desktop's own list of choices, drawn as an icon button of the toolbar.
    return (
        <span className="select-button" title={label}>
            <Icon aria-hidden="true" size={16} />
            <select
                className={copy ? 'reader-copy' : 'reader-move'}
                aria-label={label}
                value=""
                onChange={(event) => {
                    const chosen = targets.find(({folder}) => folder.id === event.target.value)?.folder;
                    if (chosen) onChoose(chosen.id, folderLabel(chosen));
                }}
            >
                <option value="">{copy ? t('Copy to…') : t('Move to…')}</option>
                {targets.map(({folder, depth}) => (
                    <option key={folder.id} value={folder.id}>
                        {'\u00a0\u00a0'.repeat(depth)}
                        {folderLabel(folder)}
                    </option>
                ))}
            </select>
        </span>
    );
}

// The account's Archive folder, when it has one.
function archiveFolder(trees: AccountTree[] | null, accountId: string): string | null {
    const walk = (nodes: AccountTree['roots']): string | null => {
        for (const node of nodes) {
            if (node.folder.role === 'archive') return node.folder.id;
            const inner = walk(node.children);
            if (inner !== null) return inner;
        }
        return null;
    };
    const tree = trees?.find((each) => each.account.id === accountId);
    return tree ? walk(tree.roots) : null;
}

// How a message of the account can be deleted from the reader: into its Trash; only permanently, when the account
// has no Trash folder (a new account of some servers) and nothing could be moved there; or not at all for POP3,
// whose messages stay on the server as they are. An account the trees do not know yet deletes into its Trash.
function deletionOf(trees: AccountTree[] | null, accountId: string): 'trash' | 'permanent' | 'none' {
    const tree = trees?.find((each) => each.account.id === accountId);
    if (tree === undefined || tree.account.kind === undefined || tree.account.kind === 'Local') return 'trash';
    if (tree.account.kind === 'Pop3') return 'none';
    const hasTrash = (nodes: AccountTree['roots']): boolean =>
        nodes.some((node) => node.folder.role === 'trash' || hasTrash(node.children));
    return hasTrash(tree.roots) ? 'trash' : 'permanent';
}

function InvitationCard({bridge, id, canAccept}: {bridge: Bridge; id: string; canAccept: boolean}) {
    const [invitation, setInvitation] = useState<MailInvitation | null>(null);
    const [note, setNote] = useState<string | null>(null);
    useEffect(() => {
        let live = true;
        setInvitation(null);
        setNote(null);
        callCommand(bridge, 'messages.invitation', {id}).then(
            (answer) => {
                if (live && answer.status === 'ok') setInvitation(answer.data);
            },
            () => {},
        );
        return () => {
            live = false;
        };
    }, [bridge, id]);
    if (invitation === null) return null;
    const accept = () => {
        invokeCommand(bridge, 'messages.accept_invitation', {id}).then(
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
                    <p>{t('Conflicts with {0} appointments', String(invitation.conflict_count))}</p>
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
function useOutboxItem(bridge: Bridge, id: string, changed: unknown, asked: boolean): OutboxItem | null {
    const [item, setItem] = useState<OutboxItem | null>(null);
    useEffect(() => {
        let live = true;
        if (!asked) {
            setItem(null);
            return;
        }
        callCommand(bridge, 'outbox.get', {id}).then(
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

// A message waiting in the Outbox: how its send stands, the server's reason for one that stopped, and what the
// user can do about it.
function OutboxPanel({
    bridge,
    id,
    item,
    served,
    onEdit,
}: {
    bridge: Bridge;
    id: string;
    item: OutboxItem;
    served: ReadonlySet<string>;
    onEdit: () => void;
}) {
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const run = (command: 'outbox.reopen' | 'outbox.retry' | 'outbox.discard', after?: () => void) => {
        setFailure(null);
        setBusy(true);
        invokeCommand(bridge, command, {id}).then(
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
    const stopped = item.state === 'Failed' || item.can_retry;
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

function Attachments({
    bridge,
    id,
    attachments,
    hasHtml,
    canOpen,
    canSave,
}: {
    bridge: Bridge;
    id: string;
    attachments: AttachmentMeta[];
    hasHtml: boolean;
    canOpen: boolean;
    canSave: boolean;
}) {
    const [note, setNote] = useState<string | null>(null);
    // A part with a Content-ID and no name is a picture of the HTML body, shown in it; a message without HTML
    // shows none of them (a photo under a plain-text message), so each is listed here.
    const shown = attachments.filter(
        (attachment) => !hasHtml || attachment.content_id === null || attachment.filename !== null,
    );
    if (shown.length === 0) return null;
    const open = (part: AttachmentMeta) => {
        setNote(null);
        invokeCommand(bridge, 'messages.open_part', {id, partId: part.part_id}).catch((error: unknown) =>
            setNote(errorText(error)),
        );
    };
    const save = async (parts: AttachmentMeta[]) => {
        setNote(null);
        try {
            const [dir] = await chooseFiles(bridge, 'folder');
            if (dir === undefined) return;
            const result = await invokeCommand(bridge, 'messages.save_parts', {
                id,
                partIds: parts.map((part) => part.part_id),
                dir,
            });
            setNote(
                result.failed.length === 0
                    ? result.saved.length === 1
                        ? t('Saved 1 attachment.')
                        : t('Saved {0} attachments.', String(result.saved.length))
                    : result.failed
                          .map((failure) => translator.backEnd(failure.message, failure.text, failure.args))
                          .join(' '),
            );
        } catch (error) {
            setNote(errorText(error));
        }
    };
    return (
        <section className="attachments" aria-label={t('Attachments')}>
            <ul>
                {shown.map((part) => (
                    <li key={part.part_id} data-part-id={part.part_id}>
                        <FileIcon className="attachment-icon" aria-hidden="true" size={20} />
                        <span className="attachment-text">
                            <span className="attachment-name">{part.filename ?? t('Attachment')}</span>
                            <span className="attachment-size">{sizeText(part.size)}</span>
                        </span>
                        {canOpen && (
                            <Button type="button" className="attachment-open" kind="flat" onClick={() => open(part)}>
                                {t('Open')}
                            </Button>
                        )}
                        {canSave && (
                            <IconButton
                                className="attachment-save"
                                icon={DownloadIcon}
                                label={t('Save…')}
                                onClick={() => void save([part])}
                            />
                        )}
                    </li>
                ))}
            </ul>
            {shown.length > 1 && canSave && (
                <Button type="button" className="attachments-save-all" onClick={() => void save(shown)}>
                    {t('Save all…')}
                </Button>
            )}
            {note !== null && <p role="status">{note}</p>}
        </section>
    );
}

function MessageFrame({bridge, detail}: {bridge: Bridge; detail: MessageDetail}) {
    const frame = useRef<HTMLIFrameElement>(null);
    const dark = useIsDark();
    // The message of a refused link: the page's own text, or the native side's with the id of its text.
    const [linkError, setLinkError] = useState<{url: string; message: string; text?: unknown; args?: unknown} | null>(
        null,
    );
    const openLink = useCallback(
        (href: string) => {
            setLinkError(null);
            const checked = checkOutsideLink(href);
            if (!checked.ok) {
                setLinkError({url: href, message: linkRefusalText(checked.refusal)});
                return;
            }
            invokeCommand(bridge, 'app.open_external', {url: checked.url}).catch((error: unknown) =>
                setLinkError({url: href, message: errorText(error)}),
            );
        },
        [bridge],
    );

    useEffect(() => {
        const element = frame.current;
        if (!element) return;
        let unwire = () => {};
        const onLoad = () => {
            unwire();
            const doc = element.contentDocument;
            if (doc) unwire = wireFrameLinks(doc, (href) => openLink(href));
        };
        element.addEventListener('load', onLoad);
        return () => {
            element.removeEventListener('load', onLoad);
            unwire();
        };
    }, [openLink]);

    useEffect(() => {
        const onLink = (event: Event) => {
            const detail = (event as CustomEvent<unknown>).detail;
            if (typeof detail === 'string') openLink(detail);
        };
        const onError = (event: Event) => {
            const detail = (event as CustomEvent<{url?: unknown; message?: unknown; text?: unknown; args?: unknown}>)
                .detail;
            if (typeof detail?.url === 'string' && typeof detail.message === 'string')
                setLinkError({url: detail.url, message: detail.message, text: detail.text, args: detail.args});
        };
        window.addEventListener('quillpost:message-link', onLink);
        window.addEventListener('quillpost:message-link-error', onError);
        return () => {
            window.removeEventListener('quillpost:message-link', onLink);
            window.removeEventListener('quillpost:message-link-error', onError);
        };
    }, [openLink]);

    // The frame holds the focus when Tab goes into the message (the page sees its window lose the focus to it): it
    // is ringed then, as the element's own :focus is not given to a frame.
    useEffect(() => {
        const mark = () => frame.current?.classList.toggle('focused', document.activeElement === frame.current);
        window.addEventListener('blur', mark);
        window.addEventListener('focus', mark);
        document.addEventListener('focusin', mark);
        return () => {
            window.removeEventListener('blur', mark);
            window.removeEventListener('focus', mark);
            document.removeEventListener('focusin', mark);
        };
    }, []);

    return (
        <>
            {linkError !== null && (
                <p role="alert" className="link-error">
                    {t('Could not open link:')} {linkError.url} —{' '}
                    {translator.backEnd(linkError.message, linkError.text, linkError.args)}{' '}
                    <Button type="button" onClick={() => openLink(linkError.url)}>
                        {t('Retry')}
                    </Button>
                </p>
            )}
            <iframe
                ref={frame}
                className={`message-body${detail.body_html_sanitised === null ? ' plain' : ' html'}`}
                title={t('Message text')}
                sandbox={kFrameSandbox}
                referrerPolicy="no-referrer"
                srcDoc={frameDocument(detail, dark)}
            />
        </>
    );
}

export interface ReaderProps {
    bridge: Bridge;
    id: string;
    preferences: ReaderPreferences;
    standalone?: boolean;
    onRemoved?: (id: string) => void;
}

export function Reader({bridge, id, preferences, standalone = false, onRemoved}: ReaderProps) {
    const [answer, setAnswer] = useState<DetailAnswer | null>(null);
    const [loads] = useState(() => new ImageLoads(bridge));
    const [imagesAsked, setImagesAsked] = useState(false);
    const [loadingImages, setLoadingImages] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const {notice: note, follow, show: showNote} = useJobNotice(bridge);
    const [opener] = useState(() => new WindowOpener(bridge));
    const generation = useRef(0);
    const served = useServed(bridge, kReaderCommands);
    // "Save to Ruzuvir Drive" belongs to messages of the maker's accounts only.
    const driveAccounts = useDriveAccounts(bridge, served.has('drive.save_messages'));

    const reload = useCallback(async () => {
        const mine = ++generation.current;
        const read = await readMessage(bridge, id);
        if (mine === generation.current) setAnswer(read);
        return read;
    }, [bridge, id]);

    const loadImages = useCallback(
        (mode: 'once' | 'automatic') => {
            setImagesAsked(true);
            setLoadingImages(true);
            const mine = generation.current;
            void loads.load(id, mode).then(async (detail) => {
                if (mine !== generation.current) return;
                setLoadingImages(false);
                if (detail !== null) setAnswer({kind: 'detail', detail});
                else await reload();
            });
        },
        [loads, id, reload],
    );

    // A new message: read it.
    useEffect(() => {
        setAnswer(null);
        setImagesAsked(false);
        setFailure(null);
        void reload();
    }, [bridge, id, reload]);

    // Marked read once per opening, as the preference stands when both the message and the preference are known; a
    // refusal (an account kind that keeps no flags) is shown.
    const markDecided = useRef<string | null>(null);
    const markReadOnOpen = preferences.markReadOnOpen;
    useEffect(() => {
        if (answer?.kind !== 'detail' || markReadOnOpen === null || markDecided.current === id) return;
        markDecided.current = id;
        if (markReadOnOpen && !answer.detail.headers.flags.seen)
            setFlags(bridge, [id], {seen: true}).catch((error: unknown) => setFailure(errorText(error)));
    }, [bridge, id, answer, markReadOnOpen]);

    useEffect(() => {
        if (
            answer?.kind === 'detail' &&
            served.has('messages.load_images') &&
            shouldLoadAutomatically(answer.detail, preferences.downloadExternalImages, imagesAsked)
        ) {
            loadImages('automatic');
        }
    }, [answer, preferences.downloadExternalImages, imagesAsked, loadImages, served]);

    useEffect(
        () =>
            bridge.listen<StoreChanged>('store:changed', (change) => {
                if (
                    change.scope !== 'messages' &&
                    !(change.account_id === null && change.folder_id === null && change.ids === null)
                )
                    return;
                if (change.ids === null || change.ids.includes(id)) void reload();
            }),
        [bridge, id, reload],
    );

    const act = (work: Promise<unknown>) => {
        setFailure(null);
        work.catch((error: unknown) => setFailure(errorText(error)));
    };
    const outbox = useOutboxItem(bridge, id, answer, served.has('outbox.get'));
    // The folders a message can be moved or copied to, and whether its account has a Trash to delete into, kept
    // current as folders come and go.
    const [trees, setTrees] = useState<AccountTree[] | null>(null);
    const filing = served.has('messages.move') && served.has('messages.copy');
    const deleting = served.has('messages.delete');
    // Deleting for good, from the Trash, after the user confirmed it; a Gmail account may first need Google's
    // permission.
    const [confirmingPermanent, setConfirmingPermanent] = useState(false);
    const deletionPermission = useDeletionPermission(bridge);
    useEffect(() => {
        if (!filing && !deleting) return;
        const load = () => void loadAccountTrees(bridge).then(setTrees, () => setTrees(null));
        load();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'folders' || change.scope === 'accounts') load();
        });
    }, [bridge, filing, deleting]);

    // A body that is not on this device yet is fetched as the message opens, once per visit; the button stays for
    // another try when that fails (offline, the server refused).
    const [downloading, setDownloading] = useState(false);
    const downloadTried = useRef(false);
    const download = useCallback(() => {
        setFailure(null);
        setDownloading(true);
        invokeCommand(bridge, 'messages.download', {id})
            .then(reload)
            .catch((error: unknown) => setFailure(errorText(error)))
            .finally(() => setDownloading(false));
    }, [bridge, id, reload]);
    useEffect(() => {
        if (answer?.kind !== 'not-downloaded' || downloadTried.current || !served.has('messages.download')) return;
        downloadTried.current = true;
        download();
    }, [answer, served, download]);

    if (answer === null)
        return (
            <section className="reader" aria-label={t('Reading pane')}>
                <div className="pane-bar" />
                <p className="reader-loading">{t('Opening message…')}</p>
            </section>
        );
    if (answer.kind === 'failed')
        return (
            <section className="reader" aria-label={t('Reading pane')}>
                <div className="pane-bar" />
                <p role="alert" className="reader-failure">
                    {translator.error(answer.error)}
                </p>
            </section>
        );
    if (answer.kind === 'not-downloaded') {
        return (
            <section className="reader" aria-label={t('Reading pane')}>
                <div className="pane-bar" />
                <div className="reader-not-downloaded">
                    <p>{downloading ? t('Downloading message…') : t('This message has not been downloaded yet.')}</p>
                    {served.has('messages.download') && (
                        <Button
                            kind="suggested"
                            className="reader-download"
                            icon={DownloadIcon}
                            disabled={downloading}
                            onClick={download}
                        >
                            {t('Download message')}
                        </Button>
                    )}
                    {failure !== null && <p role="alert">{failure}</p>}
                </div>
            </section>
        );
    }
    const {detail} = answer;
    const headers = detail.headers;
    const archive = filing && outbox === null ? archiveFolder(trees, headers.account_id) : null;
    const canFlag = served.has('messages.set_flags') && outbox === null;
    const unread = !headers.flags.seen;
    const flagged = headers.flags.flagged;
    const sender = headers.from[0];
    const toggle = (patch: {seen?: boolean; flagged?: boolean}) => act(setFlags(bridge, [id], patch).then(reload));
    const deletion = served.has('messages.delete') ? deletionOf(trees, headers.account_id) : 'none';
    const fileActions = (archive !== null && archive !== headers.folder_id) || deletion !== 'none';
    const move = (target: string) => act(dropMessages(bridge, [id], target, false).then(() => onRemoved?.(id)));
    const copy = (target: string, name: string) =>
        act(dropMessages(bridge, [id], target, true).then((job) => follow([job as Job], copyNoticeTexts(name))));
    const exportIt = () =>
        act(
            exportMessage(bridge, id).then((job) => {
                if (job !== null) follow([job], kExportNoticeTexts);
            }),
        );
    // The actions at the toolbar's end, again as one menu for a reading pane too narrow to show them.
    const targets =
        filing && trees !== null && outbox === null
            ? messageTargets(trees, headers.account_id).filter(({folder}) => folder.id !== headers.folder_id)
            : [];
    const folderEntries = (pick: (target: string, name: string) => void, prefix: string): MenuEntry[] =>
        targets.map(({folder, depth}) => {
            const name = folderLabel(folder);
            return {
                id: `${prefix}-${folder.id}`,
                label: `${'\u00a0\u00a0'.repeat(depth)}${name}`,
                onSelect: () => pick(folder.id, name),
            };
        });
    const secondary: MenuEntry[] = [
        ...(targets.length > 0
            ? [
                  {id: 'move', label: t('Move to…'), icon: MoveIcon, submenu: folderEntries(move, 'move')},
                  {id: 'copy', label: t('Copy to…'), icon: CopyIcon, submenu: folderEntries(copy, 'copy')},
              ]
            : []),
        ...(served.has('messages.export_eml')
            ? [{id: 'export', label: t('Export…'), icon: DownloadIcon, onSelect: exportIt}]
            : []),
        ...(!standalone
            ? [
                  {
                      id: 'window',
                      label: t('Open in window'),
                      icon: OpenInWindowIcon,
                      onSelect: () => act(opener.open({kind: 'message', id})),
                  },
              ]
            : []),
    ];
    return (
        <section className="reader" aria-label={t('Reading pane')} data-message-id={id}>
            <div className="pane-bar reader-bar">
                <Toolbar className="reader-actions" label={t('Message')}>
                    {served.has('compose.new') && headers.flags.draft && outbox === null && (
                        <Button
                            className="reader-edit-draft"
                            icon={EditIcon}
                            onClick={() => act(openComposer(bridge, 'New', id))}
                        >
                            {t('Edit draft')}
                        </Button>
                    )}
                    {served.has('compose.new') && !headers.flags.draft && (
                        <>
                            <IconButton
                                className="reader-reply"
                                icon={ReplyIcon}
                                label={t('Reply')}
                                shortcut="Ctrl+R"
                                onClick={() => act(openComposer(bridge, 'Reply', id))}
                            />
                            <IconButton
                                className="reader-reply-all"
                                icon={ReplyAllIcon}
                                label={t('Reply all')}
                                shortcut="Ctrl+Shift+R"
                                onClick={() => act(openComposer(bridge, 'ReplyAll', id))}
                            />
                            <IconButton
                                className="reader-forward"
                                icon={ForwardIcon}
                                label={t('Forward')}
                                shortcut="Ctrl+L"
                                onClick={() => act(openComposer(bridge, 'Forward', id))}
                            />
                            {fileActions && <ToolbarSeparator />}
                        </>
                    )}
                    {archive !== null && archive !== headers.folder_id && (
                        <IconButton
                            className="reader-archive"
                            icon={ArchiveIcon}
                            label={t('Archive')}
                            onClick={() => act(dropMessages(bridge, [id], archive, false).then(() => onRemoved?.(id)))}
                        />
                    )}
                    {deletion === 'trash' && (
                        <IconButton
                            className="reader-delete"
                            icon={DeleteIcon}
                            label={t('Delete')}
                            shortcut="Delete"
                            destructive
                            onClick={() => act(deleteMessages(bridge, [id]).then(() => onRemoved?.(id)))}
                        />
                    )}
                    {(deletion === 'permanent' ||
                        (deletion === 'trash' &&
                            trees !== null &&
                            folderRole(trees, headers.folder_id) === 'trash')) && (
                        <IconButton
                            className="reader-delete-permanently"
                            icon={DeletePermanentlyIcon}
                            label={t('Delete permanently')}
                            destructive
                            onClick={() => setConfirmingPermanent(true)}
                        />
                    )}
                    {canFlag && (
                        <>
                            <ToolbarSeparator />
                            <IconButton
                                className="reader-toggle-read"
                                icon={unread ? MarkReadIcon : MarkUnreadIcon}
                                label={unread ? t('Mark as read') : t('Mark as unread')}
                                shortcut="U"
                                onClick={() => toggle({seen: unread})}
                            />
                            <IconButton
                                className={`reader-toggle-flag${flagged ? ' flagged' : ''}`}
                                icon={FlagIcon}
                                label={flagged ? t('Remove flag') : t('Add flag')}
                                shortcut="S"
                                pressed={flagged}
                                onClick={() => toggle({flagged: !flagged})}
                            />
                        </>
                    )}
                    <span className="pane-bar-space" />
                    <span className="reader-secondary">
                        {filing && trees !== null && outbox === null && (
                            <>
                                <FolderMenu
                                    trees={trees}
                                    accountId={headers.account_id}
                                    folderId={headers.folder_id}
                                    copy={false}
                                    onChoose={move}
                                />
                                <FolderMenu
                                    trees={trees}
                                    accountId={headers.account_id}
                                    folderId={headers.folder_id}
                                    copy
                                    onChoose={copy}
                                />
                            </>
                        )}
                        {served.has('messages.export_eml') && (
                            <IconButton
                                className="reader-export"
                                icon={DownloadIcon}
                                label={t('Export…')}
                                onClick={exportIt}
                            />
                        )}
                        {!standalone && (
                            <IconButton
                                className="reader-window"
                                icon={OpenInWindowIcon}
                                label={t('Open in window')}
                                onClick={() => act(opener.open({kind: 'message', id}))}
                            />
                        )}
                    </span>
                    {secondary.length > 0 && (
                        <MenuButton
                            className="reader-more"
                            icon={MoreIcon}
                            label={t('More actions')}
                            items={secondary}
                        />
                    )}
                    {served.has('drive.save_messages') && outbox === null && driveAccounts.has(headers.account_id) && (
                        <SaveToDrive
                            bridge={bridge}
                            account={headers.account_id}
                            ids={[id]}
                            onQueued={() => showNote(() => t('Saving to Ruzuvir Drive…'))}
                            onFailure={(error) => act(Promise.reject(error))}
                        />
                    )}
                </Toolbar>
            </div>
            <div className="reader-scroll">
                <header className="reader-header">
                    <h2 className="reader-subject">{headers.subject || t('(No subject)')}</h2>
                    <div className="reader-headers">
                        <Avatar className="reader-avatar" name={sender?.name} email={sender?.email} />
                        <div className="reader-people">
                            <p className="reader-from" title={headers.from.map((address) => address.email).join(', ')}>
                                {addressListLabel(headers.from)}
                            </p>
                            {headers.to.length > 0 && (
                                <p className="reader-to">
                                    {t('To')}: {addressListLabel(headers.to)}
                                </p>
                            )}
                            {headers.cc.length > 0 && (
                                <p className="reader-cc">
                                    {t('Cc')}: {addressListLabel(headers.cc)}
                                </p>
                            )}
                        </div>
                        <ReaderDate sentAt={headers.sent_at} receivedAt={headers.received_at} />
                    </div>
                    {failure !== null && <p role="alert">{failure}</p>}
                    {note !== null && <p role="status">{note()}</p>}
                    {deletionPermission.panel}
                </header>
                {confirmingPermanent && (
                    <Dialog
                        title={t('Delete this message permanently? It cannot be recovered.')}
                        cancelLabel={t('Cancel')}
                        onCancel={() => setConfirmingPermanent(false)}
                        actions={[
                            {
                                label: t('Delete permanently'),
                                kind: 'destructive',
                                className: 'confirm-delete-permanently',
                                onClick: () => {
                                    setConfirmingPermanent(false);
                                    act(
                                        deletionPermission
                                            .run(headers.account_id, () => deleteMessages(bridge, [id], true))
                                            .then((deleted) => {
                                                if (deleted) onRemoved?.(id);
                                            }),
                                    );
                                },
                            },
                        ]}
                    />
                )}
                {outbox !== null && (
                    <OutboxPanel
                        bridge={bridge}
                        id={id}
                        item={outbox}
                        served={served}
                        onEdit={() => act(openComposer(bridge, 'New', id))}
                    />
                )}
                <InvitationCard bridge={bridge} id={id} canAccept={served.has('messages.accept_invitation')} />
                {detail.remote_content_blocked && served.has('messages.load_images') && (
                    <Banner
                        tone="warning"
                        className="remote-images"
                        actions={
                            <Button
                                className="remote-images-load"
                                disabled={loadingImages}
                                onClick={() => loadImages('once')}
                            >
                                {loadingImages ? t('Loading…') : t('Show images')}
                            </Button>
                        }
                    >
                        {t('Remote images in this message were blocked to protect your privacy.')}
                    </Banner>
                )}
                <Attachments
                    bridge={bridge}
                    id={id}
                    attachments={detail.attachments}
                    hasHtml={detail.body_html_sanitised !== null}
                    canOpen={served.has('messages.open_part')}
                    canSave={served.has('messages.save_parts')}
                />
                <MessageFrame bridge={bridge} detail={detail} />
            </div>
        </section>
    );
}
