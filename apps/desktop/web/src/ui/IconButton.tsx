// A button that shows only an icon: its label is the accessible name and the tooltip, with the shortcut beside it.
import {forwardRef, type ButtonHTMLAttributes} from 'react';
import type {LucideIcon} from 'lucide-react';
import {tooltipText, useTooltip} from './Tooltip';

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
    icon: LucideIcon;
    label: string;
    // As the user types it, for example "Ctrl+R"; shown in the tooltip and given to assistive technology.
    shortcut?: string;
    // A toggle: pressed or not (aria-pressed).
    pressed?: boolean;
    destructive?: boolean;
    flat?: boolean;
    size?: 'normal' | 'small';
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
    {icon: Icon, label, shortcut, pressed, destructive, flat = true, size = 'normal', className, ...rest},
    ref,
) {
    const tooltip = useTooltip(tooltipText(label, shortcut));
    const classes = ['ui-icon-button', flat ? 'ui-flat' : '', destructive ? 'ui-destructive-icon' : '', `ui-${size}`];
    if (className) classes.push(className);
    return (
        <>
            <button
                ref={ref}
                type="button"
                aria-label={label}
                aria-keyshortcuts={shortcut}
                aria-pressed={pressed}
                className={classes.filter(Boolean).join(' ')}
                {...rest}
                onMouseEnter={(event) => {
                    tooltip.handlers.onMouseEnter(event);
                    rest.onMouseEnter?.(event);
                }}
                onMouseLeave={(event) => {
                    tooltip.handlers.onMouseLeave();
                    rest.onMouseLeave?.(event);
                }}
                onFocus={(event) => {
                    tooltip.handlers.onFocus(event);
                    rest.onFocus?.(event);
                }}
                onBlur={(event) => {
                    tooltip.handlers.onBlur();
                    rest.onBlur?.(event);
                }}
                onMouseDown={(event) => {
                    tooltip.handlers.onMouseDown();
                    rest.onMouseDown?.(event);
                }}
                onKeyDown={(event) => {
                    tooltip.handlers.onKeyDown(event);
                    rest.onKeyDown?.(event);
                }}
            >
                <Icon aria-hidden="true" focusable="false" size={size === 'small' ? 14 : 16} strokeWidth={2} />
            </button>
            {tooltip.element}
        </>
    );
});
