// The commands the mail views call: the messages of the list and the reader, the folders of the pane, the unified
// folders and profiles, synchronisation, the Outbox, and the windows and links a message opens.
import {useMemo} from 'react';
import type {Answer, Bridge} from '../bridge';
import {useBridge} from '../bridgeContext';
import {callCommand, invokeCommand, type CommandResult} from '../commands';
import type {ComposeKind} from '../draft';
import {chooseFiles} from '../files';
import type {FolderRole, PendingServerChanges, ServerChangeAnswer, Settings} from '../generated/bindings';
import {catalogueFlagsPatch, catalogueQuery, type FlagsPatch, type Job, type ListQuery} from '../mailTypes';
import {unifiedView} from './query';

// The size of the background jobs a large action is stored as: a choice larger than this shows its progress.
export const kMessageBatch = 256;
// The most messages one message command takes (flags, deletion, moves, copies, "Not junk"): a whole selection goes
// in one command, which the program stores in one transaction before it answers, so that a quit or a crash leaves
// it done or not done as a whole. Only a larger choice goes in more than one.
export const kSelectionLimit = 100_000;
// The page in which a folder's ids are read.
const kIdPage = 500;

// How far work done in batches has got: messages done of all.
export type BatchProgress = (done: number, total: number) => void;

// Runs `work` on the ids in batches the message commands take, one after another, telling `onProgress` before the
// first and after each.
async function inBatches<T>(
    ids: readonly string[],
    work: (batch: string[]) => Promise<T>,
    onProgress?: BatchProgress,
    size = kSelectionLimit,
): Promise<T[]> {
    const answers: T[] = [];
    // Under way from the start: a whole selection in one command shows it is running until it is done.
    onProgress?.(0, ids.length);
    for (let from = 0; from < ids.length; from += size) {
        answers.push(await work(ids.slice(from, from + size)));
        onProgress?.(Math.min(ids.length, from + size), ids.length);
    }
    return answers;
}

// The changes of the answers that a server does not have yet.
function unsentOf(answers: readonly ServerChangeAnswer[]): PendingServerChanges[] {
    return answers.flatMap((answer) => (answer.pending ? [answer.pending] : []));
}

// The openings that still have to decide whether to mark their message read: each learns whether this page asked to
// change that message's read state since it opened (the user's "Mark as unread" from the list while the reader was
// still reading the message, say), which the opening then leaves as the user set it. Looked at only while one
// waits, so that a change of thousands of messages costs nothing more otherwise.
export interface ReadStateWatch {
    readonly changed: boolean;
    stop(): void;
}
const readStateWatches = new Set<{id: string; changed: boolean}>();

export function watchReadState(id: string): ReadStateWatch {
    const watch = {id, changed: false};
    readStateWatches.add(watch);
    return {
        get changed() {
            return watch.changed;
        },
        stop: () => void readStateWatches.delete(watch),
    };
}

function noteReadStateChange(ids: readonly string[], patch: FlagsPatch) {
    if (patch.seen == null || readStateWatches.size === 0) return;
    for (const watch of readStateWatches) if (!watch.changed && ids.includes(watch.id)) watch.changed = true;
}

export const kComposeNotOpened = 'The message window could not be opened. Try again.';

export type OutboxAction = 'outbox.reopen' | 'outbox.retry' | 'outbox.discard';

// The folder shown where the user chose messages, as a move names the folder it takes them out of: a folder by its
// id, a unified folder by its role (each message leaving its own account's folder of that role); none for no folder.
function moveOrigin(fromFolderId?: string | null): {sourceFolderId: string | null; sourceRole: FolderRole | null} {
    if (fromFolderId == null) return {sourceFolderId: null, sourceRole: null};
    if (/^[0-9]+$/.test(fromFolderId)) return {sourceFolderId: fromFolderId, sourceRole: null};
    return {sourceFolderId: null, sourceRole: unifiedView(fromFolderId)?.role ?? null};
}

export class MailApi {
    constructor(readonly bridge: Bridge) {}

    // ---- Messages ----

    // A page of the list, or the refusal as an answer.
    list(query: ListQuery): Promise<Answer<CommandResult<'messages.list'>>> {
        return callCommand(this.bridge, 'messages.list', {query: catalogueQuery(query)});
    }

    // Every message command below takes any number of messages, sent in batches the command takes.
    setFlags(ids: readonly string[], patch: FlagsPatch, onProgress?: BatchProgress): Promise<null> {
        noteReadStateChange(ids, patch);
        const flags = catalogueFlagsPatch(patch);
        return inBatches(
            ids,
            (batch) => invokeCommand(this.bridge, 'messages.set_flags', {ids: batch, patch: flags}),
            onProgress,
        ).then(() => null);
    }

    // As setFlags, answered once the servers have the change: with none of it still to go then; with what a server
    // has not taken in time otherwise (the change stays stored and goes out with a later round), which untilSent
    // follows. A server's refusal rejects.
    async setFlagsUntilSent(
        ids: readonly string[],
        patch: FlagsPatch,
        onProgress?: BatchProgress,
    ): Promise<PendingServerChanges[]> {
        noteReadStateChange(ids, patch);
        const flags = catalogueFlagsPatch(patch);
        const answers = await inBatches(
            ids,
            (batch) => invokeCommand(this.bridge, 'messages.set_flags_until_sent', {ids: batch, patch: flags}),
            onProgress,
        );
        return unsentOf(answers);
    }

    // Resolves true once the servers have every change an action answered as still to go, false when `wanted` says
    // the wait is no longer wanted (looked at after each of the program's waits, about two minutes each); rejects
    // with a server's refusal.
    async untilSent(pending: readonly PendingServerChanges[], wanted: () => boolean = () => true): Promise<boolean> {
        for (const changes of pending) {
            while (!(await invokeCommand(this.bridge, 'messages.changes_sent', {pending: changes}))) {
                if (!wanted()) return false;
            }
        }
        return true;
    }

    // Takes messages of an account of the maker's service out of Junk, into its Inbox.
    notJunk(ids: string[], onProgress?: BatchProgress): Promise<null> {
        return inBatches(
            ids,
            (batch) => invokeCommand(this.bridge, 'messages.mark_not_junk', {ids: batch}),
            onProgress,
        ).then(() => null);
    }

    // Into the Trash (out of `fromFolderId` as moveOrCopy takes messages out of it), or with `permanent` for good.
    delete(
        ids: readonly string[],
        permanent = false,
        onProgress?: BatchProgress,
        fromFolderId?: string | null,
    ): Promise<null> {
        const origin = moveOrigin(fromFolderId);
        return inBatches(
            ids,
            (batch) => invokeCommand(this.bridge, 'messages.delete', {ids: batch, permanent, ...origin}),
            onProgress,
        ).then(() => null);
    }

    // Moves the messages into the folder, or copies them, by background jobs: every job, in order (none for a move
    // that stayed inside Local Folders). `fromFolderId`: the folder shown where the user chose them (a search
    // narrows the list of that folder), which a move takes them out of when they are filed there besides their own
    // folder (a label of a Gmail message); a unified folder names its role, each message leaving its own account's
    // folder of that role; no folder shown names none.
    async moveOrCopy(
        ids: readonly string[],
        folderId: string,
        copy: boolean,
        onProgress?: BatchProgress,
        fromFolderId?: string | null,
    ): Promise<Job[]> {
        const origin = moveOrigin(fromFolderId);
        const jobs = await inBatches(
            ids,
            (batch) =>
                copy
                    ? invokeCommand(this.bridge, 'messages.copy', {ids: batch, targetFolderId: folderId})
                    : invokeCommand(this.bridge, 'messages.move', {ids: batch, targetFolderId: folderId, ...origin}),
            onProgress,
        );
        return jobs.flat();
    }

    // The ids of every message of a folder (only the unread ones with `unread`), read a page at a time.
    async folderMessageIds(folderId: string, unread: boolean): Promise<string[]> {
        const filters = unread ? {unread: true} : undefined;
        const ids: string[] = [];
        for (;;) {
            const page = await invokeCommand(this.bridge, 'messages.list', {
                query: catalogueQuery({folder_id: folderId, filters, offset: ids.length, limit: kIdPage}),
            });
            for (const row of page.rows) ids.push(row.id);
            if (page.rows.length < kIdPage || ids.length >= page.total) return ids;
        }
    }

    // The message files the user picks, imported into the folder by background jobs: the whole pick goes in one
    // command, which stores all its jobs before it answers, so that a quit or a crash right after the click leaves
    // the whole pick to the next run; none when nothing was chosen.
    async importFiles(folderId: string): Promise<Job[]> {
        const paths = await chooseFiles(this.bridge, 'import');
        if (paths.length === 0) return [];
        return invokeCommand(this.bridge, 'messages.import_files', {paths, folderId});
    }

    // The messages written as message files into a folder the user picks, by background jobs of as many as one
    // command takes; none when no folder was chosen.
    async exportMessages(ids: readonly string[]): Promise<Job[]> {
        const [dir] = await chooseFiles(this.bridge, 'folder');
        if (dir === undefined) return [];
        // The whole selection in one command, which stores all its jobs before it answers: a quit or a crash right
        // after the click leaves the whole export to the next run.
        return invokeCommand(this.bridge, 'messages.export_eml', {ids: [...ids], dir});
    }

    download(id: string): Promise<null> {
        return invokeCommand(this.bridge, 'messages.download', {id});
    }

    openPart(id: string, partId: string): Promise<null> {
        return invokeCommand(this.bridge, 'messages.open_part', {id, partId});
    }

    saveParts(id: string, partIds: string[], dir: string): Promise<CommandResult<'messages.save_parts'>> {
        return invokeCommand(this.bridge, 'messages.save_parts', {id, partIds, dir});
    }

    invitation(id: string): Promise<Answer<CommandResult<'messages.invitation'>>> {
        return callCommand(this.bridge, 'messages.invitation', {id});
    }

    acceptInvitation(id: string): Promise<CommandResult<'messages.accept_invitation'>> {
        return invokeCommand(this.bridge, 'messages.accept_invitation', {id});
    }

    folderCounts(profileId: string | null): Promise<CommandResult<'messages.folder_counts'>> {
        return invokeCommand(this.bridge, 'messages.folder_counts', {profileId});
    }

    // ---- Folders ----

    // A folder under `parentId`, or at the top of the account for null.
    createFolder(accountId: string, parentId: string | null, name: string): Promise<unknown> {
        return invokeCommand(this.bridge, 'folders.create', {accountId, parentId, name});
    }

    renameFolder(id: string, name: string): Promise<unknown> {
        return invokeCommand(this.bridge, 'folders.rename', {id, name});
    }

    deleteFolder(id: string, permanent: boolean): Promise<unknown> {
        return invokeCommand(this.bridge, 'folders.delete', {id, permanent});
    }

    // The count of messages deleted, or moved to Trash: the whole folder in one command, stored in one transaction
    // before it answers, so that a quit or a crash leaves it emptied or not, never a part of it. A purge on the
    // server is answered once the server has carried it out, or with `pending` when it has not yet.
    emptyFolder(id: string, permanent: boolean): Promise<ServerChangeAnswer> {
        return invokeCommand(this.bridge, 'folders.empty', {id, permanent});
    }

    // The newest job's id, taken before work that queues jobs: the jobs the work queued have later ones.
    async lastJobId(): Promise<number> {
        const jobs = await invokeCommand(this.bridge, 'jobs.list');
        return jobs.reduce((last, job) => Math.max(last, Number(job.id)), 0);
    }

    // The moves out of the folder queued after the job `after` (as lastJobId answered it).
    async movesOutOf(folderId: string, after: number): Promise<Job[]> {
        const jobs = await invokeCommand(this.bridge, 'jobs.list');
        return jobs.filter(
            (job) => Number(job.id) > after && job.kind === 'MoveMessages' && job.source.folder_ids.includes(folderId),
        );
    }

    // The count of messages marked: the whole folder in one command, likewise, answered as emptyFolder is.
    markAllRead(id: string): Promise<ServerChangeAnswer> {
        return invokeCommand(this.bridge, 'folders.mark_all_read', {id});
    }

    setSharedSync(id: string, enabled: boolean): Promise<unknown> {
        return invokeCommand(this.bridge, 'folders.set_shared_sync', {id, enabled});
    }

    // ---- Accounts, profiles, settings, windows ----

    // Every account's sync state, or the refusal as an answer.
    syncStatus(): Promise<Answer<CommandResult<'sync.status'>>> {
        return callCommand(this.bridge, 'sync.status');
    }

    // Synchronises the account now, or every account for null.
    syncNow(accountId: string | null): Promise<unknown> {
        return invokeCommand(this.bridge, 'sync.now', {accountId});
    }

    selectProfile(id: string | null): Promise<CommandResult<'profiles.select'>> {
        return invokeCommand(this.bridge, 'profiles.select', {id});
    }

    settings(): Promise<Answer<Settings>> {
        return callCommand(this.bridge, 'settings.get');
    }

    outboxItem(id: string): Promise<Answer<CommandResult<'outbox.get'>>> {
        return callCommand(this.bridge, 'outbox.get', {id});
    }

    outbox(action: 'outbox.reopen' | 'outbox.retry' | 'outbox.discard', id: string): Promise<unknown> {
        return invokeCommand(this.bridge, action, {id});
    }

    openExternal(url: string): Promise<null> {
        return invokeCommand(this.bridge, 'app.open_external', {url});
    }

    // A new compose window; the shell makes one for each.
    async openComposer(kind: ComposeKind, source: string | null = null): Promise<void> {
        try {
            await invokeCommand(this.bridge, 'shell.open_window', {
                kind: 'compose',
                compose: kind,
                source,
                theme: 'system',
            });
        } catch {
            throw new Error(kComposeNotOpened);
        }
    }
}

// The mail commands of the bridge the view is given.
export function useMailApi(): MailApi {
    const bridge = useBridge();
    return useMemo(() => new MailApi(bridge), [bridge]);
}
