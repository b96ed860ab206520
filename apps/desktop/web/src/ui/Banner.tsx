// A one-line notice across the top of a view: an icon, the text (cut with an ellipsis, whole in its tooltip), and at
// most a couple of buttons at the right. It never pushes the view down by more than its one line.
import type {ReactNode} from 'react';
import {CircleAlert, Info, TriangleAlert, X, type LucideIcon} from 'lucide-react';
import {IconButton} from './IconButton';

export type BannerTone = 'info' | 'warning' | 'error';

const kToneIcons: Record<BannerTone, LucideIcon> = {info: Info, warning: TriangleAlert, error: CircleAlert};

export interface BannerProps {
    tone?: BannerTone;
    icon?: LucideIcon;
    children: ReactNode;
    // The whole text, for the tooltip, when the children are more than plain text.
    title?: string;
    actions?: ReactNode;
    onDismiss?: () => void;
    dismissLabel?: string;
    className?: string;
}

export function Banner({
    tone = 'info',
    icon,
    children,
    title,
    actions,
    onDismiss,
    dismissLabel,
    className,
}: BannerProps) {
    const Icon = icon ?? kToneIcons[tone];
    return (
        <div
            className={`ui-banner ui-${tone}${className ? ` ${className}` : ''}`}
            role={tone === 'error' ? 'alert' : 'status'}
        >
            <Icon className="ui-banner-icon" aria-hidden="true" size={16} />
            <span className="ui-banner-text" title={title ?? (typeof children === 'string' ? children : undefined)}>
                {children}
            </span>
            {actions !== undefined && <span className="ui-banner-actions">{actions}</span>}
            {onDismiss !== undefined && (
                <IconButton
                    icon={X}
                    label={dismissLabel ?? ''}
                    size="small"
                    onClick={onDismiss}
                    className="ui-banner-dismiss"
                />
            )}
        </div>
    );
}
