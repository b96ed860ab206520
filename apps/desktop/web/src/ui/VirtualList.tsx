// A long list of which only the rows in view are in the document: rows of one height, the next rows asked for as
// the end comes into view, and the arrow keys, Home and End moving the focus from row to row across the whole list.
import {useEffect, useLayoutEffect, useRef, type FocusEvent, type KeyboardEvent, type ReactNode} from 'react';
import {observeElementRect, useVirtualizer} from '@tanstack/react-virtual';

// The height a list not laid out yet (hidden, or a document without layout) counts as.
const kUnmeasuredHeight = 1200;

export interface VirtualListProps {
    count: number;
    rowHeight: number;
    renderRow: (index: number) => ReactNode;
    // Called when the last rows come into view, to read the next ones.
    onEnd?: () => void;
    className?: string;
    label: string;
    // The element that takes the focus in a row (by default its first button).
    focusTarget?: string;
    // Attributes of a row's own element (data attributes, a class).
    rowProps?: (index: number) => {className?: string; [data: `data-${string}`]: string | undefined};
}

export function VirtualList({
    count,
    rowHeight,
    renderRow,
    onEnd,
    className,
    label,
    focusTarget = 'button, [tabindex]',
    rowProps,
}: VirtualListProps) {
    const box = useRef<HTMLDivElement>(null);
    const virtualizer = useVirtualizer({
        count,
        getScrollElement: () => box.current,
        estimateSize: () => rowHeight,
        overscan: 6,
        observeElementRect: (instance, report) =>
            observeElementRect(instance, (rect) =>
                report(rect.height > 0 ? rect : {width: rect.width, height: kUnmeasuredHeight}),
            ),
        initialRect: {width: 0, height: kUnmeasuredHeight},
    });
    const items = virtualizer.getVirtualItems();
    const last = items[items.length - 1]?.index ?? -1;
    useEffect(() => {
        if (onEnd && count > 0 && last >= count - 5) onEnd();
    }, [onEnd, count, last]);
    const measuredHeight = useRef(rowHeight);
    useEffect(() => {
        if (measuredHeight.current === rowHeight) return;
        measuredHeight.current = rowHeight;
        const frame = requestAnimationFrame(() => virtualizer.measure());
        return () => cancelAnimationFrame(frame);
    }, [virtualizer, rowHeight]);

    const focusRow = (index: number) => {
        virtualizer.scrollToIndex(index, {align: 'auto'});
        requestAnimationFrame(() =>
            box.current?.querySelector<HTMLElement>(`[data-index="${index}"] :is(${focusTarget})`)?.focus(),
        );
    };
    // The row element that last had the focus, and its index. When the row goes (its item deleted, by keyboard
    // from its editor, or by a change from elsewhere) with the focus on it, the focus would fall to the page's body:
    // it goes on to the row now at that place, else the one before, else the list itself.
    const focusedRow = useRef<{element: Element; index: number} | null>(null);
    const onFocus = (event: FocusEvent<HTMLDivElement>) => {
        const row = (event.target as HTMLElement).closest<HTMLElement>('[data-index]');
        focusedRow.current = row === null ? null : {element: event.target, index: Number(row.dataset.index)};
    };
    useLayoutEffect(() => {
        const last = focusedRow.current;
        if (last === null || last.element.isConnected) return;
        const active = document.activeElement;
        if (active !== null && active !== document.body) return;
        focusedRow.current = null;
        if (count > 0) focusRow(Math.min(last.index, count - 1));
        else box.current?.focus();
    });
    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
        const row = (event.target as HTMLElement).closest<HTMLElement>('[data-index]');
        if (row === null || event.altKey || event.ctrlKey || event.metaKey) return;
        const at = Number(row.dataset.index);
        const page = Math.max(1, Math.floor((box.current?.clientHeight || kUnmeasuredHeight) / rowHeight) - 1);
        const target =
            event.key === 'ArrowDown'
                ? at + 1
                : event.key === 'ArrowUp'
                  ? at - 1
                  : event.key === 'PageDown'
                    ? at + page
                    : event.key === 'PageUp'
                      ? at - page
                      : event.key === 'Home'
                        ? 0
                        : event.key === 'End'
                          ? count - 1
                          : null;
        if (target === null) return;
        event.preventDefault();
        focusRow(Math.max(0, Math.min(count - 1, target)));
    };

    return (
        <div
            ref={box}
            className={`ui-virtual-list${className ? ` ${className}` : ''}`}
            tabIndex={-1}
            onKeyDown={onKeyDown}
            onFocus={onFocus}
        >
            <ul aria-label={label} style={{height: virtualizer.getTotalSize()}}>
                {items.map((item) => (
                    <li
                        {...rowProps?.(item.index)}
                        key={item.key}
                        data-index={item.index}
                        aria-setsize={count}
                        aria-posinset={item.index + 1}
                        style={{height: rowHeight, transform: `translateY(${item.start}px)`}}
                    >
                        {renderRow(item.index)}
                    </li>
                ))}
            </ul>
        </div>
    );
}
