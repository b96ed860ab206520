// A small modal dialog that asks one thing: a title, a few lines, and its buttons at the bottom. A destructive
// button is red, stands apart at the start of an editor's row, and is never the default: Enter only takes the
// suggested button, and the focus starts on the safe choice. Escape and the Cancel button close it; the focus stays
// inside while it is open and goes back after.
// A dialog holding a form (an editor) lays its fields out one under the other and scrolls them between its title and
// its buttons; it is a dialog, not an alert, even when one of its buttons deletes.
// Answers side by side that do not all fit with their whole labels stand one under the other, each the dialog's
// width, the last answer on top and Cancel at the bottom.
import {useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode} from 'react';
import {createPortal} from 'react-dom';
import {Button} from './Button';

export interface DialogAction {
    label: string;
    kind?: 'normal' | 'suggested' | 'destructive';
    onClick: () => void;
    disabled?: boolean;
    className?: string;
}

export interface DialogProps {
    title: ReactNode;
    children?: ReactNode;
    // Called by Escape and by the cancel button.
    onCancel: () => void;
    cancelLabel: string;
    // A class of the cancel button beside its own, for a caller's tests and styles.
    cancelClassName?: string;
    actions: DialogAction[];
    className?: string;
    // A wider dialog for a form.
    wide?: boolean;
    // The body is a form of fields, scrolling between the title and the buttons.
    form?: boolean;
}

const isDestructive = (action: DialogAction) => action.kind === 'destructive';

const kFocusable =
    'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

export function Dialog({
    title,
    children,
    onCancel,
    cancelLabel,
    cancelClassName,
    actions,
    className,
    wide,
    form,
}: DialogProps) {
    const id = useId();
    const box = useRef<HTMLDivElement>(null);
    const cancel = useRef<HTMLButtonElement>(null);
    const row = useRef<HTMLDivElement>(null);
    const [stacked, setStacked] = useState(false);
    const [before] = useState(() => (document.activeElement as HTMLElement | null) ?? null);
    const destructive = actions.some((action) => action.kind === 'destructive');
    const suggested = actions.find((action) => action.kind === 'suggested' && !action.disabled);

    useEffect(() => {
        // A field in the body that asks for the focus (autoFocus, data-autofocus) has it; otherwise the cancel button when the dialog can
        // destroy something, else the suggested button.
        if (box.current?.contains(document.activeElement)) return () => before?.focus?.();
        const field = box.current?.querySelector<HTMLElement>('[data-autofocus]');
        if (field) field.focus();
        else if (destructive || suggested === undefined) cancel.current?.focus();
        else box.current?.querySelector<HTMLElement>('.ui-suggested')?.focus();
        return () => before?.focus?.();
        // Only when the dialog opens and closes.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    // In an editor a destructive action stands apart at the start of the row, away from Cancel and Save that keep
    // the work; a question keeps all its answers side by side.
    const apart = form ? actions.filter(isDestructive) : [];
    const together = actions.filter((action) => !apart.includes(action));
    const labels = actions.map((action) => action.label).join('\n');

    // Whether the answers overflow their row side by side, measured side by side within the same frame whenever the
    // dialog's width or the labels change.
    useLayoutEffect(() => {
        const element = row.current;
        if (element === null || apart.length > 0) return;
        const measure = () => {
            const was = element.classList.contains('ui-stacked');
            element.classList.remove('ui-stacked');
            const overflows = element.scrollWidth > element.clientWidth + 1;
            if (was) element.classList.add('ui-stacked');
            setStacked(overflows);
        };
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const observer = new ResizeObserver(measure);
        if (box.current !== null) observer.observe(box.current);
        return () => observer.disconnect();
    }, [labels, apart.length]);
    const button = (action: DialogAction) => (
        <Button
            key={action.label}
            kind={action.kind ?? 'normal'}
            className={action.className}
            disabled={action.disabled}
            onClick={action.onClick}
        >
            {action.label}
        </Button>
    );

    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
        if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            onCancel();
            return;
        }
        // A control that took Enter for itself (a completion taking its suggestion) keeps it.
        if (event.key === 'Enter' && suggested !== undefined && !event.defaultPrevented) {
            const target = event.target as HTMLElement;
            if (target instanceof HTMLButtonElement || target instanceof HTMLTextAreaElement) return;
            event.preventDefault();
            suggested.onClick();
            return;
        }
        if (event.key !== 'Tab' || box.current === null) return;
        const items = [...box.current.querySelectorAll<HTMLElement>(kFocusable)];
        if (items.length === 0) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (event.shiftKey && document.activeElement === first) {
            event.preventDefault();
            last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
            event.preventDefault();
            first.focus();
        }
    };

    return createPortal(
        <div className="ui-dialog-backdrop">
            <div
                ref={box}
                role={destructive && !form ? 'alertdialog' : 'dialog'}
                aria-modal="true"
                aria-labelledby={`${id}-title`}
                aria-describedby={children !== undefined ? `${id}-body` : undefined}
                className={`ui-dialog${wide ? ' ui-wide' : ''}${form ? ' ui-form' : ''}${className ? ` ${className}` : ''}`}
                onKeyDown={onKeyDown}
            >
                <h2 id={`${id}-title`} className="ui-dialog-title">
                    {title}
                </h2>
                {children !== undefined && (
                    <div id={`${id}-body`} className="ui-dialog-body">
                        {children}
                    </div>
                )}
                <div
                    ref={row}
                    className={`ui-dialog-actions${apart.length > 0 ? ' ui-apart' : stacked ? ' ui-stacked' : ''}`}
                >
                    {apart.length > 0 && <div className="ui-dialog-actions-start">{apart.map(button)}</div>}
                    <Button
                        ref={cancel}
                        className={`ui-dialog-cancel${cancelClassName ? ` ${cancelClassName}` : ''}`}
                        onClick={onCancel}
                    >
                        {cancelLabel}
                    </Button>
                    {together.map(button)}
                </div>
            </div>
        </div>,
        document.body,
    );
}
