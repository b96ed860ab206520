// A small count or word beside a name: unread messages, a state. `label` is what a screen reader says in place of
// the bare number.
import type {ReactNode} from 'react';

export interface BadgeProps {
    children: ReactNode;
    tone?: 'neutral' | 'accent' | 'error';
    label?: string;
    className?: string;
}

export function Badge({children, tone = 'neutral', label, className}: BadgeProps) {
    return (
        <span
            className={`ui-badge ui-${tone}${className ? ` ${className}` : ''}`}
            aria-label={label}
            role={label ? 'img' : undefined}
        >
            {children}
        </span>
    );
}
