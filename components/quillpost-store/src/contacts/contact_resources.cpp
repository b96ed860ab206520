/*
 * Imports a parsed vCard into a local address book and deletes a stored contact, each as one unit
 * of database work. An import first checks that the address book belongs to the account, then
 * looks for a contact with the same UID, lets the import mode decide between keeping and writing,
 * and fills the row in. A delete reads the contact's record first, because the blob reference and
 * account id it needs are no longer in the table afterwards. Both report what they changed through
 * the `changes` list handed to their callback.
 */
#include "../calendar/collaboration_writes.hpp"
#include "../calendar/resource_import.hpp"
#include "json_columns.hpp"
#include "local_ids.hpp"
#include "lookups/accounts.hpp"
#include "quillpost/store/contacts/contact_records.hpp"

namespace quillpost::store {

namespace {

// The address book must be the named account's, and that account a local one: a server address book's contacts
// change only together with the change queued for the server.
[[nodiscard]] std::expected<void, StoreError> ensure_local_addressbook(sqlite3& db, contracts::LocalId addressbook_id,
                                                                       contracts::LocalId account_id) {
    // The inner join yields no row if either the address book or its account is missing, so both
    // cases end as NotFound.
    auto owner = query_optional_row(query_first_row(
        db, "SELECT b.account_id,a.kind FROM addressbooks b JOIN accounts a ON a.id=b.account_id WHERE b.id=?1",
        {addressbook_id}, [](const Row& row) -> std::expected<std::pair<std::int64_t, std::string>, SqlError> {
            auto account = row.get<std::int64_t>(0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto kind = row.get<std::string>(1);
            if (!kind) return std::unexpected(std::move(kind.error()));
            return std::pair{*account, std::move(*kind)};
        }));
    if (!owner) return std::unexpected(StoreError(std::move(owner.error())));
    if (!*owner) return std::unexpected(StoreError(store_error::NotFound{}));
    // An address book of another account and one of a non-local account give the same Forbidden,
    // so the caller can't tell them apart.
    if ((*owner)->first != account_id.value() || (*owner)->second != "local") {
        return std::unexpected(StoreError(store_error::Forbidden{}));
    }
    return {};
}

}  // namespace

std::expected<ResourceImport, StoreError> import_contact_resource(Store& store, contracts::LocalId addressbook_id,
                                                                  contracts::LocalId account_id,
                                                                  const vcard::ParsedVCard& card, std::string_view body,
                                                                  const ResourceImportMode& mode) {
    return local::import_with_body(store, body, [&](sqlite3& db, std::vector<StoreChange>& changes,
                                                    const contracts::Fingerprint& address)
                                                    -> std::expected<ResourceImport, StoreError> {
        // Checked on the connection that does the writing, before any contact is looked up or
        // written.
        if (auto local = ensure_local_addressbook(db, addressbook_id, account_id); !local) {
            return std::unexpected(std::move(local.error()));
        }
        // The UID is matched within this address book only: the same UID in books 3 and 4 means
        // two separate contacts.
        auto found = query_optional_row(
            query_first_row(db, "SELECT id,remote_id,vcard_blob_hash FROM contacts WHERE addressbook_id=?1 AND uid=?2",
                            {addressbook_id, card.uid}, read_stored_item));
        if (!found) return std::unexpected(StoreError(std::move(found.error())));
        auto target = local::choose_import_target(std::move(*found), mode, texts::kContactResourceMismatch);
        if (!target) return std::unexpected(std::move(target.error()));
        // A kept contact returns here, before an id is taken or a row written, and adds no entry
        // to `changes`.
        if (target->keep) return local::kept_resource(account_id, *target->existing);

        auto row = local::take_import_row(db, *target, LocalIdKind::Contact);
        if (!row) return std::unexpected(std::move(row.error()));
        const contracts::LocalId id = row->id;
        // A new row gets only its key columns here; the UPDATE below fills in the rest, so new and
        // existing contacts share one write path.
        if (row->created) {
            auto inserted = run_statement(db, "INSERT INTO contacts(id,addressbook_id,uid) VALUES(?1,?2,?3)",
                                          {id, addressbook_id, card.uid});
            if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
        }
        // Replaces these columns outright and merges nothing with the old values. A local contact
        // has no server id, so its own id in text form serves as `remote_id`: contact 42 gets
        // "42", the same value returned in the RemoteRef.
        auto written = run_statement(
            db,
            "UPDATE contacts SET remote_id=?1,vcard_blob_hash=?2,display_name=?3,given=?4,family=?5,org=?6,title=?7,"
            "emails_json=?8,phones_json=?9,addresses_json=?10,notes=?11 WHERE id=?12",
            {id.to_string(), address, card.display_name, card.given, card.family, card.org, card.title,
             encode_json_column(card.emails), encode_json_column(card.phones), encode_json_column(card.addresses),
             card.notes, id});
        if (!written) return std::unexpected(StoreError(std::move(written.error())));
        changes.push_back(calendar::item_change(ChangeKind::Contacts, account_id, id, ChangeAction::Saved));
        return ResourceImport{contracts::RemoteRef{account_id, id.to_string(), std::nullopt}, false};
    });
}

std::expected<void, StoreError> delete_contact_resource(Store& store, contracts::LocalId contact_id) {
    auto contact = contacts::get_contact_record(store, contact_id);
    if (!contact) return std::unexpected(std::move(contact.error()));
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        // The deleted id is never handed out again.
        auto raised = allocate_local_ids(db, LocalIdKind::Contact, 0);
        if (!raised) return std::unexpected(std::move(raised.error()));
        auto deleted = run_statement(db, "DELETE FROM contacts WHERE id=?1", {contact_id});
        if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
        // If two deletes both read contact 42 beforehand, the second removes zero rows and stops
        // here, before it could release the blob reference a second time.
        if (*deleted == 0) return std::unexpected(StoreError(store_error::NotFound{}));
        auto released = release_blob_reference(db, contact->vcard_blob_ref);
        if (!released) return std::unexpected(StoreError(std::move(released.error())));
        // The account id comes from the record read before the transaction, since the row is
        // already gone.
        changes.push_back(
            calendar::item_change(ChangeKind::Contacts, contact->remote.account_id, contact_id, ChangeAction::Removed));
        return {};
    });
}

}  // namespace quillpost::store
