// The actions on messages of the list and the reader, through the bridge.
import type {Bridge} from '../bridge';
import {catalogueFlagsPatch, type FlagsPatch, type Job, type MessageRow} from '../mailTypes';
import {chooseFiles} from '../files';
import {invokeCommand} from '../commands';

export function setFlags(bridge: Bridge, ids: string[], patch: FlagsPatch): Promise<null> {
    return invokeCommand(bridge, 'messages.set_flags', {ids, patch: catalogueFlagsPatch(patch)});
}

// Takes messages of an account of the maker's service out of Junk, into its Inbox.
export function notJunk(bridge: Bridge, ids: string[]): Promise<null> {
    return invokeCommand(bridge, 'messages.mark_not_junk', {ids});
}

export function deleteMessages(bridge: Bridge, ids: string[], permanent = false): Promise<null> {
    return invokeCommand(bridge, 'messages.delete', {ids, permanent});
}

// The most files one import job takes; a larger choice goes in as several jobs.
export const kImportBatch = 256;

// The message files the user picks, imported into the folder by background jobs of at most `kImportBatch` files
// each, queued one after another; none when nothing was chosen.
export async function importMessageFiles(bridge: Bridge, folderId: string): Promise<Job[]> {
    const paths = await chooseFiles(bridge, 'import');
    const jobs: Job[] = [];
    for (let from = 0; from < paths.length; from += kImportBatch) {
        jobs.push(
            await invokeCommand(bridge, 'messages.import_files', {
                paths: paths.slice(from, from + kImportBatch),
                folderId,
            }),
        );
    }
    return jobs;
}

// The message written as a message file into a folder the user picks, by a background job; null when no folder
// was chosen.
export async function exportMessage(bridge: Bridge, id: string): Promise<Job | null> {
    const [dir] = await chooseFiles(bridge, 'folder');
    if (dir === undefined) return null;
    return invokeCommand(bridge, 'messages.export_eml', {ids: [id], dir});
}

// The patch that a read or flag toggle of the row asks for.
export function togglePatch(row: MessageRow, flag: 'seen' | 'flagged'): FlagsPatch {
    return flag === 'seen' ? {seen: !row.flags.seen} : {flagged: !row.flags.flagged};
}

// Messages dragged from the list carry their ids under this type; a folder of the pane takes them.
export const kMessageDragType = 'application/x-quillpost-messages';

export function startMessageDrag(transfer: DataTransfer, ids: string[]): void {
    transfer.setData(kMessageDragType, JSON.stringify(ids));
    transfer.effectAllowed = 'copyMove';
}

// The ids a drop brings, or null when it brings no messages of this window.
export function droppedMessages(transfer: DataTransfer): string[] | null {
    if (!Array.from(transfer.types).includes(kMessageDragType)) return null;
    try {
        const ids: unknown = JSON.parse(transfer.getData(kMessageDragType));
        return Array.isArray(ids) && ids.every((id) => typeof id === 'string' && /^[0-9]+$/.test(id)) ? ids : null;
    } catch {
        return null;
    }
}

// Moves the messages into the folder, or copies them when the user held Ctrl while dropping.
export function dropMessages(bridge: Bridge, ids: string[], folderId: string, copy: boolean): Promise<unknown> {
    return invokeCommand(bridge, copy ? 'messages.copy' : 'messages.move', {ids, targetFolderId: folderId});
}
