import {useCallback, useEffect, useMemo, useRef, useState} from 'react';
import {withBridge} from '../bridgeContext';
import {Plus} from 'lucide-react';
import type {Bridge, StoreChanged} from '../bridge';
import {creationToken} from '../records';
import {failureText} from '../failure';
import {t} from '../i18n';
import {useServed} from '../served';
import {collectionName, inAccountOrder, useAccounts} from '../accountNames';
import {CollectionList} from '../CollectionList';
import {
    contactDraft,
    emptyForm,
    formOfContact,
    kPageSize,
    PeopleApi,
    type Contact,
    type ContactDraft,
    type Labelled,
} from './api';
import {Avatar, Button, Dialog, EmptyState, FormField, VirtualList} from '../ui';
import {PersonIcon} from '../ui/icons';
import '../collections.css';
import './people.css';

const kCommands = ['addressbooks.list', 'contacts.list', 'contacts.upsert', 'contacts.delete'] as const;

function LabelledRows({
    name,
    rows,
    readOnly,
    onChange,
}: {
    name: 'emails' | 'phones' | 'addresses';
    rows: Labelled[];
    readOnly: boolean;
    onChange: (rows: Labelled[]) => void;
}) {
    const heading = name === 'emails' ? t('Email') : name === 'phones' ? t('Phone') : t('Address');
    const replace = (index: number, row: Labelled) => onChange(rows.map((each, i) => (i === index ? row : each)));
    return (
        <fieldset className={`labelled ${name}`}>
            <legend>{heading}</legend>
            {rows.map((row, index) => (
                <div key={index} className="labelled-row">
                    <input
                        aria-label={t('Label')}
                        className="row-label"
                        value={row.label}
                        readOnly={readOnly}
                        placeholder={t('Label')}
                        size={8}
                        onChange={(e) => replace(index, {...row, label: e.target.value})}
                    />
                    <input
                        aria-label={heading}
                        className="row-value"
                        value={row.value}
                        readOnly={readOnly}
                        onChange={(e) => replace(index, {...row, value: e.target.value})}
                    />
                    {!readOnly && (
                        <Button
                            type="button"
                            aria-label={t('Remove')}
                            onClick={() => onChange(rows.filter((_, i) => i !== index))}
                        >
                            ×
                        </Button>
                    )}
                </div>
            ))}
            {!readOnly && (
                <Button
                    type="button"
                    className={`add-${name}`}
                    onClick={() => onChange([...rows, {label: '', value: ''}])}
                >
                    {t('Add')}
                </Button>
            )}
        </fieldset>
    );
}

function ContactEditor({
    api,
    original,
    addressbookId,
    canSave,
    canDelete,
    onDone,
    onClose,
}: {
    api: PeopleApi;
    original: Contact | null;
    addressbookId: string;
    canSave: boolean;
    canDelete: boolean;
    onDone: () => void;
    onClose: () => void;
}) {
    const [form, setForm] = useState<ContactDraft>(() =>
        original ? formOfContact(original) : emptyForm(addressbookId),
    );
    const [token] = useState(() => creationToken());
    const [failure, setFailure] = useState<string | null>(null);
    const set = <K extends keyof ContactDraft>(key: K, value: ContactDraft[K]) => setForm({...form, [key]: value});
    const text = (key: 'display_name' | 'given' | 'family' | 'org' | 'title', label: string) => (
        <FormField label={label}>
            <input
                name={key}
                value={form[key]}
                readOnly={!canSave}
                data-autofocus={key === 'display_name' ? true : undefined}
                onChange={(e) => set(key, e.target.value)}
            />
        </FormField>
    );
    const save = () => {
        setFailure(null);
        let draft: ContactDraft;
        try {
            draft = contactDraft(form, original, token);
        } catch (error) {
            setFailure(failureText(error));
            return;
        }
        api.upsert(draft).then(onDone, (error) => setFailure(failureText(error)));
    };
    return (
        <Dialog
            className="contact-editor"
            wide
            form
            title={original === null ? t('New contact') : original.display_name}
            cancelLabel={canSave ? t('Cancel') : t('Close')}
            cancelClassName="cancel"
            onCancel={onClose}
            actions={[
                ...(canDelete && original !== null
                    ? [
                          {
                              label: t('Delete'),
                              kind: 'destructive' as const,
                              className: 'delete-contact',
                              onClick: () =>
                                  api.remove(original).then(onDone, (error) => setFailure(failureText(error))),
                          },
                      ]
                    : []),
                ...(canSave
                    ? [{label: t('Save'), kind: 'suggested' as const, className: 'save-contact', onClick: save}]
                    : []),
            ]}
        >
            {text('display_name', t('Display name'))}
            {text('given', t('Given name'))}
            {text('family', t('Family name'))}
            {text('org', t('Organisation'))}
            {text('title', t('Job title'))}
            <LabelledRows
                name="emails"
                rows={form.emails}
                readOnly={!canSave}
                onChange={(rows) => set('emails', rows)}
            />
            <LabelledRows
                name="phones"
                rows={form.phones}
                readOnly={!canSave}
                onChange={(rows) => set('phones', rows)}
            />
            <LabelledRows
                name="addresses"
                rows={form.addresses}
                readOnly={!canSave}
                onChange={(rows) => set('addresses', rows)}
            />
            <FormField label={t('Notes')}>
                <textarea
                    name="notes"
                    value={form.notes}
                    readOnly={!canSave}
                    onChange={(e) => set('notes', e.target.value)}
                />
            </FormField>
            {failure !== null && (
                <p role="alert" className="editor-failure">
                    {failure}
                </p>
            )}
        </Dialog>
    );
}

function PeopleViewView({bridge}: {bridge: Bridge}) {
    const api = useMemo(() => new PeopleApi(bridge), [bridge]);
    const served = useServed(bridge, kCommands);
    const [books, setBooks] = useState<
        Array<{id: string; account_id: string; name: string; can_write: boolean; kind: string}>
    >([]);
    const accounts = useAccounts(bridge, true);
    const shownBooks = inAccountOrder(books, accounts);
    const [book, setBook] = useState<string | null>(null);
    const [query, setQuery] = useState('');
    const [contacts, setContacts] = useState<Contact[]>([]);
    const [more, setMore] = useState(false);
    const [loaded, setLoaded] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const [editing, setEditing] = useState<{contact: Contact | null; key: number} | null>(null);

    const reading = useRef<number | null>(null);
    const load = useCallback(
        (offset: number) => {
            if (!served.has('contacts.list')) return;
            // The end of the list asks again as it stays in view: one read of each page.
            if (offset > 0 && reading.current === offset) return;
            reading.current = offset;
            api.contacts(book === null ? null : [book], query, offset).then(
                (rows) => {
                    reading.current = null;
                    setContacts((before) => (offset === 0 ? rows : [...before, ...rows]));
                    setMore(rows.length === kPageSize);
                    setLoaded(true);
                    setFailure(null);
                },
                (error) => {
                    reading.current = null;
                    setFailure(failureText(error));
                },
            );
        },
        [api, served, book, query],
    );
    const reload = useCallback(() => {
        if (served.has('addressbooks.list'))
            api.addressBooks().then(setBooks, (error) => setFailure(failureText(error)));
        load(0);
    }, [api, served, load]);
    useEffect(() => {
        reload();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'contacts' || change.scope === 'accounts') reload();
        });
    }, [bridge, reload]);

    const writableBook = books.find(
        (each) => each.can_write && each.kind === 'Personal' && (book === null || each.id === book),
    );
    const writable = new Set(books.filter((each) => each.can_write).map((each) => each.id));
    const editingBook = editing?.contact?.addressbook_id ?? writableBook?.id ?? '';
    const shownBook = books.find((each) => each.id === book);
    return (
        <div className="people-surface">
            <aside className="people-pane">
                {served.has('contacts.upsert') && writableBook !== undefined && (
                    <Button
                        type="button"
                        className="new-contact"
                        onClick={() => setEditing({contact: null, key: Date.now()})}
                    >
                        <Plus aria-hidden="true" size={16} />
                        {t('New contact')}
                    </Button>
                )}
                <CollectionList
                    label={t('Address books')}
                    allLabel={t('All contacts')}
                    entries={shownBooks}
                    accounts={accounts}
                    chosen={book}
                    onChoose={setBook}
                    idAttribute="addressbook-id"
                />
            </aside>
            <section className="people-main" aria-label={t('Contacts')}>
                <header className="pane-bar people-header">
                    <h2 className="pane-bar-title">
                        {shownBook === undefined ? t('All contacts') : collectionName(shownBook, accounts)}
                    </h2>
                    {served.has('contacts.list') && (
                        <input
                            type="search"
                            className="contact-search"
                            aria-label={t('Search contacts')}
                            placeholder={t('Search contacts')}
                            value={query}
                            onChange={(e) => setQuery(e.target.value)}
                        />
                    )}
                </header>
                {failure !== null && (
                    <p role="alert" className="pane-failure">
                        {failure}
                    </p>
                )}
                <VirtualList
                    className="item-list contact-list"
                    label={t('Contacts')}
                    count={contacts.length}
                    rowHeight={56}
                    onEnd={more ? () => load(contacts.length) : undefined}
                    renderRow={(index) => {
                        const contact = contacts[index];
                        return (
                            <Button
                                type="button"
                                className="item"
                                data-contact-id={contact.id}
                                onClick={() => setEditing({contact, key: Date.now()})}
                            >
                                <Avatar name={contact.display_name} email={contact.emails[0]?.value} size={36} />
                                <span className="contact-text">
                                    <span className="contact-name">{contact.display_name}</span>
                                    {/* A collected contact is named by its address: shown once. */}
                                    {contact.emails.length > 0 &&
                                        contact.emails[0].value.trim().toLowerCase() !==
                                            contact.display_name.trim().toLowerCase() && (
                                            <span className="contact-email"> {contact.emails[0].value}</span>
                                        )}
                                </span>
                            </Button>
                        );
                    }}
                />
                {loaded && failure === null && contacts.length === 0 && (
                    <EmptyState
                        className="empty-state"
                        icon={PersonIcon}
                        compact
                        title={
                            query.trim() !== ''
                                ? t('No contacts match your search.')
                                : served.has('contacts.upsert') && writableBook !== undefined
                                  ? t('No contacts yet. Choose New contact to add one.')
                                  : t('No contacts in this address book.')
                        }
                    />
                )}
                {editing !== null && (
                    <ContactEditor
                        key={editing.key}
                        api={api}
                        original={editing.contact}
                        addressbookId={editingBook}
                        canSave={served.has('contacts.upsert') && writable.has(editingBook)}
                        canDelete={served.has('contacts.delete') && writable.has(editingBook)}
                        onDone={() => {
                            setEditing(null);
                            reload();
                        }}
                        onClose={() => setEditing(null)}
                    />
                )}
            </section>
        </div>
    );
}

export const PeopleView = withBridge(PeopleViewView);
