// The bar at the top of a window or pane: actions at the start, a title in the middle, more actions at the end.
// A Toolbar groups icon buttons; the arrow keys move between them as in the desktop's toolbars.
import type {HTMLAttributes, KeyboardEvent, ReactNode} from 'react';

export interface HeaderBarProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
    start?: ReactNode;
    title?: ReactNode;
    end?: ReactNode;
}

export function HeaderBar({start, title, end, className, children, ...rest}: HeaderBarProps) {
    return (
        <header className={`ui-headerbar${className ? ` ${className}` : ''}`} {...rest}>
            <div className="ui-headerbar-start">{start}</div>
            <div className="ui-headerbar-title">{title}</div>
            <div className="ui-headerbar-end">{end}</div>
            {children}
        </header>
    );
}

function focusables(group: HTMLElement): HTMLElement[] {
    return [...group.querySelectorAll<HTMLElement>('button, [role="button"], select, input, a[href]')].filter(
        (element) => !element.hasAttribute('disabled') && element.closest('[role="toolbar"]') === group,
    );
}

// Left and right arrows move the focus along a toolbar; Home and End go to its ends.
export function toolbarKeys(event: KeyboardEvent<HTMLElement>): void {
    if (!['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(event.key)) return;
    const target = event.target as HTMLElement;
    if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement) return;
    const items = focusables(event.currentTarget);
    const at = items.indexOf(target);
    if (at < 0) return;
    const next =
        event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? items.length - 1
              : (at + (event.key === 'ArrowRight' ? 1 : -1) + items.length) % items.length;
    event.preventDefault();
    items[next].focus();
}

export interface ToolbarProps extends HTMLAttributes<HTMLDivElement> {
    label: string;
}

export function Toolbar({label, className, children, onKeyDown, ...rest}: ToolbarProps) {
    return (
        <div
            role="toolbar"
            aria-label={label}
            className={`ui-toolbar${className ? ` ${className}` : ''}`}
            onKeyDown={(event) => {
                onKeyDown?.(event);
                if (!event.defaultPrevented) toolbarKeys(event);
            }}
            {...rest}
        >
            {children}
        </div>
    );
}

// A thin line between groups of a toolbar.
export function ToolbarSeparator() {
    return <span className="ui-toolbar-separator" role="separator" aria-orientation="vertical" />;
}
