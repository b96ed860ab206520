// Keyboard use of the message list: moving the selection, and the actions on the selected message.

export type ListAction =
    | {
          kind: 'select';
          index: number;
      }
    | {kind: 'open'}
    | {kind: 'delete'}
    | {kind: 'toggle-read'}
    | {kind: 'toggle-flag'}
    | {kind: 'reply'}
    | {kind: 'reply-all'}
    | {kind: 'forward'}
    | {kind: 'search'}
    | {kind: 'none'};

export interface KeyPress {
    key: string;
    ctrlKey?: boolean;
    metaKey?: boolean;
    altKey?: boolean;
    shiftKey?: boolean;
}

// What a key does with `count` rows of which `index` is selected (-1: none). A page is `pageRows` rows.
export function listKeyAction(press: KeyPress, index: number, count: number, pageRows = 10): ListAction {
    if (press.altKey || press.metaKey) return {kind: 'none'};
    const select = (target: number): ListAction =>
        count === 0 ? {kind: 'none'} : {kind: 'select', index: Math.max(0, Math.min(count - 1, target))};
    if (press.ctrlKey) {
        switch (press.key.toLowerCase()) {
            case 'r':
                return index < 0 ? {kind: 'none'} : press.shiftKey ? {kind: 'reply-all'} : {kind: 'reply'};
            case 'l':
                return index < 0 ? {kind: 'none'} : {kind: 'forward'};
            case 'f':
                return {kind: 'search'};
            default:
                return {kind: 'none'};
        }
    }
    switch (press.key) {
        case 'ArrowDown':
        case 'j':
            return select(index < 0 ? 0 : index + 1);
        case 'ArrowUp':
        case 'k':
            return select(index < 0 ? 0 : index - 1);
        case 'Home':
            return select(0);
        case 'End':
            return select(count - 1);
        case 'PageDown':
            return select(index < 0 ? pageRows - 1 : index + pageRows);
        case 'PageUp':
            return select(index < 0 ? 0 : index - pageRows);
        case 'Enter':
            return index < 0 ? {kind: 'none'} : {kind: 'open'};
        case 'Delete':
            return index < 0 ? {kind: 'none'} : {kind: 'delete'};
        case 'u':
            return index < 0 ? {kind: 'none'} : {kind: 'toggle-read'};
        case 's':
            return index < 0 ? {kind: 'none'} : {kind: 'toggle-flag'};
        case '/':
            return {kind: 'search'};
        default:
            return {kind: 'none'};
    }
}

// After rows are removed, the selection goes to the row that took the removed one's place, else the one before.
export function selectionAfterRemoval(
    ids: readonly string[],
    selected: string | null,
    removed: ReadonlySet<string>,
): string | null {
    if (selected === null || !removed.has(selected)) return selected;
    const at = ids.indexOf(selected);
    for (let i = at + 1; i < ids.length; i++) {
        if (!removed.has(ids[i])) return ids[i];
    }
    for (let i = at - 1; i >= 0; i--) {
        if (!removed.has(ids[i])) return ids[i];
    }
    return null;
}
