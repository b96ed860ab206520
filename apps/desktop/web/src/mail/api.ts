// The commands the mail views call: the messages of the list and the reader, the folders of the pane, the unified
// folders and profiles, synchronisation, the Outbox, and the windows and links a message opens.
import {useMemo} from 'react';
import type {Answer, Bridge} from '../bridge';
import {useBridge} from '../bridgeContext';
import {callCommand, invokeCommand, type CommandResult} from '../commands';
import type {ComposeKind} from '../draft';
import {chooseFiles} from '../files';
import type {Settings} from '../generated/bindings';
import {catalogueFlagsPatch, catalogueQuery, type FlagsPatch, type Job, type ListQuery} from '../mailTypes';

// The most files one import job takes; a larger choice goes in as several jobs.
export const kImportBatch = 256;

export const kComposeNotOpened = 'The message window could not be opened. Try again.';

export type OutboxAction = 'outbox.reopen' | 'outbox.retry' | 'outbox.discard';

export class MailApi {
    constructor(readonly bridge: Bridge) {}

    // ---- Messages ----

    // A page of the list, or the refusal as an answer.
    list(query: ListQuery): Promise<Answer<CommandResult<'messages.list'>>> {
        return callCommand(this.bridge, 'messages.list', {query: catalogueQuery(query)});
    }

    setFlags(ids: string[], patch: FlagsPatch): Promise<null> {
        return invokeCommand(this.bridge, 'messages.set_flags', {ids, patch: catalogueFlagsPatch(patch)});
    }

    // Takes messages of an account of the maker's service out of Junk, into its Inbox.
    notJunk(ids: string[]): Promise<null> {
        return invokeCommand(this.bridge, 'messages.mark_not_junk', {ids});
    }

    delete(ids: string[], permanent = false): Promise<null> {
        return invokeCommand(this.bridge, 'messages.delete', {ids, permanent});
    }

    // Moves the messages into the folder, or copies them (by a background job).
    moveOrCopy(ids: string[], folderId: string, copy: boolean): Promise<Job | null> {
        return invokeCommand(this.bridge, copy ? 'messages.copy' : 'messages.move', {ids, targetFolderId: folderId});
    }

    // The message files the user picks, imported into the folder by background jobs of at most `kImportBatch`
    // files each, queued one after another; none when nothing was chosen.
    async importFiles(folderId: string): Promise<Job[]> {
        const paths = await chooseFiles(this.bridge, 'import');
        const jobs: Job[] = [];
        for (let from = 0; from < paths.length; from += kImportBatch) {
            const batch = paths.slice(from, from + kImportBatch);
            jobs.push(await invokeCommand(this.bridge, 'messages.import_files', {paths: batch, folderId}));
        }
        return jobs;
    }

    // The message written as a message file into a folder the user picks, by a background job; null when no
    // folder was chosen.
    async exportMessage(id: string): Promise<Job | null> {
        const [dir] = await chooseFiles(this.bridge, 'folder');
        if (dir === undefined) return null;
        return invokeCommand(this.bridge, 'messages.export_eml', {ids: [id], dir});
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

    // The count of messages deleted, or moved to Trash.
    emptyFolder(id: string, permanent: boolean): Promise<number> {
        return invokeCommand(this.bridge, 'folders.empty', {id, permanent});
    }

    // The count of messages marked.
    markAllRead(id: string): Promise<number> {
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
