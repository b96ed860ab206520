// Which rows of a long list are in the document: those in the scrolled box and a margin on either side. Every row
// has the same height, so the window follows from the scroll position alone and the box's scroll height from the
// number of rows.

// Rows kept in the document above and below the visible ones, so a short scroll shows rows already laid out.
export const kOverscanRows = 8;
// The box's height before it has been measured (a list rendered while hidden, or in a test without layout).
export const kUnmeasuredBoxHeight = 1200;

export interface RowWindow {
    first: number; // index of the first row in the document
    end: number; // one past the last
}

export function rowWindow(rowCount: number, rowHeight: number, scrollTop: number, boxHeight: number): RowWindow {
    if (rowCount <= 0) return {first: 0, end: 0};
    const height = rowHeight > 0 ? rowHeight : 1;
    const box = boxHeight > 0 ? boxHeight : kUnmeasuredBoxHeight;
    const top = Math.max(0, scrollTop);
    const firstVisible = Math.min(rowCount - 1, Math.floor(top / height));
    const lastVisible = Math.min(rowCount - 1, Math.floor((top + box - 1) / height));
    return {first: Math.max(0, firstVisible - kOverscanRows), end: Math.min(rowCount, lastVisible + 1 + kOverscanRows)};
}

// The scroll position that shows row `index` whole, moving as little as possible; the current one when it does.
export function scrollToShow(index: number, rowHeight: number, scrollTop: number, boxHeight: number): number {
    const top = index * rowHeight;
    if (top < scrollTop) return top;
    if (boxHeight > 0 && top + rowHeight > scrollTop + boxHeight) return top + rowHeight - boxHeight;
    return scrollTop;
}
