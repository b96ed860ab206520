// The folder pane is one tree for the keyboard: a single Tab stop (the selected folder, or the first one), the
// arrows move the focus and the selection with it, Home and End go to the ends, Right to a folder's first subfolder
// and Left to its parent, as a tree with roving focus does.
import type {KeyboardEvent} from 'react';

const kItem = '[role="treeitem"]';

// The item a key moves to from `item` among the pane's `items` (in the document's order), or null.
export function treeKeyTarget(items: HTMLElement[], item: HTMLElement, key: string): HTMLElement | null {
    const at = items.indexOf(item);
    if (at < 0) return null;
    switch (key) {
        case 'ArrowDown':
            return items[at + 1] ?? null;
        case 'ArrowUp':
            return items[at - 1] ?? null;
        case 'Home':
            return items[0] ?? null;
        case 'End':
            return items[items.length - 1] ?? null;
        case 'ArrowRight':
            return item.parentElement?.querySelector<HTMLElement>(`:scope > [role="group"] ${kItem}`) ?? null;
        case 'ArrowLeft':
            return (
                item.closest('[role="group"]')?.parentElement?.querySelector<HTMLElement>(`:scope > ${kItem}`) ?? null
            );
        default:
            return null;
    }
}

// The pane's key handler: a folder chosen by the keyboard is focused and selected, as a click selects it.
export function onTreeKey(event: KeyboardEvent<HTMLElement>) {
    const item = event.target;
    if (!(item instanceof HTMLElement) || !item.matches(kItem) || event.altKey || event.ctrlKey || event.metaKey)
        return;
    if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        item.click();
        return;
    }
    const items = [...event.currentTarget.querySelectorAll<HTMLElement>(kItem)];
    const next = treeKeyTarget(items, item, event.key);
    if (next === null) return;
    event.preventDefault();
    next.focus();
    next.click();
}

// The folder that holds the pane's Tab stop: the selected one where the pane shows it, else the first.
export function treeTabStop(shownIds: string[], selected: string | null): string | null {
    return selected !== null && shownIds.includes(selected) ? selected : (shownIds[0] ?? null);
}
