// An on/off choice drawn as the desktop's switch: a check box underneath, so forms and assistive technology treat
// it as one (role "switch").
import {forwardRef, type InputHTMLAttributes} from 'react';

export type SwitchProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'role'>;

export const Switch = forwardRef<HTMLInputElement, SwitchProps>(function Switch({className, ...rest}, ref) {
    return (
        <input
            ref={ref}
            type="checkbox"
            role="switch"
            className={`ui-switch${className ? ` ${className}` : ''}`}
            {...rest}
        />
    );
});
