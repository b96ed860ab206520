// A text button in one of the window's kinds: the suggested action in the accent colour, a destructive one in red,
// a flat one without a background until hovered.
import {forwardRef, type ButtonHTMLAttributes} from 'react';
import type {LucideIcon} from 'lucide-react';

export type ButtonKind = 'normal' | 'suggested' | 'destructive' | 'flat';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
    kind?: ButtonKind;
    icon?: LucideIcon;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
    {kind = 'normal', icon: Icon, className, children, type = 'button', ...rest},
    ref,
) {
    const classes = ['ui-button', kind !== 'normal' ? `ui-${kind}` : '', className ?? ''].filter(Boolean).join(' ');
    return (
        <button ref={ref} type={type} className={classes} {...rest}>
            {Icon && <Icon aria-hidden="true" focusable="false" size={16} />}
            {children}
        </button>
    );
});
