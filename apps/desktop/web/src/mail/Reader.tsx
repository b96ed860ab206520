// The reading pane and the message window's content: headers, actions, the invitation card, the remote-image
// prompt, the body in a sandboxed frame and the attachments. The reader's state is `readerReducer`'s
// (readerState.ts); the toolbar, the cards and the body are views of their own.
import {useCallback, useEffect, useReducer, useRef, useState, type Dispatch, type ReactNode} from 'react';
import {useBridge} from '../bridgeContext';
import type {Bridge, StoreChanged} from '../bridge';
import {t, translator} from '../i18n';
import {useServed, type Served} from '../served';
import {useDriveAccounts} from '../driveAccess';
import {WindowOpener} from '../windows';
import {flagRights, loadAccountTrees} from '../folders';
import {useDeletionPermission} from '../DeletionPermission';
import {ReaderDate} from './ReaderDate';
import {ImageLoads, readMessage, shouldLoadAutomatically, type DetailAnswer} from '../messageContent';
import {addressListLabel, type MessageHeaders} from '../mailTypes';
import {copyNoticeTexts, kExportNoticeTexts, useJobNotice} from '../jobNotice';
import {MailApi, useMailApi, watchReadState, type ReadStateWatch} from './api';
import {Avatar, Banner, Button, Dialog} from '../ui';
import {DownloadIcon} from '../ui/icons';
import {Attachments, MessageFrame} from './ReaderBody';
import {InvitationCard, OutboxPanel, useOutboxItem} from './ReaderCards';
import {ReaderToolbar, type ReaderAbilities, type ReaderCommands} from './ReaderToolbar';
import {
    archiveFolder,
    deletionOf,
    kInitialReaderState,
    readerReducer,
    type ReaderAction,
    type ReaderState,
} from './readerState';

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
] as const;

// The message read as it opens and again whenever the store says it changed, its remote images loaded when asked
// or allowed, marked read once per opening as the preference says, and its body downloaded when it is not here.
function useMessage(
    bridge: Bridge,
    id: string,
    preferences: ReaderPreferences,
    served: Served,
    state: ReaderState,
    dispatch: Dispatch<ReaderAction>,
) {
    const [loads] = useState(() => new ImageLoads(bridge));
    const generation = useRef(0);
    const {answer, imagesAsked, trees} = state;
    const reload = useCallback(async () => {
        const mine = ++generation.current;
        const read = await readMessage(bridge, id);
        if (mine === generation.current) dispatch({type: 'read', answer: read});
        return read;
    }, [bridge, id, dispatch]);
    const loadImages = useCallback(
        (mode: 'once' | 'automatic') => {
            dispatch({type: 'images-asked'});
            const mine = generation.current;
            void loads.load(id, mode).then(async (detail) => {
                if (mine !== generation.current) return;
                dispatch({type: 'images-loaded', answer: detail === null ? null : {kind: 'detail', detail}});
                if (detail === null) await reload();
            });
        },
        [loads, id, reload, dispatch],
    );
    useEffect(() => {
        dispatch({type: 'opened'});
        void reload();
    }, [bridge, id, reload, dispatch]);
    // Decided once the folders are read (without the command, nothing to decide): a folder that keeps no read state
    // (a POP3 account's Inbox) is not asked to. Any other refusal is shown.
    // A change of its read state asked for after the opening (from the list while this still reads the message, say)
    // is the user's word on it: the opening then marks nothing.
    const markDecided = useRef<string | null>(null);
    const readChanges = useRef<ReadStateWatch | null>(null);
    useEffect(() => {
        const watch = watchReadState(id);
        readChanges.current = watch;
        return () => watch.stop();
    }, [id]);
    const markReadOnOpen = preferences.markReadOnOpen;
    const canMark = served.has('messages.set_flags');
    useEffect(() => {
        if (answer?.kind !== 'detail' || markReadOnOpen === null || markDecided.current === id) return;
        if (!canMark || trees === null) return;
        markDecided.current = id;
        const changedSince = readChanges.current?.changed ?? false;
        readChanges.current?.stop();
        const headers = answer.detail.headers;
        if (markReadOnOpen && !changedSince && !headers.flags.seen && flagRights(trees, headers.folder_id).seen)
            new MailApi(bridge)
                .setFlags([id], {seen: true})
                .catch((error: unknown) => dispatch({type: 'failed', failure: errorText(error)}));
    }, [bridge, id, answer, markReadOnOpen, canMark, trees, dispatch]);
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
    // A body that is not on this device yet is fetched as the message opens, once per visit; the button stays for
    // another try when that fails (offline, the server refused).
    const downloadTried = useRef(false);
    const download = useCallback(() => {
        dispatch({type: 'download-started'});
        new MailApi(bridge)
            .download(id)
            .then(reload)
            .catch((error: unknown) => dispatch({type: 'failed', failure: errorText(error)}))
            .finally(() => dispatch({type: 'download-ended'}));
    }, [bridge, id, reload, dispatch]);
    useEffect(() => {
        if (answer?.kind !== 'not-downloaded' || downloadTried.current || !served.has('messages.download')) return;
        downloadTried.current = true;
        download();
    }, [answer, served, download]);
    return {reload, loadImages, download};
}

// The folders a message can be moved or copied to, and whether its account has a Trash to delete into, kept
// current as folders come and go.
function useTrees(bridge: Bridge, wanted: boolean, dispatch: Dispatch<ReaderAction>) {
    useEffect(() => {
        if (!wanted) return;
        const load = () =>
            void loadAccountTrees(bridge).then(
                // Folders that cannot be read count as none: nothing is filed, and flags are left to the back end.
                (trees) => dispatch({type: 'trees', trees: trees ?? []}),
                () => dispatch({type: 'trees', trees: []}),
            );
        load();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'folders' || change.scope === 'accounts') load();
        });
    }, [bridge, wanted, dispatch]);
}

// What the reader shows before it has the message: its opening, its failure, or the download of its body.
function ReaderPlaceholder({
    answer,
    downloading,
    canDownload,
    failure,
    onDownload,
}: {
    answer: Exclude<DetailAnswer, {kind: 'detail'}> | null;
    downloading: boolean;
    canDownload: boolean;
    failure: string | null;
    onDownload: () => void;
}) {
    return (
        <section className="reader" aria-label={t('Reading pane')}>
            <div className="pane-bar" />
            {answer === null ? (
                <p className="reader-loading">{t('Opening message…')}</p>
            ) : answer.kind === 'failed' ? (
                <p role="alert" className="reader-failure">
                    {translator.error(answer.error)}
                </p>
            ) : (
                <div className="reader-not-downloaded">
                    <p>{downloading ? t('Downloading message…') : t('This message has not been downloaded yet.')}</p>
                    {canDownload && (
                        <Button
                            kind="suggested"
                            className="reader-download"
                            icon={DownloadIcon}
                            disabled={downloading}
                            onClick={onDownload}
                        >
                            {t('Download message')}
                        </Button>
                    )}
                    {failure !== null && <p role="alert">{failure}</p>}
                </div>
            )}
        </section>
    );
}

function ReaderHeader({headers, children}: {headers: MessageHeaders; children?: ReactNode}) {
    const sender = headers.from[0];
    return (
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
            {children}
        </header>
    );
}

export interface ReaderProps {
    id: string;
    preferences: ReaderPreferences;
    standalone?: boolean;
    onRemoved?: (id: string) => void;
    // The rows chosen in the list with this one: Export… writes them all, as it does from their menu.
    chosen?: () => Promise<readonly string[]>;
    // The folder whose list the message was opened from, which Archive, Move to and Delete take it out of.
    folderId?: string | null;
}

export function Reader({id, preferences, standalone = false, onRemoved, chosen, folderId}: ReaderProps) {
    const bridge = useBridge();
    const api = useMailApi();
    const [state, dispatch] = useReducer(readerReducer, kInitialReaderState);
    const {answer, trees, failure} = state;
    const {notice: note, follow} = useJobNotice(bridge);
    const [opener] = useState(() => new WindowOpener(bridge));
    const served = useServed(bridge, kReaderCommands);
    // "Save to Ruzuvir Drive" belongs to messages of the maker's accounts only.
    const driveAccounts = useDriveAccounts(bridge, served.has('drive.save_messages'));
    const {reload, loadImages, download} = useMessage(bridge, id, preferences, served, state, dispatch);
    const outbox = useOutboxItem(bridge, id, answer, served.has('outbox.get'));
    const filing = served.has('messages.move') && served.has('messages.copy');
    useTrees(bridge, filing || served.has('messages.delete') || served.has('messages.set_flags'), dispatch);
    // Deleting for good, from the Trash, after the user confirmed it; a Gmail account may first need Google's
    // permission.
    const deletionPermission = useDeletionPermission(bridge);

    if (answer?.kind !== 'detail')
        return (
            <ReaderPlaceholder
                answer={answer}
                downloading={state.downloading}
                canDownload={served.has('messages.download')}
                failure={failure}
                onDownload={download}
            />
        );
    const act = (work: Promise<unknown>) => {
        dispatch({type: 'cleared'});
        work.catch((error: unknown) => dispatch({type: 'failed', failure: errorText(error)}));
    };
    const {detail} = answer;
    const headers = detail.headers;
    const removed = () => onRemoved?.(id);
    const commands: ReaderCommands = {
        compose: (kind) => act(api.openComposer(kind, id)),
        archive: (folder) => act(api.moveOrCopy([id], folder, false, undefined, folderId).then(removed)),
        remove: () => act(api.delete([id], false, undefined, folderId).then(removed)),
        confirmPermanent: () => dispatch({type: 'confirm-permanent', confirming: true}),
        toggle: (patch) => act(api.setFlags([id], patch).then(reload)),
        move: (folder) => act(api.moveOrCopy([id], folder, false, undefined, folderId).then(removed)),
        copy: (folder, name) =>
            act(api.moveOrCopy([id], folder, true).then((jobs) => follow(jobs, copyNoticeTexts(name)))),
        exportIt: () =>
            act(
                (chosen?.() ?? Promise.resolve([]))
                    .then((ids) => api.exportMessages(ids.includes(id) ? ids : [id]))
                    .then((jobs) => {
                        if (jobs.length > 0) follow(jobs, kExportNoticeTexts);
                    }),
            ),
        openWindow: () => act(opener.open({kind: 'message', id, folder: folderId})),
        failed: (error) => act(Promise.reject(error)),
    };
    const can: ReaderAbilities = {
        served,
        trees,
        filing,
        inOutbox: outbox !== null,
        standalone,
        deletion: served.has('messages.delete') ? deletionOf(trees, headers.account_id) : 'none',
        archive: filing && outbox === null ? archiveFolder(trees, headers.account_id) : null,
        onDrive: driveAccounts.has(headers.account_id),
    };
    const deletePermanently = () => {
        dispatch({type: 'confirm-permanent', confirming: false});
        const deletion = deletionPermission.run(headers.account_id, () => api.delete([id], true));
        act(deletion.then((deleted) => deleted && removed()));
    };
    return (
        <section className="reader" aria-label={t('Reading pane')} data-message-id={id}>
            <ReaderToolbar id={id} headers={headers} can={can} commands={commands} />
            <div className="reader-scroll">
                <ReaderHeader headers={headers}>
                    {failure !== null && <p role="alert">{failure}</p>}
                    {note !== null && <p role="status">{note()}</p>}
                    {deletionPermission.panel}
                </ReaderHeader>
                {state.confirmingPermanent && (
                    <Dialog
                        title={t('Delete this message permanently? It cannot be recovered.')}
                        cancelLabel={t('Cancel')}
                        onCancel={() => dispatch({type: 'confirm-permanent', confirming: false})}
                        actions={[
                            {
                                label: t('Delete permanently'),
                                kind: 'destructive',
                                className: 'confirm-delete-permanently',
                                onClick: deletePermanently,
                            },
                        ]}
                    />
                )}
                {outbox !== null && (
                    <OutboxPanel id={id} item={outbox} served={served} onEdit={() => commands.compose('New')} />
                )}
                <InvitationCard id={id} canAccept={served.has('messages.accept_invitation')} />
                {detail.remote_content_blocked && served.has('messages.load_images') && (
                    <Banner
                        tone="warning"
                        className="remote-images"
                        actions={
                            <Button
                                className="remote-images-load"
                                disabled={state.loadingImages}
                                onClick={() => loadImages('once')}
                            >
                                {state.loadingImages ? t('Loading…') : t('Show images')}
                            </Button>
                        }
                    >
                        {t('Remote images in this message were blocked to protect your privacy.')}
                    </Banner>
                )}
                <Attachments
                    id={id}
                    attachments={detail.attachments}
                    shownInBody={detail.body_html_sanitised === null ? [] : detail.inline_parts_shown}
                    canOpen={served.has('messages.open_part')}
                    canSave={served.has('messages.save_parts')}
                />
                <MessageFrame detail={detail} />
            </div>
        </section>
    );
}
