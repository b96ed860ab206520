// A labelled field: the label above the control, a short description below it, and the error in red in place of
// the description. The control (the one child) is given its id and its descriptions.
import {cloneElement, isValidElement, useId, type ReactElement, type ReactNode} from 'react';

interface Describable {
    id?: string;
    'aria-describedby'?: string;
    'aria-invalid'?: boolean;
}

export interface FormFieldProps {
    label: ReactNode;
    description?: ReactNode;
    error?: ReactNode;
    className?: string;
    children: ReactElement<Describable>;
}

// The control with the id and descriptions a field or a boxed row gives it, keeping an id it already has.
export function describeControl(
    control: ReactElement<Describable>,
    id: string,
    describedBy: Array<string | null>,
    invalid: boolean,
): {control: ReactElement<Describable>; id: string} {
    if (!isValidElement(control)) return {control, id};
    const own = control.props.id ?? id;
    const described = [control.props['aria-describedby'], ...describedBy].filter(Boolean).join(' ');
    return {
        id: own,
        control: cloneElement(control, {
            id: own,
            'aria-describedby': described === '' ? undefined : described,
            'aria-invalid': invalid || control.props['aria-invalid'] || undefined,
        }),
    };
}

export function FormField({label, description, error, className, children}: FormFieldProps) {
    const base = useId();
    const hasError = error !== undefined && error !== null && error !== false;
    const {control, id} = describeControl(
        children,
        `${base}-control`,
        [description !== undefined && !hasError ? `${base}-description` : null, hasError ? `${base}-error` : null],
        hasError,
    );
    return (
        <div className={`ui-field${className ? ` ${className}` : ''}`}>
            <label className="ui-field-label" htmlFor={id}>
                {label}
            </label>
            {control}
            {hasError ? (
                <p id={`${base}-error`} className="ui-field-error" role="alert">
                    {error}
                </p>
            ) : (
                description !== undefined && (
                    <p id={`${base}-description`} className="ui-field-description">
                        {description}
                    </p>
                )
            )}
        </div>
    );
}
