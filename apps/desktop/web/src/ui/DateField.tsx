// Date and time fields that show and take the user's regional format (the caller's `show` and `read`), where a
// native date or time input would follow the web view's own locale. The value stays the one inputs hold
// ("YYYY-MM-DD", "HH:MM", '' for none); while the text typed reads as no value, the field is marked invalid and
// the caller receives the text itself, so that its own check refuses it rather than keeping an older value.
// A date field offers the native calendar from a button beside it.
import {useLayoutEffect, useRef, useState} from 'react';
import {CalendarDays} from 'lucide-react';
import {IconButton} from './IconButton';

export interface RegionalFieldProps {
    value: string;
    onChange: (value: string) => void;
    // The value as the user reads it, and what the user typed as a value (null when it names none).
    show: (value: string) => string;
    read: (text: string) => string | null;
    name?: string;
    id?: string;
    placeholder?: string;
    readOnly?: boolean;
    disabled?: boolean;
    className?: string;
    'aria-label'?: string;
    'aria-describedby'?: string;
    'aria-invalid'?: boolean;
}

function RegionalEntry({value, onChange, show, read, className, ...field}: RegionalFieldProps) {
    const [text, setText] = useState(() => show(value));
    const input = useRef<HTMLInputElement>(null);
    // A value set from outside (the picker, a form reset, an end moved along with its start) replaces the text, and
    // so does another regional format while the user is not typing; the value reported for the text typed leaves it
    // as typed. The text is replaced before the change is drawn and before any further input is handled: replaced a
    // frame later, typing what the old text said would not count as a change, and the moved value would be kept
    // over the one the user typed.
    const reported = useRef(value);
    const shown = show(value);
    useLayoutEffect(() => {
        if (value !== reported.current || document.activeElement !== input.current) {
            reported.current = value;
            setText(shown);
        }
    }, [value, shown]);
    const parsed = text.trim() === '' ? '' : read(text);
    return (
        <input
            {...field}
            ref={input}
            className={`ui-regional-entry${className ? ` ${className}` : ''}`}
            value={text}
            inputMode="text"
            autoComplete="off"
            spellCheck={false}
            aria-invalid={parsed === null || field['aria-invalid'] || undefined}
            onChange={(event) => {
                const typed = event.target.value;
                const next = typed.trim() === '' ? '' : read(typed);
                setText(typed);
                reported.current = next ?? typed;
                onChange(next ?? typed);
            }}
            onBlur={() => {
                if (parsed !== null && parsed !== '') setText(show(parsed));
            }}
        />
    );
}

export function TimeField(props: RegionalFieldProps) {
    return <RegionalEntry {...props} className={`ui-time-field${props.className ? ` ${props.className}` : ''}`} />;
}

export function DateField({pickerLabel, ...props}: RegionalFieldProps & {pickerLabel: string}) {
    const picker = useRef<HTMLInputElement>(null);
    const open = () => {
        const input = picker.current as (HTMLInputElement & {showPicker?: () => void}) | null;
        if (input === null) return;
        try {
            if (typeof input.showPicker === 'function') {
                input.showPicker();
                return;
            }
        } catch {
            // Fall through to the input's own click.
        }
        input.focus();
        input.click();
    };
    const valid = /^\d{4}-\d{2}-\d{2}$/.test(props.value);
    return (
        <span className="ui-date-field">
            <RegionalEntry {...props} />
            {!props.readOnly && !props.disabled && (
                <>
                    <IconButton icon={CalendarDays} label={pickerLabel} onClick={open} />
                    <input
                        ref={picker}
                        type="date"
                        className="ui-date-picker"
                        tabIndex={-1}
                        aria-hidden="true"
                        value={valid ? props.value : ''}
                        onChange={(event) => {
                            if (event.target.value !== '') props.onChange(event.target.value);
                        }}
                    />
                </>
            )}
        </span>
    );
}
