// A message's menu in the list (right click, the Menu key, Shift+F10): open, reply, forward, mark read or unread,
// flag, move or copy to a folder of any account (another account's folder is a verified background job), not junk,
// export and delete (for good, after its confirmation, in an account without a Trash folder; not at all on POP3).
// Only what the program serves and takes for the message is offered.
import {accountDisplayName} from '../accountNames';
import {useCallback, useMemo, useState, type KeyboardEvent, type MouseEvent} from 'react';
import type {Bridge} from '../bridge';
import {flagRights, folderLabel, folderRole, messageTargets, useAccountTrees, type AccountTree} from '../folders';
import {t, translator} from '../i18n';
import {Dialog, useContextMenu, type MenuEntry} from '../ui';
import {
    CopyIcon,
    DeleteIcon,
    DeletePermanentlyIcon,
    DownloadIcon,
    FlagIcon,
    ForwardIcon,
    InboxIcon,
    MarkReadIcon,
    MarkUnreadIcon,
    MoveIcon,
    OpenInWindowIcon,
    ReplyAllIcon,
    ReplyIcon,
    UnflagIcon,
} from '../ui/icons';
import {takesMessagesOf, togglePatch} from './actions';
import {kMessageBatch, MailApi, type BatchProgress} from './api';
import {copyNoticeTexts, kExportNoticeTexts, type JobNoticeTexts} from '../jobNotice';
import {deletionOf} from './readerState';
import type {FlagsPatch, Job, MessageRow} from '../mailTypes';
import type {PendingServerChanges} from '../generated/bindings';
import type {Served} from '../served';

export const kMessageMenuCommands = [
    'compose.new',
    'messages.set_flags',
    'messages.set_flags_until_sent',
    'messages.changes_sent',
    'messages.move',
    'messages.copy',
    'messages.mark_not_junk',
    'messages.export_eml',
    'messages.delete',
] as const;

export interface MessageMenuHandlers {
    open: (row: MessageRow) => void;
    // The accounts the rows `ids` come from (`row` among them), null when they are not all known; only `row`'s
    // account without it.
    accountsOf?: (row: MessageRow, ids: readonly string[]) => readonly string[] | null;
    // The row changed here, or left the folder (null).
    changed: (row: MessageRow, next: MessageRow | null) => void;
    // Rows chosen together changed by `patch`, or left the folder (null).
    changedMany: (ids: readonly string[], patch: FlagsPatch | null) => void;
    // The jobs started from the menu, with the texts of their notice.
    started: (jobs: readonly Job[], texts: JobNoticeTexts) => void;
    failure: (text: string) => void;
    // How far an action on more messages than one command takes has got, batch by batch.
    progress?: BatchProgress;
    // A flag change of that many: how far it has got, kept shown once every batch is in until `settled` says what
    // of it the servers do not have yet (nothing once they have it all).
    pending?: BatchProgress;
    settled?: (unsent: readonly PendingServerChanges[]) => void;
    // The folder the list shows (a folder's id or a unified folder's), which "Move to" and Delete take the messages
    // out of.
    folderId?: string | null;
}

// The folder choices of "Move to" and "Copy to": the folders that take messages but the message's own, its own
// account's first, each account's under its name, of the accounts that take messages of `sources` (the accounts of
// the messages chosen, `row`'s among them; null when they are not all known).
export function folderChoices(
    trees: readonly AccountTree[],
    row: Pick<MessageRow, 'account_id' | 'folder_id'>,
    sources: readonly string[] | null,
    choose: (folderId: string, name: string) => void,
): MenuEntry[] {
    const entries: MenuEntry[] = [];
    const ordered = [
        ...trees.filter((tree) => tree.account.id === row.account_id),
        ...trees.filter((tree) => tree.account.id !== row.account_id),
    ].filter((tree) => takesMessagesOf(tree.account, sources));
    for (const tree of ordered) {
        const targets = messageTargets([...trees], tree.account.id).filter(({folder}) => folder.id !== row.folder_id);
        if (targets.length === 0) continue;
        const accountName = accountDisplayName(tree.account);
        entries.push({kind: 'heading', label: accountName});
        for (const {folder, depth} of targets) {
            const name = folderLabel(folder);
            entries.push({
                id: `folder-${folder.id}`,
                label: `${'\u00a0\u00a0'.repeat(depth)}${name}`,
                onSelect: () => choose(folder.id, name),
            });
        }
    }
    return entries;
}

// Shift+F10 and the Menu key: the keys that open a row's menu.
export const isMenuKey = (event: Pick<KeyboardEvent, 'key' | 'shiftKey'>): boolean =>
    event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);

export function useMessageMenu(bridge: Bridge, served: Served, handlers: MessageMenuHandlers) {
    const api = useMemo(() => new MailApi(bridge), [bridge]);
    const menu = useContextMenu();
    const filing = served.has('messages.move') || served.has('messages.copy');
    const trees = useAccountTrees(bridge, true);
    const run = (work: Promise<unknown>) => work.catch((error: unknown) => handlers.failure(translator.error(error)));
    // The progress of an action that goes in more than one batch.
    const batches = (ids: readonly string[]) => (ids.length > kMessageBatch ? handlers.progress : undefined);
    // The rows a permanent deletion waits to be confirmed for, and what follows it.
    const [confirming, setConfirming] = useState<{ids: readonly string[]; done: () => void} | null>(null);
    const deletion = (row: Pick<MessageRow, 'account_id'>) => deletionOf(trees, row.account_id);
    // Deletes `ids` as their account allows: into its Trash at once, for good after the confirmation, or not at all.
    const remove = (row: Pick<MessageRow, 'account_id'>, ids: readonly string[], done: () => void) => {
        const how = deletion(row);
        if (how === 'trash') void run(api.delete(ids, false, batches(ids), handlers.folderId).then(done));
        else if (how === 'permanent') setConfirming({ids, done});
    };

    const rowFlagRights = useCallback(
        (row: Pick<MessageRow, 'folder_id'>) => flagRights(trees, row.folder_id),
        [trees],
    );

    // The menu of `row`; the flags, moving, copying, exporting and deleting act on `ids`, the rows chosen with it.
    const entries = (row: MessageRow, ids: readonly string[] = [row.id]): MenuEntry[] => {
        const out: MenuEntry[] = [];
        const many = ids.length > 1;
        const changed = (patch: FlagsPatch | null) =>
            many
                ? handlers.changedMany(ids, patch)
                : handlers.changed(row, patch === null ? null : {...row, flags: {...row.flags, ...patch}});
        const account = trees.find((tree) => tree.account.id === row.account_id)?.account;
        const folder = trees
            .flatMap((tree) => messageTargets([tree], tree.account.id))
            .find((target) => target.folder.id === row.folder_id)?.folder;
        const composing = served.has('compose.new');
        const sources = handlers.accountsOf ? handlers.accountsOf(row, ids) : [row.account_id];
        out.push({
            id: 'open',
            label: row.flags.draft ? t('Edit draft') : t('Open in window'),
            icon: OpenInWindowIcon,
            shortcut: 'Enter',
            onSelect: () => handlers.open(row),
        });
        if (composing && !row.flags.draft) {
            const compose = (kind: 'Reply' | 'ReplyAll' | 'Forward') => run(api.openComposer(kind, row.id));
            out.push({
                id: 'reply',
                label: t('Reply'),
                icon: ReplyIcon,
                shortcut: 'Ctrl+R',
                onSelect: () => compose('Reply'),
            });
            out.push({
                id: 'reply-all',
                label: t('Reply all'),
                icon: ReplyAllIcon,
                shortcut: 'Ctrl+Shift+R',
                onSelect: () => compose('ReplyAll'),
            });
            out.push({
                id: 'forward',
                label: t('Forward'),
                icon: ForwardIcon,
                shortcut: 'Ctrl+L',
                onSelect: () => compose('Forward'),
            });
        }
        // Only the flags the message's folder lets change (none on a POP3 account's Inbox).
        const rights = flagRights(trees, row.folder_id);
        if (served.has('messages.set_flags') && (rights.seen || rights.keywords)) {
            // Many at once say done only when the servers have the change, as the keys do.
            const flag = (patch: FlagsPatch) => {
                const {pending, settled} = handlers;
                if (ids.length <= kMessageBatch || !pending || !settled || !served.has('messages.set_flags_until_sent'))
                    return run(api.setFlags(ids, patch, batches(ids)).then(() => changed(patch)));
                return run(
                    api.setFlagsUntilSent(ids, patch, pending).then((unsent) => {
                        settled(unsent);
                        changed(patch);
                    }),
                );
            };
            out.push({kind: 'separator'});
            if (rights.seen)
                out.push({
                    id: 'toggle-read',
                    label: row.flags.seen ? t('Mark as unread') : t('Mark as read'),
                    icon: row.flags.seen ? MarkUnreadIcon : MarkReadIcon,
                    shortcut: 'U',
                    onSelect: () => flag(togglePatch(row, 'seen')),
                });
            if (rights.keywords)
                out.push({
                    id: 'toggle-flag',
                    label: row.flags.flagged ? t('Remove flag') : t('Flag'),
                    icon: row.flags.flagged ? UnflagIcon : FlagIcon,
                    shortcut: 'S',
                    onSelect: () => flag(togglePatch(row, 'flagged')),
                });
        }
        if (filing && trees.length > 0) {
            out.push({kind: 'separator'});
            if (served.has('messages.move')) {
                const choices = folderChoices(trees, row, sources, (target) =>
                    run(api.moveOrCopy(ids, target, false, batches(ids), handlers.folderId).then(() => changed(null))),
                );
                if (choices.length > 0) out.push({id: 'move', label: t('Move to…'), icon: MoveIcon, submenu: choices});
            }
            if (served.has('messages.copy')) {
                const choices = folderChoices(trees, row, sources, (target, name) =>
                    run(
                        api.moveOrCopy(ids, target, true).then((jobs) => handlers.started(jobs, copyNoticeTexts(name))),
                    ),
                );
                if (choices.length > 0) out.push({id: 'copy', label: t('Copy to…'), icon: CopyIcon, submenu: choices});
            }
        }
        // Taking a message out of Junk is a service of the maker's accounts: in Junk's list, or for a row of Junk's
        // wherever it is listed (a message the server files in Junk besides another folder belongs to that one).
        const inJunk = folder?.role === 'junk' || folderRole(trees, handlers.folderId) === 'junk';
        if (served.has('messages.mark_not_junk') && account?.kind === 'Ruzuvir' && inJunk)
            out.push({
                id: 'not-junk',
                label: t('Not junk'),
                icon: InboxIcon,
                onSelect: () => run(api.notJunk([row.id]).then(() => handlers.changed(row, null))),
            });
        out.push({kind: 'separator'});
        if (served.has('messages.export_eml'))
            out.push({
                id: 'export',
                label: t('Export…'),
                icon: DownloadIcon,
                onSelect: () =>
                    run(
                        api.exportMessages(ids).then((jobs) => {
                            if (jobs.length > 0) handlers.started(jobs, kExportNoticeTexts);
                        }),
                    ),
            });
        const how = deletion(row);
        if (served.has('messages.delete') && how !== 'none')
            out.push({
                id: how === 'trash' ? 'delete' : 'delete-permanently',
                label: how === 'trash' ? t('Delete') : t('Delete permanently'),
                icon: how === 'trash' ? DeleteIcon : DeletePermanentlyIcon,
                shortcut: 'Delete',
                destructive: true,
                onSelect: () => remove(row, ids, () => changed(null)),
            });
        while (out[out.length - 1]?.kind === 'separator') out.pop();
        return out;
    };

    const openAtRow = (row: MessageRow, ids: readonly string[] | undefined, fallback: HTMLElement) => {
        const shown = document.getElementById(`message-${row.id}`) ?? fallback;
        menu.openAt(shown, entries(row, ids !== undefined && ids.includes(row.id) ? ids : undefined));
    };

    return {
        open: (event: MouseEvent, row: MessageRow, ids?: readonly string[]) => menu.open(event, entries(row, ids)),
        // The flags the row's folder lets change, for the row's own icons and keys.
        flagRights: rowFlagRights,
        // Shift+F10 and the Menu key open the menu at the selected row rather than at the list.
        keyHandler: (row: MessageRow | undefined, ids?: readonly string[]) => (event: KeyboardEvent<HTMLElement>) => {
            if (row === undefined || !isMenuKey(event)) return;
            event.preventDefault();
            openAtRow(row, ids, event.target as HTMLElement);
        },
        // The menu at the row (or at `fallback` where the row is not drawn), acting on `ids` where they hold the row.
        openAtRow,
        remove,
        element: (
            <>
                {menu.element}
                {confirming !== null && (
                    <Dialog
                        title={t('Delete this message permanently? It cannot be recovered.')}
                        cancelLabel={t('Cancel')}
                        cancelClassName="cancel-delete-permanently"
                        onCancel={() => setConfirming(null)}
                        actions={[
                            {
                                label: t('Delete permanently'),
                                kind: 'destructive',
                                className: 'confirm-delete-permanently',
                                onClick: () => {
                                    const {ids, done} = confirming;
                                    setConfirming(null);
                                    void run(api.delete(ids, true, batches(ids)).then(done));
                                },
                            },
                        ]}
                    />
                )}
            </>
        ),
    };
}
