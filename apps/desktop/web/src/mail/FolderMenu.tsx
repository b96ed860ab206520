// A folder's menu in the folder pane (right click, the Menu key, Shift+F10): get the account's messages, mark all
// read, a new subfolder, rename, delete, empty Trash or Junk, and the synchronisation of a shared mailbox. Only what
// the program takes for this folder and account is offered; a destructive step asks first.
import {useState, type MouseEvent} from 'react';
import {useJobNotice, type JobNoticeTexts} from '../jobNotice';
import type {Job} from '../mailTypes';
import type {PendingServerChanges} from '../generated/bindings';
import {useBridge} from '../bridgeContext';
import {useDeletionPermission} from '../DeletionPermission';
import type {Bridge} from '../bridge';
import {kMessageBatch, MailApi, useMailApi} from './api';
import {folderLabel, liesInTrash, type Account, type Folder, type FolderNode} from '../folders';
import {t, translator} from '../i18n';
import {Dialog, ProgressBar, useContextMenu, type MenuEntry} from '../ui';
import {AddIcon, DeleteIcon, EditIcon, MarkReadIcon, SyncIcon} from '../ui/icons';
import type {Served} from '../served';
import {kindsWith} from '../accountKinds';

export const kFolderMenuCommands = [
    'sync.now',
    'folders.mark_all_read',
    'folders.create',
    'folders.rename',
    'folders.delete',
    'folders.empty',
    'folders.set_shared_sync',
    'jobs.list',
    'messages.changes_sent',
] as const;

// Account kinds whose folders can go to Trash (a Gmail label is deleted), and those whose folders can be deleted for
// good: Local Folders and IMAP anywhere (the IMAP server's copy goes through its Trash on the way), Exchange only
// inside Deleted Items. A folder already in Trash is only deleted for good; Local Folders moves no folder to Trash.
const kTrashDeletion = kindsWith('folderTrash');
const kPermanentDeletion = kindsWith('folderPermanent');
const kLabelDeletion = kindsWith('folderLabel');
const kPermanentDeletionInTrash = kindsWith('folderPermanentInTrash');
// Account kinds whose messages can be deleted for good, which emptying Deleted Items is.
const kPermanentMail = kindsWith('mailPermanent');

export type FolderAction =
    | {kind: 'sync'}
    | {kind: 'mark-read'}
    | {kind: 'new-subfolder'}
    | {kind: 'rename'}
    | {kind: 'delete'; toTrash: boolean; permanent: boolean; label: boolean}
    | {kind: 'empty'; permanent: boolean}
    | {kind: 'shared-sync'; enabled: boolean};

// What the menu offers for a folder of an account, in the menu's order.
export function folderActions(folder: Folder, account: Account, served: Served, inTrash = false): FolderAction[] {
    const actions: FolderAction[] = [];
    const builtIn = folder.role !== null || (folder.shared_role ?? null) !== null || folder.is_virtual === true;
    const kind = account.kind ?? '';
    if (kind !== 'Local' && served.has('sync.now')) actions.push({kind: 'sync'});
    if (served.has('folders.mark_all_read') && folder.can_mark_seen === true && !folder.is_virtual)
        actions.push({kind: 'mark-read'});
    const creates =
        kind === 'Local' ||
        (account.capabilities?.mail_import === true &&
            (account.capabilities.folder_hierarchy === true || kind === 'Gmail'));
    if (served.has('folders.create') && creates && folder.can_create_child === true && !folder.is_virtual)
        actions.push({kind: 'new-subfolder'});
    if (served.has('folders.rename') && !builtIn && folder.can_rename === true) actions.push({kind: 'rename'});
    if (served.has('folders.delete') && !builtIn && folder.can_delete === true) {
        const known = kind !== '';
        const toTrash = known && kTrashDeletion.has(kind) && !inTrash;
        const permanent = known && (kPermanentDeletion.has(kind) || (inTrash && kPermanentDeletionInTrash.has(kind)));
        // A label goes alone: its messages keep their place in All Mail and under their other labels.
        const label = known && kLabelDeletion.has(kind);
        if (toTrash || permanent || label) actions.push({kind: 'delete', toTrash, permanent, label});
    }
    if (served.has('folders.empty') && folder.can_remove_items === true) {
        // Deleted Items is emptied for good, so only in an account whose messages can be deleted for good; Junk
        // goes to Trash, the only way the program empties it.
        if (folder.role === 'trash' || folder.shared_role === 'trash') {
            if (kind !== '' && kPermanentMail.has(kind)) actions.push({kind: 'empty', permanent: true});
        } else if (folder.role === 'junk' || folder.shared_role === 'junk')
            actions.push({kind: 'empty', permanent: false});
    }
    if (served.has('folders.set_shared_sync') && folder.is_shared === true && folder.owner)
        actions.push({kind: 'shared-sync', enabled: !folder.is_subscribed});
    return actions;
}

type Asking =
    | {kind: 'name'; folder: Folder; account: Account; rename: boolean}
    | {kind: 'delete'; folder: Folder; toTrash: boolean; permanent: boolean; label: boolean}
    | {kind: 'empty'; folder: Folder; permanent: boolean};

function folderName(folder: Folder): string {
    return folderLabel(folder);
}

function NameDialog({
    asking,
    onDone,
}: {
    asking: Extract<Asking, {kind: 'name'}>;
    onDone: (notice: string | null) => void;
}) {
    const api = useMailApi();
    const [name, setName] = useState(asking.rename ? asking.folder.name : '');
    const [busy, setBusy] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const submit = () => {
        setBusy(true);
        setFailure(null);
        const work = asking.rename
            ? api.renameFolder(asking.folder.id, name.trim())
            : api.createFolder(asking.account.id, asking.folder.id, name.trim());
        work.then(
            () => onDone(null),
            (error: unknown) => {
                setBusy(false);
                setFailure(translator.error(error));
            },
        );
    };
    return (
        <Dialog
            className="folder-name-dialog"
            title={
                asking.rename
                    ? t('Rename “{0}”', folderName(asking.folder))
                    : t('New folder in “{0}”', folderName(asking.folder))
            }
            cancelLabel={t('Cancel')}
            onCancel={() => onDone(null)}
            actions={[
                {
                    label: asking.rename ? t('Rename') : t('Create'),
                    kind: 'suggested',
                    className: 'folder-name-confirm',
                    disabled: busy || name.trim() === '' || (asking.rename && name.trim() === asking.folder.name),
                    onClick: submit,
                },
            ]}
        >
            <input
                type="text"
                name="folder-name"
                className="folder-name-field"
                aria-label={t('Folder name')}
                value={name}
                data-autofocus
                onChange={(event) => setName(event.target.value)}
            />
            {failure !== null && (
                <p role="alert" className="folder-dialog-failure">
                    {failure}
                </p>
            )}
        </Dialog>
    );
}

// The notice of an emptying of Junk that went out as moves: it counts what has reached Trash, not what was asked.
function junkNoticeTexts(name: string): JobNoticeTexts {
    return {
        running: ({done, total}) => t('Moving messages from “{0}” to Trash: {1} of {2}…', name, done, total),
        ended: ({done, failed, skipped}, jobFailed) =>
            jobFailed || failed + skipped > 0
                ? t('Moving messages from “{0}” to Trash did not finish; the Jobs window says why.', name)
                : t('{0} messages moved from “{1}” to Trash.', done, name),
    };
}

function ConfirmDialog({
    asking,
    onDone,
    onMoving,
    onUnsent,
}: {
    asking: Exclude<Asking, {kind: 'name'}>;
    onDone: (notice: string | null) => void;
    // The moves an emptying queued, which the notice follows until they end; none where jobs cannot be read.
    onMoving: ((jobs: Job[], name: string) => void) | null;
    // A purge its server has not carried out yet: the notice to show now, which says so.
    onUnsent: (pending: PendingServerChanges[], done: string) => string;
}) {
    const bridge = useBridge();
    const api = useMailApi();
    const [busy, setBusy] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    // That an emptying of a large folder is under way, until the program has stored it.
    const [progress, setProgress] = useState<{done: number; total: number} | null>(null);
    const name = folderName(asking.folder);
    const run = (work: () => Promise<string | null>) => {
        setBusy(true);
        setFailure(null);
        work().then(onDone, (error: unknown) => {
            setBusy(false);
            setFailure(translator.error(error));
        });
    };
    // Emptying a Gmail Trash deletes for good, which asks for Google's permission first when it is not granted yet.
    const deletion = useDeletionPermission(bridge);
    const empty = (work: () => Promise<string | null>) => {
        setBusy(true);
        setFailure(null);
        let notice: string | null = null;
        deletion
            .run(asking.folder.account_id, async () => {
                notice = await work();
            })
            .then(
                (emptied) => (emptied ? onDone(notice) : setBusy(false)),
                (error: unknown) => {
                    setBusy(false);
                    setFailure(translator.error(error));
                },
            );
    };
    const remove = (permanent: boolean) => run(() => api.deleteFolder(asking.folder.id, permanent).then(() => null));
    if (asking.kind === 'delete')
        return (
            <Dialog
                className="folder-delete-dialog"
                title={t('Delete the folder “{0}”?', name)}
                cancelLabel={t('Cancel')}
                onCancel={() => onDone(null)}
                actions={[
                    ...(asking.label
                        ? [
                              {
                                  label: t('Delete label'),
                                  kind: 'destructive' as const,
                                  className: 'folder-delete-label',
                                  disabled: busy,
                                  onClick: () => remove(false),
                              },
                          ]
                        : []),
                    ...(asking.toTrash
                        ? [
                              {
                                  label: t('Move to Trash'),
                                  className: 'folder-delete-trash',
                                  disabled: busy,
                                  onClick: () => remove(false),
                              },
                          ]
                        : []),
                    ...(asking.permanent
                        ? [
                              {
                                  label: t('Delete permanently'),
                                  kind: 'destructive' as const,
                                  className: 'folder-delete-permanent',
                                  disabled: busy,
                                  onClick: () => remove(true),
                              },
                          ]
                        : []),
                ]}
            >
                <p>
                    {asking.label
                        ? t(
                              'The label is removed from its messages, which stay in All Mail and under their other labels.',
                          )
                        : asking.toTrash && asking.permanent
                          ? t(
                                'Its messages and subfolders go with it: Move to Trash keeps them in Trash until Trash is emptied; Delete permanently deletes them now, which cannot be undone.',
                            )
                          : asking.toTrash
                            ? t('Its messages and subfolders go with it. In Trash they stay until Trash is emptied.')
                            : t('Its messages and subfolders are deleted with it. This cannot be undone.')}
                </p>
                {failure !== null && (
                    <p role="alert" className="folder-dialog-failure">
                        {failure}
                    </p>
                )}
            </Dialog>
        );
    return (
        <Dialog
            className="folder-empty-dialog"
            title={asking.permanent ? t('Empty “{0}”?', name) : t('Move every message in “{0}” to Trash?', name)}
            cancelLabel={t('Cancel')}
            onCancel={() => onDone(null)}
            actions={[
                {
                    label: asking.permanent ? t('Empty') : t('Move to Trash'),
                    kind: 'destructive',
                    className: 'folder-empty-confirm',
                    disabled: busy,
                    onClick: () =>
                        empty(async () => {
                            // Junk goes to Trash as background moves: the notice waits for them, not for the queueing.
                            const moving = asking.permanent ? null : onMoving;
                            const before = moving === null ? 0 : await api.lastJobId();
                            // A large folder shows it is under way until the program has stored the whole action.
                            const total = asking.folder.counts.total;
                            if (total > kMessageBatch) setProgress({done: 0, total});
                            const {count, pending} = await api.emptyFolder(asking.folder.id, asking.permanent);
                            if (asking.permanent) {
                                const deleted = t('{0} messages deleted from “{1}”.', count, name);
                                // Not deleted until the server has purged them: said once it has.
                                if (pending) return onUnsent([pending], deleted);
                                return deleted;
                            }
                            const jobs = moving === null ? [] : await api.movesOutOf(asking.folder.id, before);
                            if (moving === null || jobs.length === 0)
                                return t('{0} messages moved from “{1}” to Trash.', count, name);
                            moving(jobs, name);
                            return null;
                        }),
                },
            ]}
        >
            <p>
                {asking.permanent
                    ? t('Every message in it is deleted for good. This cannot be undone.')
                    : t('Junk is emptied into Trash, where the messages stay until Trash is emptied.')}
            </p>
            {deletion.panel}
            {progress !== null && (
                <div className="folder-dialog-progress">
                    <ProgressBar value={progress.done} max={progress.total} label={t('Progress')} />
                    <p>{t('{0} of {1} done', progress.done, progress.total)}</p>
                </div>
            )}
            {failure !== null && (
                <p role="alert" className="folder-dialog-failure">
                    {failure}
                </p>
            )}
        </Dialog>
    );
}

// The folder menu with its dialogs; `onNotice` hears what an action did, or why it failed.
export function useFolderMenu(bridge: Bridge, served: Served, onNotice: (text: string) => void) {
    const api = new MailApi(bridge);
    const menu = useContextMenu();
    const [asking, setAsking] = useState<Asking | null>(null);
    const moves = useJobNotice(bridge);
    // A notice of the menu's own takes the place of the moves' one.
    const notify = (text: string) => {
        moves.show(null);
        onNotice(text);
    };
    const act = (work: Promise<string | null>) =>
        work.then(
            (notice) => notice !== null && notify(notice),
            (error: unknown) => notify(translator.error(error)),
        );
    // An action whose servers do not have its change yet says it is stored here; once they have it the notice says
    // it is done, and a server's refusal says why, in its place.
    const unsent = (pending: PendingServerChanges[], done: string): string => {
        if (served.has('messages.changes_sent')) void act(api.untilSent(pending).then(() => done));
        return t('Stored here; the change goes to the server when it answers');
    };
    const entries = (folder: Folder, account: Account, roots: readonly FolderNode[]): MenuEntry[] => {
        const out: MenuEntry[] = [];
        for (const action of folderActions(folder, account, served, liesInTrash(roots, folder))) {
            switch (action.kind) {
                case 'sync':
                    out.push({
                        id: 'sync',
                        label: t('Get messages'),
                        icon: SyncIcon,
                        onSelect: () => void act(api.syncNow(account.id).then(() => null)),
                    });
                    break;
                case 'mark-read':
                    out.push({
                        id: 'mark-read',
                        label: t('Mark all as read'),
                        icon: MarkReadIcon,
                        disabled: folder.counts.unread === 0,
                        onSelect: () => {
                            // A large folder shows it is under way until the program has stored its one change.
                            const unread = folder.counts.unread;
                            if (unread > kMessageBatch)
                                notify(`${t('Mark all as read')}: ${t('{0} of {1} done', 0, unread)}`);
                            void act(
                                api.markAllRead(folder.id).then(({count, pending}) => {
                                    const marked = t('{0} messages marked as read.', count);
                                    return pending ? unsent([pending], marked) : marked;
                                }),
                            );
                        },
                    });
                    break;
                case 'new-subfolder':
                    out.push({kind: 'separator'});
                    out.push({
                        id: 'new-subfolder',
                        label: t('New subfolder…'),
                        icon: AddIcon,
                        onSelect: () => setAsking({kind: 'name', folder, account, rename: false}),
                    });
                    break;
                case 'rename':
                    out.push({
                        id: 'rename',
                        label: t('Rename…'),
                        icon: EditIcon,
                        onSelect: () => setAsking({kind: 'name', folder, account, rename: true}),
                    });
                    break;
                case 'delete':
                    out.push({
                        id: 'delete',
                        label: t('Delete…'),
                        icon: DeleteIcon,
                        destructive: true,
                        onSelect: () =>
                            setAsking({
                                kind: 'delete',
                                folder,
                                toTrash: action.toTrash,
                                permanent: action.permanent,
                                label: action.label,
                            }),
                    });
                    break;
                case 'empty':
                    out.push({kind: 'separator'});
                    out.push({
                        id: 'empty',
                        label: action.permanent ? t('Empty Trash…') : t('Empty Junk…'),
                        icon: DeleteIcon,
                        destructive: true,
                        disabled: folder.counts.total === 0,
                        onSelect: () => setAsking({kind: 'empty', folder, permanent: action.permanent}),
                    });
                    break;
                case 'shared-sync':
                    out.push({kind: 'separator'});
                    out.push({
                        id: 'shared-sync',
                        label: t('Synchronize this shared mailbox'),
                        checked: !action.enabled,
                        onSelect: () => void act(api.setSharedSync(folder.id, action.enabled).then(() => null)),
                    });
                    break;
            }
        }
        // A separator never leads.
        while (out[0]?.kind === 'separator') out.shift();
        return out;
    };
    const done = (notice: string | null) => {
        setAsking(null);
        if (notice !== null) notify(notice);
    };
    return {
        // The notice of moves an emptying started, while they run and for a while after; null otherwise.
        notice: moves.notice,
        // Another notice takes the place of the moves' one.
        clearNotice: () => moves.show(null),
        // `roots`: the account's folder tree, which tells whether the folder lies in its Trash.
        open: (event: MouseEvent, folder: Folder, account: Account, roots: readonly FolderNode[] = []) =>
            menu.open(event, entries(folder, account, roots)),
        keyHandler: (folder: Folder, account: Account, roots: readonly FolderNode[] = []) =>
            menu.keyHandler(() => entries(folder, account, roots)),
        element: (
            <>
                {menu.element}
                {asking?.kind === 'name' && <NameDialog asking={asking} onDone={done} />}
                {asking !== null && asking.kind !== 'name' && (
                    <ConfirmDialog
                        asking={asking}
                        onDone={done}
                        onMoving={
                            served.has('jobs.list') ? (jobs, name) => moves.follow(jobs, junkNoticeTexts(name)) : null
                        }
                        onUnsent={unsent}
                    />
                )}
            </>
        ),
    };
}
