// Text the window cuts short with an ellipsis (a long address, a folder's name in a narrow pane) gives its whole
// words as the tooltip of the element that cuts it, while it is cut and only then: every such element of every view,
// without each one measuring itself.

// The element under `target` (itself or an ancestor, up to `root`) that cuts its text short now, or null.
export function cutElement(target: Element | null, root: Element): HTMLElement | null {
    for (let at = target; at !== null && at !== root; at = at.parentElement) {
        if (!(at instanceof HTMLElement)) continue;
        if (at.scrollWidth > at.clientWidth + 1 && getComputedStyle(at).textOverflow === 'ellipsis') return at;
    }
    return null;
}

// Sets the tooltip of a cut element as the pointer reaches it; one whose tooltip another part of the page set keeps
// it, and one no longer cut loses the tooltip this gave it.
export function installCutTextTooltips(root: HTMLElement): () => void {
    const given = new WeakSet<HTMLElement>();
    const over = (event: Event) => {
        const target = event.target as Element | null;
        for (let at = target; at !== null && at !== root; at = at.parentElement) {
            if (at instanceof HTMLElement && given.has(at) && at.scrollWidth <= at.clientWidth + 1) {
                at.removeAttribute('title');
                given.delete(at);
            }
        }
        const cut = cutElement(target, root);
        if (cut === null || (cut.hasAttribute('title') && !given.has(cut))) return;
        const words = (cut.textContent ?? '').trim();
        if (words === '') return;
        cut.title = words;
        given.add(cut);
    };
    root.addEventListener('pointerover', over);
    root.addEventListener('mouseover', over);
    return () => {
        root.removeEventListener('pointerover', over);
        root.removeEventListener('mouseover', over);
    };
}
