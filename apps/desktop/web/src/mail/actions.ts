// What the list and the reader do with messages beside their commands (mail/api.ts): the patch of a toggle, and
// dragging messages onto a folder.
import type {FlagsPatch, MessageRow} from '../mailTypes';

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
