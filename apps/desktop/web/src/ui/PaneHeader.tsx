// The heading of a pane (a list, the reader, a settings page) with its actions at the right.
import type {HTMLAttributes, ReactNode} from 'react';

export interface PaneHeaderProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
    title: ReactNode;
    subtitle?: ReactNode;
    actions?: ReactNode;
    level?: 1 | 2 | 3;
}

export function PaneHeader({title, subtitle, actions, level = 2, className, children, ...rest}: PaneHeaderProps) {
    const Heading = `h${level}` as 'h1' | 'h2' | 'h3';
    return (
        <header className={`ui-pane-header${className ? ` ${className}` : ''}`} {...rest}>
            <div className="ui-pane-header-text">
                <Heading className="ui-pane-title">{title}</Heading>
                {subtitle !== undefined && <p className="ui-pane-subtitle">{subtitle}</p>}
            </div>
            {actions !== undefined && <div className="ui-pane-actions">{actions}</div>}
            {children}
        </header>
    );
}
