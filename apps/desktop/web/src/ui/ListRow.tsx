// One row of a list: something at the start (an icon, an avatar), a title with a line below it, and something at
// the end (a date, a count, a control). The row is an option of a listbox unless the caller says otherwise.
import {forwardRef, type HTMLAttributes, type ReactNode} from 'react';

export interface ListRowProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
    title: ReactNode;
    subtitle?: ReactNode;
    start?: ReactNode;
    end?: ReactNode;
    selected?: boolean;
    // Drawn in bold, as an unread message or a new item is.
    strong?: boolean;
}

export const ListRow = forwardRef<HTMLDivElement, ListRowProps>(function ListRow(
    {title, subtitle, start, end, selected, strong, className, role = 'option', ...rest},
    ref,
) {
    const classes = ['ui-list-row', strong ? 'ui-strong' : '', className ?? ''].filter(Boolean).join(' ');
    return (
        <div
            ref={ref}
            role={role}
            aria-selected={role === 'option' ? (selected ?? false) : undefined}
            data-selected={selected || undefined}
            className={classes}
            {...rest}
        >
            {start !== undefined && <div className="ui-list-row-start">{start}</div>}
            <div className="ui-list-row-text">
                <div className="ui-list-row-title">{title}</div>
                {subtitle !== undefined && <div className="ui-list-row-subtitle">{subtitle}</div>}
            </div>
            {end !== undefined && <div className="ui-list-row-end">{end}</div>}
        </div>
    );
});
