// The day and week grid as one Tab stop: its hours and appointments are items placed by day (x) and by minute of
// the day (y; an all-day appointment above the hours); the arrow keys move between them as in a list, Up and Down
// within a day, Left and Right to the nearest time of the day beside, Home and End to the day's first and last.
import {
    useEffect,
    useState,
    type FocusEvent as ReactFocusEvent,
    type KeyboardEvent as ReactKeyboardEvent,
    type RefObject,
} from 'react';

export interface GridItem {
    key: string;
    x: number;
    y: number;
}

// The item the key moves to from `from`, or null when the key moves nowhere.
export function gridStep<T extends GridItem>(items: readonly T[], from: T, key: string): T | null {
    const day = (x: number) => items.filter((item) => item.x === x).sort((a, b) => a.y - b.y);
    const column = day(from.x);
    const at = column.findIndex((item) => item.key === from.key);
    switch (key) {
        case 'ArrowUp':
            return at > 0 ? column[at - 1] : null;
        case 'ArrowDown':
            return at >= 0 && at < column.length - 1 ? column[at + 1] : null;
        case 'Home':
            return column[0] ?? null;
        case 'End':
            return column[column.length - 1] ?? null;
        case 'ArrowLeft':
        case 'ArrowRight': {
            const beside = day(from.x + (key === 'ArrowLeft' ? -1 : 1));
            if (beside.length === 0) return null;
            // The nearest time; of two as near, the earlier one.
            return beside.reduce((best, item) => (Math.abs(item.y - from.y) < Math.abs(best.y - from.y) ? item : best));
        }
        default:
            return null;
    }
}

// The grid's items as the page holds them: each element with data-grid-key, data-grid-x and data-grid-y.
export function gridItems(container: HTMLElement): Array<GridItem & {element: HTMLElement}> {
    return [...container.querySelectorAll<HTMLElement>('[data-grid-key]')].map((element) => ({
        key: element.dataset.gridKey ?? '',
        x: Number(element.dataset.gridX),
        y: Number(element.dataset.gridY),
        element,
    }));
}

// The grid's keyboard model as the page holds it: which item is the one Tab stop (`firstCell` until the user moves
// it; back to `firstCell` when the item that was it has gone), the arrow keys moving the focus and the Tab stop, and
// a focus that lands on an item any other way (a click, a dialog handing it back) making that item the Tab stop.
// `onEnter` takes Enter or Space on an item and says whether it did something with it.
export function useGridKeys(
    container: RefObject<HTMLElement | null>,
    firstCell: string,
    onEnter: (element: HTMLElement) => boolean,
    resetOn: readonly unknown[],
) {
    const [active, setActive] = useState<string | null>(null);
    const current = active ?? firstCell;
    useEffect(() => {
        const grid = container.current;
        if (grid !== null && grid.querySelector('[data-grid-key][tabindex="0"]') === null) setActive(null);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [active, ...resetOn]);
    const onKeyDown = (e: ReactKeyboardEvent<HTMLElement>) => {
        const target = e.target as HTMLElement;
        const key = target.dataset.gridKey;
        if (key === undefined || container.current === null) return;
        if ((e.key === 'Enter' || e.key === ' ') && onEnter(target)) {
            e.preventDefault();
            return;
        }
        const items = gridItems(container.current);
        const from = items.find((item) => item.key === key);
        const to = from === undefined ? null : gridStep(items, from, e.key);
        if (to === null) return;
        e.preventDefault();
        setActive(to.key);
        to.element.focus();
        to.element.scrollIntoView?.({block: 'nearest'});
    };
    const onFocus = (e: ReactFocusEvent<HTMLElement>) => {
        const key = (e.target as HTMLElement).dataset.gridKey;
        if (key !== undefined && key !== current) setActive(key);
    };
    return {current, onKeyDown, onFocus};
}
