// Menus: a list of actions opened from a menu button or as a context menu, drawn over the window and kept inside
// it, driven by pointer and keyboard (arrows, Home/End, Enter/Space, the first letter, Escape, a submenu on
// ArrowRight). Choosing an item closes the menu and gives the focus back to where it was before.
import {
    forwardRef,
    useCallback,
    useEffect,
    useLayoutEffect,
    useRef,
    useState,
    type ButtonHTMLAttributes,
    type KeyboardEvent as ReactKeyboardEvent,
    type MouseEvent as ReactMouseEvent,
    type ReactNode,
} from 'react';
import {createPortal} from 'react-dom';
import {Check, ChevronRight, type LucideIcon} from 'lucide-react';
import {tooltipText, useTooltip} from './Tooltip';

export type MenuEntry =
    | {
          kind?: 'item';
          id: string;
          label: string;
          icon?: LucideIcon;
          shortcut?: string;
          destructive?: boolean;
          disabled?: boolean;
          // A choice that is on or off (menuitemcheckbox); absent for a plain action.
          checked?: boolean;
          onSelect?: () => void;
          // A submenu in place of an action.
          submenu?: MenuEntry[];
      }
    | {kind: 'separator'}
    | {kind: 'heading'; label: string};

type MenuItem = Extract<MenuEntry, {id: string}>;

function isItem(entry: MenuEntry): entry is MenuItem {
    return entry.kind === undefined || entry.kind === 'item';
}

export interface MenuPoint {
    x: number;
    y: number;
}

// Where a menu of `size` opened at `point` goes: down and right of it, flipped to the other side where the window
// ends, and never past the window's edges.
export function placeMenu(
    point: MenuPoint,
    size: {width: number; height: number},
    viewport: {width: number; height: number},
    flipFrom?: {left: number; top: number},
): {left: number; top: number} {
    const margin = 6;
    let left = point.x;
    let top = point.y;
    if (left + size.width > viewport.width - margin) left = (flipFrom?.left ?? point.x) - size.width;
    if (top + size.height > viewport.height - margin) top = (flipFrom?.top ?? point.y) - size.height;
    left = Math.max(margin, Math.min(left, viewport.width - margin - size.width));
    top = Math.max(margin, Math.min(top, viewport.height - margin - size.height));
    return {left, top};
}

interface MenuPopupProps {
    entries: MenuEntry[];
    at: MenuPoint;
    // The point the menu flips around when it does not fit (the top or left of its button or parent item).
    flipFrom?: {left: number; top: number};
    label?: string;
    labelledBy?: string;
    // The first item (or the last one) has the focus when the menu opens from the keyboard.
    initialFocus?: 'first' | 'last' | 'none';
    onClose: (reason: 'chosen' | 'escape' | 'outside' | 'tab' | 'parent') => void;
    // A submenu closes back into its parent with ArrowLeft.
    nested?: boolean;
}

function MenuPopup({
    entries,
    at,
    flipFrom,
    label,
    labelledBy,
    initialFocus = 'first',
    onClose,
    nested,
}: MenuPopupProps) {
    const box = useRef<HTMLDivElement>(null);
    const [placement, setPlacement] = useState<{left: number; top: number} | null>(null);
    const [active, setActive] = useState<number>(-1);
    const [open, setOpen] = useState<{index: number; at: MenuPoint; flip: {left: number; top: number}} | null>(null);
    const enabled = entries
        .map((entry, index) => (isItem(entry) && !entry.disabled ? index : -1))
        .filter((i) => i >= 0);

    useLayoutEffect(() => {
        const own = box.current?.getBoundingClientRect();
        setPlacement(
            placeMenu(
                at,
                {width: own?.width ?? 0, height: own?.height ?? 0},
                {width: window.innerWidth, height: window.innerHeight},
                flipFrom,
            ),
        );
    }, [at, flipFrom]);

    useEffect(() => {
        if (initialFocus === 'none') {
            box.current?.focus();
            return;
        }
        setActive(initialFocus === 'last' ? (enabled[enabled.length - 1] ?? -1) : (enabled[0] ?? -1));
        // Only when the menu opens.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    useEffect(() => {
        if (active < 0) return;
        box.current?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.focus();
    }, [active]);

    // A press outside every open menu closes them all; so does the window losing the focus or changing size.
    useEffect(() => {
        if (nested) return;
        const outside = (event: Event) => {
            const target = event.target as Element | null;
            if (target?.closest?.('.ui-menu')) return;
            onClose('outside');
        };
        const away = () => onClose('outside');
        document.addEventListener('mousedown', outside, true);
        window.addEventListener('blur', away);
        window.addEventListener('resize', away);
        return () => {
            document.removeEventListener('mousedown', outside, true);
            window.removeEventListener('blur', away);
            window.removeEventListener('resize', away);
        };
    }, [nested, onClose]);

    const openSubmenu = (index: number) => {
        const element = box.current?.querySelector<HTMLElement>(`[data-index="${index}"]`);
        const rect = element?.getBoundingClientRect();
        setOpen({
            index,
            at: {x: (rect?.right ?? 0) - 2, y: (rect?.top ?? 0) - 4},
            flip: {left: (rect?.left ?? 0) + 2, top: (rect?.bottom ?? 0) + 4},
        });
    };

    const choose = (index: number) => {
        const entry = entries[index];
        if (!isItem(entry) || entry.disabled) return;
        if (entry.submenu) {
            openSubmenu(index);
            return;
        }
        onClose('chosen');
        entry.onSelect?.();
    };

    const move = (from: number, step: 1 | -1) => {
        if (enabled.length === 0) return;
        const at = enabled.indexOf(from);
        const next = at < 0 ? (step > 0 ? 0 : enabled.length - 1) : (at + step + enabled.length) % enabled.length;
        setActive(enabled[next]);
    };

    const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
        // A submenu's keys are its own.
        if (event.target instanceof Element && event.target.closest('.ui-menu') !== box.current) return;
        switch (event.key) {
            case 'ArrowDown':
                move(active, 1);
                break;
            case 'ArrowUp':
                move(active, -1);
                break;
            case 'Home':
                setActive(enabled[0] ?? -1);
                break;
            case 'End':
                setActive(enabled[enabled.length - 1] ?? -1);
                break;
            case 'Enter':
            case ' ':
                if (active >= 0) choose(active);
                break;
            case 'ArrowRight': {
                const entry = entries[active];
                if (entry && isItem(entry) && entry.submenu && !entry.disabled) openSubmenu(active);
                break;
            }
            case 'ArrowLeft':
                if (nested) onClose('parent');
                break;
            case 'Escape':
                onClose(nested ? 'parent' : 'escape');
                break;
            case 'Tab':
                onClose('tab');
                break;
            default: {
                if (event.key.length !== 1 || event.ctrlKey || event.altKey || event.metaKey) return;
                const letter = event.key.toLocaleLowerCase();
                const start = enabled.indexOf(active);
                for (let step = 1; step <= enabled.length; step++) {
                    const index = enabled[(start + step) % enabled.length];
                    const entry = entries[index];
                    if (isItem(entry) && entry.label.toLocaleLowerCase().startsWith(letter)) {
                        setActive(index);
                        break;
                    }
                }
            }
        }
        event.preventDefault();
        event.stopPropagation();
    };

    return (
        <div
            ref={box}
            role="menu"
            aria-label={label}
            aria-labelledby={labelledBy}
            tabIndex={-1}
            className="ui-menu"
            style={
                placement === null
                    ? {visibility: 'hidden', left: 0, top: 0}
                    : {left: placement.left, top: placement.top}
            }
            onKeyDown={onKeyDown}
            onContextMenu={(event) => event.preventDefault()}
        >
            {entries.map((entry, index) => {
                if (entry.kind === 'separator')
                    return <div key={`s${index}`} role="separator" className="ui-menu-separator" />;
                if (entry.kind === 'heading')
                    return (
                        <div key={`h${index}`} role="presentation" className="ui-menu-heading">
                            {entry.label}
                        </div>
                    );
                const Icon = entry.icon;
                const checkable = entry.checked !== undefined;
                return (
                    <div
                        key={entry.id}
                        role={checkable ? 'menuitemcheckbox' : 'menuitem'}
                        aria-checked={checkable ? entry.checked : undefined}
                        aria-disabled={entry.disabled || undefined}
                        aria-haspopup={entry.submenu ? 'menu' : undefined}
                        aria-expanded={entry.submenu ? open?.index === index : undefined}
                        aria-keyshortcuts={entry.shortcut}
                        tabIndex={-1}
                        data-index={index}
                        data-menu-id={entry.id}
                        className={`ui-menu-item${entry.destructive ? ' ui-destructive' : ''}`}
                        onMouseEnter={() => {
                            if (entry.disabled) return;
                            setActive(index);
                            if (entry.submenu) openSubmenu(index);
                            else setOpen(null);
                        }}
                        onClick={() => choose(index)}
                    >
                        <span className="ui-menu-icon" aria-hidden="true">
                            {checkable ? entry.checked && <Check size={16} /> : Icon && <Icon size={16} />}
                        </span>
                        <span className="ui-menu-label">{entry.label}</span>
                        {entry.shortcut && <span className="ui-menu-shortcut">{entry.shortcut}</span>}
                        {entry.submenu && <ChevronRight className="ui-menu-more" aria-hidden="true" size={16} />}
                    </div>
                );
            })}
            {open !== null &&
                (() => {
                    const parent = entries[open.index];
                    if (!isItem(parent) || !parent.submenu) return null;
                    return (
                        <MenuPopup
                            key={open.index}
                            entries={parent.submenu}
                            at={open.at}
                            flipFrom={open.flip}
                            label={parent.label}
                            nested
                            initialFocus="first"
                            onClose={(reason) => {
                                setOpen(null);
                                if (reason === 'parent') {
                                    box.current?.querySelector<HTMLElement>(`[data-index="${open.index}"]`)?.focus();
                                    return;
                                }
                                onClose(reason);
                            }}
                        />
                    );
                })()}
        </div>
    );
}

export interface MenuProps extends Omit<MenuPopupProps, 'nested' | 'onClose'> {
    onClose: () => void;
    // Where the focus goes back after the menu closes (by default, wherever it was when the menu opened).
    returnFocus?: HTMLElement | null;
}

const kFocusable = 'a[href], button:not([disabled]), input:not([disabled]), select, textarea, iframe, [tabindex]';

// Gives the focus back to the first of `candidates` that can hold it: the element itself, or, for one that cannot (a
// list's row, where the list keeps the focus and names its active row), the nearest ancestor that can. One that left
// the page is passed over. Answers whether the focus went somewhere.
export function returnFocusTo(...candidates: Array<HTMLElement | null | undefined>): boolean {
    for (const candidate of candidates) {
        if (!candidate?.isConnected) continue;
        const target = candidate.closest<HTMLElement>(kFocusable);
        if (target === null || target.closest('[inert], [aria-hidden="true"]') !== null) continue;
        target.focus();
        if (document.activeElement === target) return true;
    }
    return false;
}

// An open menu, drawn over the window. The caller decides when it is shown.
export function Menu({onClose, returnFocus, ...popup}: MenuProps) {
    const [before] = useState(() => (document.activeElement as HTMLElement | null) ?? null);
    const close = useCallback(
        (reason: string) => {
            onClose();
            if (reason !== 'outside') returnFocusTo(returnFocus, before);
        },
        [onClose, returnFocus, before],
    );
    return createPortal(<MenuPopup {...popup} onClose={close} />, document.body);
}

export interface MenuButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
    label: string;
    // The items, or a function that gives them when the menu opens.
    items: MenuEntry[] | (() => MenuEntry[]);
    icon?: LucideIcon;
    // A text shown on the button beside (or in place of) the icon.
    text?: ReactNode;
    shortcut?: string;
    flat?: boolean;
}

// A button that opens a menu below it: a click, Enter, Space or ArrowDown opens it on its first item, ArrowUp on its
// last.
export const MenuButton = forwardRef<HTMLButtonElement, MenuButtonProps>(function MenuButton(
    {label, items, icon: Icon, text, shortcut, flat = true, className, ...rest},
    forwarded,
) {
    const own = useRef<HTMLButtonElement | null>(null);
    const [open, setOpen] = useState<{focus: 'first' | 'last'; entries: MenuEntry[]} | null>(null);
    const tooltip = useTooltip(text === undefined ? tooltipText(label, shortcut) : undefined);
    const [at, setAt] = useState<{point: MenuPoint; flip: {left: number; top: number}}>({
        point: {x: 0, y: 0},
        flip: {left: 0, top: 0},
    });
    const show = (focus: 'first' | 'last') => {
        const rect = own.current?.getBoundingClientRect();
        setAt({
            point: {x: rect?.left ?? 0, y: (rect?.bottom ?? 0) + 4},
            flip: {left: rect?.right ?? 0, top: (rect?.top ?? 0) - 4},
        });
        tooltip.handlers.onMouseDown();
        setOpen({focus, entries: typeof items === 'function' ? items() : items});
    };
    const classes = [text === undefined ? 'ui-icon-button' : 'ui-button', 'ui-menu-button', flat ? 'ui-flat' : ''];
    if (className) classes.push(className);
    return (
        <>
            <button
                ref={(element) => {
                    own.current = element;
                    if (typeof forwarded === 'function') forwarded(element);
                    else if (forwarded) forwarded.current = element;
                }}
                type="button"
                aria-label={label}
                aria-haspopup="menu"
                aria-expanded={open !== null}
                aria-keyshortcuts={shortcut}
                className={classes.filter(Boolean).join(' ')}
                {...rest}
                onClick={(event) => {
                    rest.onClick?.(event);
                    if (open === null) show('first');
                    else setOpen(null);
                }}
                onKeyDown={(event) => {
                    rest.onKeyDown?.(event);
                    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
                        event.preventDefault();
                        show(event.key === 'ArrowDown' ? 'first' : 'last');
                    }
                }}
                onMouseEnter={tooltip.handlers.onMouseEnter}
                onMouseLeave={tooltip.handlers.onMouseLeave}
                onFocus={tooltip.handlers.onFocus}
                onBlur={tooltip.handlers.onBlur}
            >
                {Icon && <Icon aria-hidden="true" focusable="false" size={16} />}
                {text}
            </button>
            {open === null && tooltip.element}
            {open !== null && (
                <Menu
                    entries={open.entries}
                    at={at.point}
                    flipFrom={at.flip}
                    label={label}
                    initialFocus={open.focus}
                    returnFocus={own.current}
                    onClose={() => setOpen(null)}
                />
            )}
        </>
    );
});

// A context menu for whatever the user right-clicks (or presses the Menu key or Shift+F10 on):
//     const menu = useContextMenu();
//     <div onContextMenu={(event) => menu.open(event, entries)} onKeyDown={menu.keyHandler(() => entries)}>
//     {menu.element}
export function useContextMenu() {
    const [state, setState] = useState<{entries: MenuEntry[]; at: MenuPoint; returnFocus: HTMLElement | null} | null>(
        null,
    );
    const close = useCallback(() => setState(null), []);

    // At the pointer for a click; below the element for the keyboard (the event has no pointer position then).
    const open = useCallback((event: ReactMouseEvent<Element> | MouseEvent, entries: MenuEntry[]) => {
        event.preventDefault();
        if (entries.length === 0) return;
        const target = event.currentTarget as HTMLElement | null;
        const fromKeyboard = event.clientX === 0 && event.clientY === 0;
        if (fromKeyboard && target?.getBoundingClientRect) {
            const rect = target.getBoundingClientRect();
            setState({entries, at: {x: rect.left + 12, y: rect.top + rect.height / 2}, returnFocus: target});
            return;
        }
        setState({
            entries,
            at: {x: event.clientX, y: event.clientY},
            returnFocus: (document.activeElement as HTMLElement | null) ?? null,
        });
    }, []);

    const openAt = useCallback((element: HTMLElement, entries: MenuEntry[]) => {
        if (entries.length === 0) return;
        const rect = element.getBoundingClientRect();
        setState({entries, at: {x: rect.left + 12, y: rect.top + rect.height / 2}, returnFocus: element});
    }, []);

    // Shift+F10 and the Menu key, for views that take the keyboard themselves.
    const keyHandler = useCallback(
        (entries: () => MenuEntry[]) => (event: ReactKeyboardEvent<HTMLElement>) => {
            if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
                event.preventDefault();
                openAt(event.target as HTMLElement, entries());
            }
        },
        [openAt],
    );

    const element: ReactNode =
        state === null ? null : (
            <Menu
                entries={state.entries}
                at={state.at}
                returnFocus={state.returnFocus}
                initialFocus="first"
                onClose={close}
            />
        );
    return {open, openAt, keyHandler, close, element, isOpen: state !== null};
}
