// What a view shows when it has nothing to show: a large quiet icon, what is missing, and the one next step.
import type {ReactNode} from 'react';
import type {LucideIcon} from 'lucide-react';

export interface EmptyStateProps {
    icon?: LucideIcon;
    title: ReactNode;
    description?: ReactNode;
    // The next step, usually one suggested Button.
    action?: ReactNode;
    className?: string;
    compact?: boolean;
}

export function EmptyState({icon: Icon, title, description, action, className, compact}: EmptyStateProps) {
    return (
        <div className={`ui-empty-state${compact ? ' ui-compact' : ''}${className ? ` ${className}` : ''}`}>
            {Icon && <Icon className="ui-empty-icon" aria-hidden="true" size={compact ? 40 : 64} strokeWidth={1.5} />}
            <p className="ui-empty-title">{title}</p>
            {description !== undefined && <p className="ui-empty-description">{description}</p>}
            {action !== undefined && <div className="ui-empty-action">{action}</div>}
        </div>
    );
}
