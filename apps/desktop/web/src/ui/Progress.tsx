// Work under way: a spinner where the end is not known, a bar where it is.
import {LoaderCircle} from 'lucide-react';

export function Spinner({label, size = 16, className}: {label?: string; size?: number; className?: string}) {
    return (
        <span className={`ui-spinner${className ? ` ${className}` : ''}`} role={label ? 'status' : undefined}>
            <LoaderCircle aria-hidden="true" size={size} />
            {label && <span className="visually-hidden">{label}</span>}
        </span>
    );
}

export interface ProgressBarProps {
    // Done of `max`; absent while the amount is not known yet.
    value?: number;
    max?: number;
    label: string;
    className?: string;
}

export function ProgressBar({value, max = 1, label, className}: ProgressBarProps) {
    const known = value !== undefined && max > 0;
    const share = known ? Math.max(0, Math.min(1, value / max)) : 0;
    return (
        <div
            className={`ui-progress${known ? '' : ' ui-indeterminate'}${className ? ` ${className}` : ''}`}
            role="progressbar"
            aria-label={label}
            aria-valuemin={known ? 0 : undefined}
            aria-valuemax={known ? max : undefined}
            aria-valuenow={known ? Math.min(max, Math.max(0, value)) : undefined}
        >
            <div className="ui-progress-fill" style={known ? {width: `${share * 100}%`} : undefined} />
        </div>
    );
}
