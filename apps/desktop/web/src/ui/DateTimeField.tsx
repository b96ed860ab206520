// One wall-clock moment as a regional date field and a time field side by side, valued as a datetime-local text
// ("YYYY-MM-DDTHH:MM", '' for none). The caller receives a moment once both fields read, '' once both are empty,
// and null while what is typed names no moment (one field empty or unreadable): the caller keeps its value then
// and refuses to act on the form, and the fields keep what the user typed.
import {useLayoutEffect, useRef, useState} from 'react';
import {DateField, TimeField, type RegionalFieldProps} from './DateField';

type Format = Pick<RegionalFieldProps, 'show' | 'read'>;

export interface DateTimeFieldProps {
    value: string;
    onChange: (value: string | null) => void;
    dateFormat: Format;
    timeFormat: Format;
    // The date part is named "<name>-date" and the time part "<name>-time".
    name?: string;
    // The id and descriptions a field gives its control go to the date part; the time part has its own label.
    id?: string;
    timeLabel: string;
    pickerLabel: string;
    readOnly?: boolean;
    disabled?: boolean;
    'aria-describedby'?: string;
    'aria-invalid'?: boolean;
}

const kMoment = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})$/;

function partsOf(value: string): {date: string; time: string} {
    const match = kMoment.exec(value);
    return match === null ? {date: '', time: ''} : {date: match[1], time: match[2]};
}

// The moment two parts name, '' for none, null for neither.
function momentOf(date: string, time: string): string | null {
    if (date === '' && time === '') return '';
    return /^\d{4}-\d{2}-\d{2}$/.test(date) && /^\d{2}:\d{2}$/.test(time) ? `${date}T${time}` : null;
}

export function DateTimeField({
    value,
    onChange,
    dateFormat,
    timeFormat,
    name,
    id,
    timeLabel,
    pickerLabel,
    readOnly,
    disabled,
    ...described
}: DateTimeFieldProps) {
    const [parts, setParts] = useState(() => partsOf(value));
    // A value set from outside replaces both parts; the one reported for the parts typed leaves them as they are.
    // Replaced before the change is drawn: a frame later, a part typed in between would join the other part from
    // before and report the moment that was replaced.
    const reported = useRef(value);
    useLayoutEffect(() => {
        if (value !== reported.current) {
            reported.current = value;
            setParts(partsOf(value));
        }
    }, [value]);
    const change = (next: {date: string; time: string}) => {
        setParts(next);
        const moment = momentOf(next.date, next.time);
        if (moment !== null) reported.current = moment;
        onChange(moment);
    };
    const shared = {readOnly, disabled, 'aria-describedby': described['aria-describedby']};
    return (
        <span className="ui-date-time-field">
            <DateField
                {...shared}
                {...dateFormat}
                id={id}
                name={name === undefined ? undefined : `${name}-date`}
                pickerLabel={pickerLabel}
                aria-invalid={described['aria-invalid']}
                value={parts.date}
                onChange={(date) => change({...parts, date})}
            />
            <TimeField
                {...shared}
                {...timeFormat}
                name={name === undefined ? undefined : `${name}-time`}
                aria-label={timeLabel}
                aria-invalid={described['aria-invalid']}
                value={parts.time}
                onChange={(time) => change({...parts, time})}
            />
        </span>
    );
}
