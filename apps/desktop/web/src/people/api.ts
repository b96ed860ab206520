// Address books and contacts as the bridge carries them, and the editor's form of a contact.
import type {Bridge} from '../bridge';
import type {Fingerprint, RemoteRef} from '../records';
import {invokeCommand} from '../commands';

export interface AddressBook {
    id: string;
    account_id: string;
    name: string;
    remote: RemoteRef;
    sync_token: string | null;
    is_default: boolean;
    can_write: boolean;
    kind: 'Personal' | 'Directory';
}

export interface Labelled {
    label: string;
    value: string;
}

export interface Contact {
    id: string;
    addressbook_id: string;
    remote: RemoteRef;
    uid: string;
    vcard_blob_ref: Fingerprint;
    display_name: string;
    given: string;
    family: string;
    org: string;
    title: string;
    emails: Labelled[];
    phones: Labelled[];
    addresses: Labelled[];
    photo_blob_ref: Fingerprint | null;
    notes: string;
    etag: string | null;
}

export interface ContactDraft {
    id: string | null;
    addressbook_id: string;
    expected_revision: Fingerprint | null;
    creation_token: string | null;
    display_name: string;
    given: string;
    family: string;
    org: string;
    title: string;
    notes: string;
    emails: Labelled[];
    phones: Labelled[];
    addresses: Labelled[];
}

export const kPageSize = 200;
export const kNameRequired = 'Enter a name.';
export const kInvalidLabel = 'Labels may hold only letters, digits and hyphens.';

export class PeopleApi {
    constructor(private readonly bridge: Bridge) {}

    addressBooks(): Promise<AddressBook[]> {
        return invokeCommand(this.bridge, 'addressbooks.list');
    }

    contacts(abIds: string[] | null, query: string, offset: number): Promise<Contact[]> {
        return invokeCommand(this.bridge, 'contacts.list', {
            abIds,
            query: query === '' ? null : query,
            offset,
            limit: kPageSize,
        });
    }

    upsert(contact: ContactDraft): Promise<Contact> {
        return invokeCommand(this.bridge, 'contacts.upsert', {contact});
    }

    remove(contact: Contact): Promise<null> {
        return invokeCommand(this.bridge, 'contacts.delete', {
            id: contact.id,
            expectedRevision: contact.vcard_blob_ref,
        });
    }
}

// The draft that saves the edited form: a new contact under `token`, or `original` under its revision. Rows the
// user left empty are dropped; the display name falls back to given and family name.
export function contactDraft(form: ContactDraft, original: Contact | null, token: string): ContactDraft {
    const rows = (list: Labelled[]) =>
        list.map((row) => ({label: row.label.trim(), value: row.value.trim()})).filter((row) => row.value !== '');
    const named = form.display_name.trim() !== '' ? form.display_name : `${form.given} ${form.family}`.trim();
    if (named === '') throw new Error(kNameRequired);
    const draft: ContactDraft = {
        ...form,
        id: original?.id ?? null,
        addressbook_id: original?.addressbook_id ?? form.addressbook_id,
        expected_revision: original?.vcard_blob_ref ?? null,
        creation_token: original === null ? token : null,
        display_name: named,
        emails: rows(form.emails),
        phones: rows(form.phones),
        addresses: rows(form.addresses),
    };
    // A label is empty or a comma-separated list of words, as a card's multi-valued type reads ("work,voice").
    for (const row of [...draft.emails, ...draft.phones, ...draft.addresses]) {
        if (!/^([A-Za-z0-9-]+(,[A-Za-z0-9-]+)*)?$/.test(row.label)) throw new Error(kInvalidLabel);
    }
    return draft;
}

export function emptyForm(addressbookId: string): ContactDraft {
    return {
        id: null,
        addressbook_id: addressbookId,
        expected_revision: null,
        creation_token: null,
        display_name: '',
        given: '',
        family: '',
        org: '',
        title: '',
        notes: '',
        emails: [],
        phones: [],
        addresses: [],
    };
}

export function formOfContact(contact: Contact): ContactDraft {
    return {
        id: contact.id,
        addressbook_id: contact.addressbook_id,
        expected_revision: contact.vcard_blob_ref,
        creation_token: null,
        display_name: contact.display_name,
        given: contact.given,
        family: contact.family,
        org: contact.org,
        title: contact.title,
        notes: contact.notes,
        emails: contact.emails,
        phones: contact.phones,
        addresses: contact.addresses,
    };
}
