// A recipient field (the composer's, an appointment's attendees) that suggests addresses while the user types: from the address books and, for
// an account with a server directory, from the directory. Arrow keys choose, Enter or Tab takes, Escape closes;
// Enter with none shown adds the address typed.
import {useEffect, useId, useRef, useState, type KeyboardEvent} from 'react';
import {useBridge} from './bridgeContext';
import {parseAddressList} from './draft';
import {t} from './i18n';
import {entryAt, findSuggestions, kCompletionMinimum, takeSuggestion, type Suggestion} from './completion';
import './completion.css';

// How long typing pauses before the suggestions are asked for.
const kCompletionDelayMs = 200;

export interface AddressFieldProps {
    className: string;
    // The field's id, for the label of the form around it.
    id?: string;
    value: string;
    onChange: (value: string) => void;
    // The account whose directory is searched too, or null.
    directoryAccount: string | null;
    enabled: boolean;
}

export function AddressField({className, id: fieldId, value, onChange, directoryAccount, enabled}: AddressFieldProps) {
    const bridge = useBridge();
    const id = useId();
    const field = useRef<HTMLInputElement>(null);
    const [typed, setTyped] = useState<{text: string; caret: number} | null>(null);
    const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
    const [active, setActive] = useState(0);
    const asked = useRef(0);

    useEffect(() => {
        if (!enabled || typed === null) return;
        const entry = entryAt(typed.text, typed.caret);
        // A finished entry ("Name <address>") asks for nothing.
        if (entry.text.length < kCompletionMinimum || /<[^<>]*@[^<>]*>$/.test(entry.text)) {
            setSuggestions([]);
            return;
        }
        const mine = ++asked.current;
        const timer = window.setTimeout(() => {
            void findSuggestions(bridge, entry.text, directoryAccount).then((found) => {
                if (mine !== asked.current) return;
                setSuggestions(found);
                setActive(0);
            });
        }, kCompletionDelayMs);
        return () => window.clearTimeout(timer);
    }, [bridge, directoryAccount, enabled, typed]);

    const close = () => {
        asked.current++;
        setSuggestions([]);
        setTyped(null);
    };
    const take = (suggestion: Suggestion) => {
        const caret = field.current?.selectionStart ?? value.length;
        const taken = takeSuggestion(value, entryAt(value, caret), suggestion.address);
        onChange(taken.text);
        close();
        window.requestAnimationFrame(() => field.current?.setSelectionRange(taken.caret, taken.caret));
    };
    const open = suggestions.length > 0;
    // Enter with no suggestion open adds the address typed, as taking a suggestion would; a dialog around the
    // field presses its default button only when there is no entry left to add.
    const addTyped = (event: KeyboardEvent<HTMLInputElement>) => {
        const caret = field.current?.selectionStart ?? value.length;
        const entry = entryAt(value, caret);
        if (entry.text === '') return;
        event.preventDefault();
        const parsed = parseAddressList(entry.text);
        if (!parsed.ok || parsed.addresses.length !== 1) return;
        const taken = takeSuggestion(value, entry, parsed.addresses[0]);
        onChange(taken.text);
        close();
        window.requestAnimationFrame(() => field.current?.setSelectionRange(taken.caret, taken.caret));
    };
    const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
        if (!open) {
            if (event.key === 'Enter') addTyped(event);
            return;
        }
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
            event.preventDefault();
            const step = event.key === 'ArrowDown' ? 1 : -1;
            setActive((at) => (at + step + suggestions.length) % suggestions.length);
        } else if (event.key === 'Enter' || event.key === 'Tab') {
            event.preventDefault();
            take(suggestions[active]);
        } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            close();
        }
    };
    return (
        <span className="address-field">
            <input
                ref={field}
                id={fieldId}
                className={className}
                type="text"
                role="combobox"
                aria-autocomplete="list"
                aria-expanded={open}
                aria-controls={`${id}-suggestions`}
                aria-activedescendant={open ? `${id}-suggestion-${active}` : undefined}
                autoComplete="off"
                value={value}
                onChange={(event) => {
                    onChange(event.target.value);
                    setTyped({
                        text: event.target.value,
                        caret: event.target.selectionStart ?? event.target.value.length,
                    });
                }}
                onKeyDown={onKeyDown}
                onBlur={close}
            />
            {open && (
                <ul
                    id={`${id}-suggestions`}
                    role="listbox"
                    className="address-suggestions"
                    aria-label={t('Suggestions')}
                >
                    {suggestions.map((suggestion, index) => (
                        <li
                            key={suggestion.address.email}
                            id={`${id}-suggestion-${index}`}
                            role="option"
                            aria-selected={index === active}
                            className="address-suggestion"
                            data-email={suggestion.address.email}
                            data-source={suggestion.source}
                            onMouseDown={(event) => {
                                event.preventDefault();
                                take(suggestion);
                            }}
                            onMouseEnter={() => setActive(index)}
                        >
                            {suggestion.address.name !== null && (
                                <span className="suggestion-name">{suggestion.address.name}</span>
                            )}
                            <span className="suggestion-email">{suggestion.address.email}</span>
                            {suggestion.source === 'directory' && (
                                <span className="suggestion-source">{t('Directory')}</span>
                            )}
                        </li>
                    ))}
                </ul>
            )}
        </span>
    );
}
