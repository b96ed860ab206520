// The settings window's search: its pages' rows and groups matched by their titles as shown, in the interface
// language, without regard to case or accents ("Theme" finds "thème"'s row and the other way round).

// The attribute that hides a row or group the search does not find (settings.css).
export const kSearchMiss = 'data-search-miss';

export function searchFold(text: string): string {
    return text.normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase().replace(/\s+/g, ' ').trim();
}

function titleOf(element: Element, selector: string): string {
    return searchFold((element.querySelector(selector) ?? element).textContent ?? '');
}

function mark(element: Element, miss: boolean): void {
    if (miss) element.setAttribute(kSearchMiss, '');
    else element.removeAttribute(kSearchMiss);
}

// Marks what a page shows of `wanted` (folded; empty: everything) and says whether the page has a match. A page
// whose own title matches shows all of itself; so does a group whose title matches; otherwise a group shows the
// rows whose titles match and is left out without any.
export function searchPage(page: Element, pageTitle: string, wanted: string): boolean {
    const all = wanted === '' || searchFold(pageTitle).includes(wanted);
    const groups = [...page.querySelectorAll('.ui-boxed-section')];
    const rows = [...page.querySelectorAll('.ui-boxed-row')];
    if (all) {
        for (const element of [...groups, ...rows]) mark(element, false);
        return true;
    }
    let found = false;
    for (const row of rows) {
        const hit = titleOf(row, '.ui-boxed-row-label').includes(wanted);
        mark(row, !hit);
        found ||= hit;
    }
    for (const group of groups) {
        const heading = group.querySelector(':scope > .ui-boxed-title, :scope > .ui-boxed-heading .ui-boxed-title');
        if (heading !== null && searchFold(heading.textContent ?? '').includes(wanted)) {
            for (const row of group.querySelectorAll('.ui-boxed-row')) mark(row, false);
            mark(group, false);
            found = true;
            continue;
        }
        mark(group, group.querySelector(`.ui-boxed-row:not([${kSearchMiss}])`) === null);
    }
    return found;
}
