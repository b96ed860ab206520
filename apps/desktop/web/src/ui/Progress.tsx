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
    // Of `max`, the part that failed, shown after the done part in the failure's colour; it counts as reached.
    failed?: number;
    max?: number;
    label: string;
    className?: string;
}

export function ProgressBar({value, failed = 0, max = 1, label, className}: ProgressBarProps) {
    const known = value !== undefined && max > 0;
    const share = (part: number) => Math.max(0, Math.min(1, part / max));
    const done = known ? share(value) : 0;
    const lost = known ? Math.min(1 - done, share(failed)) : 0;
    const reached = known ? value + failed : 0;
    return (
        <div
            className={`ui-progress${known ? '' : ' ui-indeterminate'}${lost > 0 ? ' ui-progress-has-failed' : ''}${
                className ? ` ${className}` : ''
            }`}
            role="progressbar"
            aria-label={label}
            aria-valuemin={known ? 0 : undefined}
            aria-valuemax={known ? max : undefined}
            aria-valuenow={known ? Math.min(max, Math.max(0, reached)) : undefined}
        >
            <div className="ui-progress-fill" style={known ? {width: `${done * 100}%`} : undefined} />
            {lost > 0 && (
                <div className="ui-progress-failed" style={{left: `${done * 100}%`, width: `${lost * 100}%`}} />
            )}
        </div>
    );
}
