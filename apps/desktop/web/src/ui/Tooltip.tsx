// A tooltip that names a control and its shortcut, shown after a short hover or at once on keyboard focus, placed
// below the control (above it at the window's lower edge) and kept inside the window.
import {useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode} from 'react';
import {createPortal} from 'react-dom';

const kHoverDelay = 500;

export interface TooltipPlacement {
    left: number;
    top: number;
}

// Where a tooltip of `size` goes for a control at `anchor` in a window of `viewport`, 6 px from the control.
export function placeTooltip(
    anchor: {left: number; top: number; width: number; height: number},
    size: {width: number; height: number},
    viewport: {width: number; height: number},
): TooltipPlacement {
    const gap = 6;
    const margin = 6;
    let top = anchor.top + anchor.height + gap;
    if (top + size.height > viewport.height - margin) top = Math.max(margin, anchor.top - gap - size.height);
    const centred = anchor.left + anchor.width / 2 - size.width / 2;
    const left = Math.max(margin, Math.min(centred, viewport.width - margin - size.width));
    return {left, top};
}

// Focus from the keyboard shows the tooltip at once; focus from a click does not.
function focusVisible(element: HTMLElement): boolean {
    try {
        return element.matches(':focus-visible');
    } catch {
        return false;
    }
}

export function useTooltip(text: string | undefined) {
    const [shown, setShown] = useState(false);
    const [placement, setPlacement] = useState<TooltipPlacement | null>(null);
    const anchor = useRef<HTMLElement | null>(null);
    const tip = useRef<HTMLDivElement | null>(null);
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const id = useId();

    const cancel = () => {
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = null;
    };
    const hide = useCallback(() => {
        cancel();
        setShown(false);
        setPlacement(null);
    }, []);
    useEffect(() => cancel, []);

    useLayoutEffect(() => {
        if (!shown || anchor.current === null || tip.current === null) return;
        const rect = anchor.current.getBoundingClientRect();
        const own = tip.current.getBoundingClientRect();
        setPlacement(
            placeTooltip(
                rect,
                {width: own.width, height: own.height},
                {width: window.innerWidth, height: window.innerHeight},
            ),
        );
    }, [shown]);

    const handlers = {
        onMouseEnter: (event: {currentTarget: HTMLElement}) => {
            anchor.current = event.currentTarget;
            cancel();
            timer.current = setTimeout(() => setShown(true), kHoverDelay);
        },
        onMouseLeave: hide,
        onFocus: (event: {currentTarget: HTMLElement}) => {
            anchor.current = event.currentTarget;
            if (focusVisible(event.currentTarget)) setShown(true);
        },
        onBlur: hide,
        onMouseDown: hide,
        onKeyDown: (event: {key: string}) => {
            if (event.key === 'Escape') hide();
        },
    };

    const element: ReactNode =
        shown && text
            ? createPortal(
                  <div
                      ref={tip}
                      id={id}
                      role="tooltip"
                      className="ui-tooltip"
                      style={
                          placement === null
                              ? {visibility: 'hidden', left: 0, top: 0}
                              : {left: placement.left, top: placement.top}
                      }
                  >
                      {text}
                  </div>,
                  document.body,
              )
            : null;
    return {handlers, element, id: shown ? id : undefined};
}

// The text of a tooltip: the label, and the shortcut after it where there is one.
export function tooltipText(label: string, shortcut?: string): string {
    return shortcut ? `${label} (${shortcut})` : label;
}
