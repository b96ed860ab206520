// What the list and the reader do with messages beside their commands (mail/api.ts): the patch of a toggle, and
// dragging messages onto a folder.
import type {Account} from '../folders';
import type {FlagsPatch, MessageRow} from '../mailTypes';

// The patch that a read or flag toggle of the row asks for.
export function togglePatch(row: MessageRow, flag: 'seen' | 'flagged'): FlagsPatch {
    return flag === 'seen' ? {seen: !row.flags.seen} : {flagged: !row.flags.flagged};
}

// Messages dragged from the list carry their ids under this type; a folder of the pane takes them.
export const kMessageDragType = 'application/x-quillpost-messages';
// Each account the dragged messages come from is named by a type of its own, as the types are all a folder can read
// while the drag passes over it (the data is only read at the drop).
const kMessageAccountType = 'application/x-quillpost-messages-of-';

// Whether a folder of `target` takes messages of the accounts `sources` (null: not known): messages of its own
// account always, moved or copied inside the mailbox; another account's only where it takes imported mail, as a
// verified copy, which Microsoft 365 does not. An account whose capabilities are not read yet takes them, and the
// Core has the last word. The message menu and a drop on a folder both ask this, so they never disagree.
export function takesMessagesOf(
    target: Pick<Account, 'id' | 'capabilities'>,
    sources: readonly string[] | null,
): boolean {
    if (target.capabilities?.mail_import !== false) return true;
    return sources !== null && sources.every((source) => source === target.id);
}

// The ids of drags that started before the ids behind the choice were read (Ctrl+A in a large folder): the drag
// carries the name of its entry here, and the drop waits for the ids. An entry goes with its drop, or with the next
// drag when the drag ended elsewhere.
const pendingDrags = new Map<string, Promise<string[]>>();
let dragsStarted = 0;

// `ids`: the messages, or the reading of them where they are not read yet; `accounts`: those the messages come from,
// null when they are not all known.
export function startMessageDrag(
    transfer: DataTransfer,
    ids: readonly string[] | Promise<string[]>,
    accounts: readonly string[] | null,
): void {
    if (!(ids instanceof Promise)) {
        transfer.setData(kMessageDragType, JSON.stringify(ids));
    } else {
        pendingDrags.clear();
        const name = `drag-${++dragsStarted}`;
        pendingDrags.set(name, ids);
        transfer.setData(kMessageDragType, JSON.stringify({pending: name}));
    }
    for (const account of accounts ?? []) transfer.setData(`${kMessageAccountType}${account}`, account);
    transfer.effectAllowed = 'copyMove';
}

// The accounts a drag of messages names, null when it names none (messages of accounts not known).
export function draggedAccounts(transfer: DataTransfer): string[] | null {
    const accounts = Array.from(transfer.types)
        .filter((type) => type.startsWith(kMessageAccountType))
        .map((type) => type.slice(kMessageAccountType.length));
    return accounts.length > 0 ? accounts : null;
}

const isIds = (ids: unknown): ids is string[] =>
    Array.isArray(ids) && ids.every((id) => typeof id === 'string' && /^[0-9]+$/.test(id));

// The ids a drop brings (once read, for a drag that started before they were), or null when it brings no messages
// of this window.
export function droppedMessages(transfer: DataTransfer): string[] | Promise<string[]> | null {
    if (!Array.from(transfer.types).includes(kMessageDragType)) return null;
    try {
        const data: unknown = JSON.parse(transfer.getData(kMessageDragType));
        if (isIds(data)) return data;
        const name = typeof data === 'object' && data !== null ? (data as {pending?: unknown}).pending : undefined;
        const pending = typeof name === 'string' ? pendingDrags.get(name) : undefined;
        if (pending === undefined) return null;
        pendingDrags.delete(name as string);
        return pending;
    } catch {
        return null;
    }
}
