// The page's side of display recovery: repaint, and reload only where nothing unsaved could be lost.

export function holdsUnsavedInput(root: ParentNode): boolean {
    return (
        root.querySelector(
            'dialog[open], form, textarea, [contenteditable=""], [contenteditable="true"], [aria-busy="true"]',
        ) !== null
    );
}

export function repaint(element: HTMLElement): void {
    const previous = element.style.transform;
    element.style.transform = 'translateZ(0)';
    requestAnimationFrame(() =>
        requestAnimationFrame(() => {
            element.style.transform = previous;
        }),
    );
}

// Main, calendar and message windows whose root holds the main surface or the message view may reload.
export function restoreDisplay(doc: Document, reload: () => void): 'reloading' | 'protected' {
    const root = doc.getElementById('root');
    if (root !== null) repaint(root);
    const view = new URLSearchParams(doc.location.search).get('view');
    const reloadable = view === null || view === 'calendar' || view === 'message';
    const surface = root?.querySelector('.main-surface, .window-frame[data-view="message"]') ?? null;
    if (!reloadable || surface === null || holdsUnsavedInput(doc)) return 'protected';
    reload();
    return 'reloading';
}
