// Preferences as the desktop shows them: groups under a plain heading, each a rounded box of rows with the label
// and a short description at the left and the control at the right.
import {useId, type HTMLAttributes, type ReactElement, type ReactNode} from 'react';
import {describeControl} from './FormField';

export interface BoxedListProps extends Omit<HTMLAttributes<HTMLElement>, 'title'> {
    title?: ReactNode;
    description?: ReactNode;
    // Controls at the right of the heading (an Add button).
    actions?: ReactNode;
}

export function BoxedList({title, description, actions, className, children, ...rest}: BoxedListProps) {
    const id = useId();
    return (
        <section
            className={`ui-boxed-section${className ? ` ${className}` : ''}`}
            aria-labelledby={title !== undefined ? `${id}-title` : undefined}
            {...rest}
        >
            {(title !== undefined || description !== undefined || actions !== undefined) && (
                <div className="ui-boxed-heading">
                    <div>
                        {title !== undefined && (
                            <h3 id={`${id}-title`} className="ui-boxed-title">
                                {title}
                            </h3>
                        )}
                        {description !== undefined && <p className="ui-boxed-description">{description}</p>}
                    </div>
                    {actions !== undefined && <div className="ui-boxed-actions">{actions}</div>}
                </div>
            )}
            <div className="ui-boxed-list">{children}</div>
        </section>
    );
}

export interface BoxedRowProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
    label: ReactNode;
    description?: ReactNode;
    // The control at the right; it is labelled by the row's label. Absent for a row that only shows something.
    control?: ReactElement;
    // A check box at the start of the row in place of a control at the right, as a choice to tick; the row's label
    // labels it, so that a click on the label ticks it too.
    check?: ReactElement;
    // Shown at the right when there is no single control to label (several buttons, a value).
    end?: ReactNode;
    error?: ReactNode;
}

export function BoxedRow({
    label,
    description,
    control: endControl,
    check,
    end,
    error,
    className,
    children,
    ...rest
}: BoxedRowProps) {
    const base = useId();
    const hasError = error !== undefined && error !== null && error !== false;
    const control = check ?? endControl;
    const described = describeControl(
        control ?? <span />,
        `${base}-control`,
        [description !== undefined ? `${base}-description` : null, hasError ? `${base}-error` : null],
        hasError,
    );
    return (
        <div className={`ui-boxed-row${check ? ' ui-check-row' : ''}${className ? ` ${className}` : ''}`} {...rest}>
            {check !== undefined && <div className="ui-boxed-row-check">{described.control}</div>}
            <div className="ui-boxed-row-text">
                {control !== undefined ? (
                    <label className="ui-boxed-row-label" htmlFor={described.id}>
                        {label}
                    </label>
                ) : (
                    <span className="ui-boxed-row-label">{label}</span>
                )}
                {description !== undefined && (
                    <span id={`${base}-description`} className="ui-boxed-row-description">
                        {description}
                    </span>
                )}
                {hasError && (
                    <span id={`${base}-error`} className="ui-boxed-row-error" role="alert">
                        {error}
                    </span>
                )}
            </div>
            {(endControl !== undefined || end !== undefined) && check === undefined && (
                <div className="ui-boxed-row-control">
                    {end}
                    {endControl !== undefined && described.control}
                </div>
            )}
            {children}
        </div>
    );
}
