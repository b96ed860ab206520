/*
 * Stores contacts as rows unpacked from a vCard, while the card's own bytes lie in the blob store
 * and the row holds their fingerprint. Contact reads go through read_contact_row, which needs the
 * address book's account_id joined in; listings leave out rows it cannot read. A save stores the
 * blob first, then checks and writes the row in one transaction, and gives the blob back
 * afterwards if no row took it. Saves and deletions compare the card's fingerprint with the one
 * the caller last saw, and for accounts that are not local they queue a change in that same
 * transaction.
 */
#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/contacts/contact_records.hpp"

#include "../calendar/collaboration_writes.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "json_columns.hpp"
#include "local_ids.hpp"
#include "lookups/accounts.hpp"
#include "lookups/blob_references.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"
#include "records/event_record.hpp"
#include "records/local_ops.hpp"
#include "row_mapping.hpp"
#include "usable_page.hpp"

namespace quillpost::store::contacts {

using contracts::Contact;
using contracts::Fingerprint;
using contracts::LocalId;

namespace {

// Larger limits are cut to these caps without an error. A caller that pages must advance its
// offset by the capped size: asking for 1000 returns at most 200, and a next offset of 1000 would
// skip up to 800 contacts.
constexpr std::uint32_t kMaxContactPage = 200;
constexpr std::uint32_t kMaxAddressBookPage = 500;

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

// NULL reads as an empty string, but a value that cannot be read as text is still an error, so the
// row then counts as unreadable instead of showing a blank field.
template <class T>
[[nodiscard]] std::expected<T, SqlError> text_or_empty(const Row& row, std::string_view column) {
    auto text = read_column<std::optional<std::string>>(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    return text->value_or(std::string());
}

// The comparison is exact and case-sensitive. An account kind outside this list can still be read;
// writable_book refuses changes to its contacts as unsupported.
bool writable_kind(std::string_view kind) {
    return kind == "ruzuvir" || kind == "ews" || kind == "gmail" || kind == "local";
}

// What a contact write needs to know of its address book and account. The account stays a raw
// integer here because the callers test it for being at least 1 before they report the change
// under it.
struct Book {
    std::int64_t account = 0;
    bool can_write = false;
    std::string kind;
    // Empty when the column is NULL; queue_contact_change then names the collection by the address
    // book's local id.
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_rev;
};

// Runs inside the caller's write transaction, so the permission it finds still holds when the row
// is written.
[[nodiscard]] std::expected<Book, StoreError> writable_book(sqlite3& db, LocalId addressbook_id) {
    auto book = query_first_row(
        db,
        "SELECT a.account_id,a.can_write,b.kind,a.remote_id,a.remote_rev FROM addressbooks a JOIN accounts b ON "
        "b.id=a.account_id WHERE a.id=?1",
        {addressbook_id}, [](const Row& row) -> std::expected<Book, SqlError> {
            Book found;
            auto account = row.get<std::int64_t>(0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto can_write = row.get<bool>(1);
            if (!can_write) return std::unexpected(std::move(can_write.error()));
            auto kind = row.get<std::string>(2);
            if (!kind) return std::unexpected(std::move(kind.error()));
            auto remote_id = row.get<std::optional<std::string>>(3);
            if (!remote_id) return std::unexpected(std::move(remote_id.error()));
            auto remote_rev = row.get<std::optional<std::string>>(4);
            if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
            return Book{*account, *can_write, std::move(*kind), std::move(*remote_id), std::move(*remote_rev)};
        });
    if (!book) return std::unexpected(sql_failure(std::move(book.error())));
    // The book's own flag is tested before the account's kind: a read-only book of an unsupported
    // kind fails with Forbidden, not with the unsupported error.
    if (!book->can_write) return std::unexpected(StoreError(store_error::Forbidden{}));
    if (!writable_kind(book->kind)) return std::unexpected(StoreError::unsupported(texts::kContactProvider));
    return std::move(*book);
}

// Queues the contact's save or deletion on the caller's connection, so the row's change and the
// queued one are committed together or not at all. For a deletion, `body` is the card the contact
// has now.
[[nodiscard]] std::expected<void, StoreError> queue_contact_change(sqlite3& db, const Book& book,
                                                                   const Contact& contact, const Fingerprint& body,
                                                                   bool is_delete) {
    std::optional<std::string> item_remote_id;
    // The remote id counts only together with a revision. A contact created here as number 42 has
    // the remote id "42" merely as a filler and no revision; it is queued without a remote id, so
    // the filler is not passed on as the server's name for it.
    if (contact.remote.remote_rev) item_remote_id = contact.remote.remote_id;
    records::CollaborationChange change{
        .item = contact.id,
        .tasks = false,
        .events = false,
        .send_scheduling_messages = false,
        .is_delete = is_delete,
        .collection = contracts::RemoteRef{LocalId(book.account),
                                           book.remote_id.value_or(std::to_string(contact.addressbook_id.value())),
                                           book.remote_rev},
        .item_remote_id = item_remote_id,
        .item_remote_rev = contact.remote.remote_rev,
        .blob = body};
    auto queued = records::build_collaboration_replay(db, calendar::collaboration_insert_steps(), change);
    if (!queued) return std::unexpected(std::move(queued.error()));
    return {};
}

// Reads the contact on the caller's connection, so within a write transaction it sees that
// transaction's own updates; save_contact relies on this when it queues a change.
[[nodiscard]] std::expected<Contact, StoreError> load_contact_on(sqlite3& db, LocalId id) {
    auto contact = query_first_row(db,
                                   "SELECT contacts.*,addressbooks.account_id FROM contacts JOIN addressbooks ON "
                                   "addressbooks.id=contacts.addressbook_id WHERE contacts.id=?1",
                                   {id}, read_contact_row);
    if (!contact) {
        // A missing row becomes NotFound here, which lets callers tell a contact that is gone from
        // a query that failed.
        if (contact.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
        return std::unexpected(sql_failure(std::move(contact.error())));
    }
    return std::move(*contact);
}

// Tells save_contact what became of the blob it stored: after Written the row refers to it, after
// Repeated an earlier identical creation already did and the new reference must be given back.
enum class Outcome { Written, Repeated };

// A page of the contacts the query lists, leaving out each row it cannot read (a value of another kind than its
// column holds, address lists that do not decode, a card reference that is no fingerprint), each logged by its id:
// one such row must never fail the listing of the others.
[[nodiscard]] std::expected<std::vector<Contact>, StoreError> readable_contacts(sqlite3& db, std::string_view sql,
                                                                              SqlParams params, std::uint32_t offset,
                                                                              std::uint32_t limit) {
    std::vector<Contact> contacts;
    UsablePage page(offset, limit);
    // A page that is full before the first row, as with a limit of zero, is answered without
    // running the query.
    if (page.full()) return contacts;
    auto read = visit_rows(db, sql, params, [&](const Row& row) -> std::expected<bool, StoreError> {
        auto contact = read_contact_row(row);
        if (!contact) {
            // The id is read on its own, since the failure may lie in another column; if the id is
            // the unreadable value, the log shows "?".
            const auto id = row.get<std::int64_t>("id");
            contracts::log_event("contacts", "stored contact " + (id ? std::to_string(*id) : std::string("?")) +
                                                 " cannot be read; left out");
            // Goes on before page.take() is reached, so an unreadable row uses up neither offset
            // nor limit. With rows A, unreadable, B, C, an offset of 1 and a limit of 2, the page
            // holds B and C.
            return true;
        }
        if (page.take()) contacts.push_back(std::move(*contact));
        // Answering false ends the visit once the page is full, so the rows after it are not read.
        return !page.full();
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return contacts;
}

// The id breaks ties between equal names; without it, contacts of the same name could change
// places between two pages. Unlike list_contact_records, this query does not hide contacts whose
// deletion is queued or whose account is being removed.
constexpr std::string_view kAddressBookContacts =
    "SELECT contacts.*,addressbooks.account_id FROM contacts JOIN addressbooks ON "
    "addressbooks.id=contacts.addressbook_id WHERE contacts.addressbook_id=?1 ORDER BY contacts.display_name,contacts.id";

[[nodiscard]] std::expected<std::vector<Contact>, StoreError> addressbook_page(sqlite3& db, LocalId addressbook_id,
                                                                 std::uint32_t offset, std::uint32_t limit) {
    const SqlParam params[] = {addressbook_id};
    return readable_contacts(db, kAddressBookContacts, params, offset, std::min(limit, kMaxAddressBookPage));
}

}  // namespace

// Fails at the first column that cannot be read and hands out no partly filled contact. Columns
// are found by name, so a query used with it must select contacts.* and the address book's
// account_id.
std::expected<Contact, SqlError> read_contact_row(const Row& row) {
    Contact contact;
// Assigns the value or returns the error from the enclosing function. The do/while makes each use
// a single statement, and the name is undefined again after the last use.
#define QUILLPOST_TAKE(target, expr)                                  \
    do {                                                              \
        auto taken = (expr);                                          \
        if (!taken) return std::unexpected(std::move(taken.error())); \
        target = std::move(*taken);                                   \
    } while (false)
    QUILLPOST_TAKE(contact.id, read_local_id(row, "id"));
    QUILLPOST_TAKE(contact.addressbook_id, read_local_id(row, "addressbook_id"));
    QUILLPOST_TAKE(contact.remote.account_id, read_local_id(row, "account_id"));
    std::optional<std::string> remote_id;
    QUILLPOST_TAKE(remote_id, read_column<std::optional<std::string>>(row, "remote_id"));
    // The fallback gives a contact numbered 42 the remote id "42". A filled remote_id is therefore
    // no proof that a server knows the contact; remote_rev is what queue_contact_change goes by.
    contact.remote.remote_id = remote_id ? std::move(*remote_id) : contact.id.to_string();
    QUILLPOST_TAKE(contact.remote.remote_rev, read_column<std::optional<std::string>>(row, "remote_rev"));
    QUILLPOST_TAKE(contact.uid, read_column<std::string>(row, "uid"));
    QUILLPOST_TAKE(contact.vcard_blob_ref, read_fingerprint(row, "vcard_blob_hash"));
    QUILLPOST_TAKE(contact.display_name, text_or_empty<std::string>(row, "display_name"));
    QUILLPOST_TAKE(contact.given, text_or_empty<std::string>(row, "given"));
    QUILLPOST_TAKE(contact.family, text_or_empty<std::string>(row, "family"));
    QUILLPOST_TAKE(contact.org, text_or_empty<std::string>(row, "org"));
    QUILLPOST_TAKE(contact.title, text_or_empty<std::string>(row, "title"));
    // One variable serves the three list columns in turn; each use overwrites the last value, and
    // a column without a list becomes an empty one.
    std::optional<std::vector<contracts::Labelled>> list;
    QUILLPOST_TAKE(list, records::decode_labelled_list_column(row, "emails_json"));
    contact.emails = list.value_or(std::vector<contracts::Labelled>{});
    QUILLPOST_TAKE(list, records::decode_labelled_list_column(row, "phones_json"));
    contact.phones = list.value_or(std::vector<contracts::Labelled>{});
    QUILLPOST_TAKE(list, records::decode_labelled_list_column(row, "addresses_json"));
    contact.addresses = list.value_or(std::vector<contracts::Labelled>{});
    QUILLPOST_TAKE(contact.photo_blob_ref, read_optional_fingerprint(row, "photo_blob_hash"));
    QUILLPOST_TAKE(contact.notes, text_or_empty<std::string>(row, "notes"));
#undef QUILLPOST_TAKE
    // The etag mirrors the remote revision and is empty for a contact without one. It is not the
    // fingerprint that saves and deletions compare.
    contact.etag = contact.remote.remote_rev;
    return contact;
}

// Also finds a contact whose deletion is queued but not yet carried out, although
// list_contact_records hides it.
std::expected<Contact, StoreError> get_contact_record(Store& store, LocalId id) {
    return read_with(store, [&](sqlite3& db) { return load_contact_on(db, id); });
}

std::expected<std::vector<contracts::AddressBook>, StoreError> list_addressbook_records(Store& store,
                                                                                       LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<contracts::AddressBook>, StoreError> {
        // The WHERE clause ties each row to account_id, so the mapper can be given the id instead
        // of reading it from the row.
        auto books = query_rows(db, "SELECT * FROM addressbooks WHERE account_id=?1 ORDER BY id", {account_id},
                                [&](const Row& row) { return map_addressbook_row(row, account_id); });
        if (!books) return std::unexpected(sql_failure(std::move(books.error())));
        return std::move(*books);
    });
}

std::expected<std::vector<Contact>, StoreError> list_contact_records(
    Store& store, const std::optional<std::vector<LocalId>>& addressbook_ids, std::string_view search,
    std::uint32_t offset, std::uint32_t limit) {
    std::optional<std::string> books;
    // No filter and an empty filter differ: without a list ?1 is NULL and contacts of all address
    // books match, while an empty list becomes "[]", which json_each unpacks to nothing, so no
    // contact matches.
    if (addressbook_ids) books = encode_json_column(*addressbook_ids);
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Contact>, StoreError> {
        // The search looks at each address's value, never at the JSON text around it. A deletion still on its way
        // hides the contact; one the server refused shows it again, for the user to act on.
        const SqlParam params[] = {books, search};
        // instr takes the search text literally, so "%" and "_" are no wildcards, and "ann" finds
        // "Joanna". An empty search matches everything. The json_valid guard matters because
        // json_each raises an error on malformed text, which would end the whole query over one
        // bad row; the type test likewise keeps json_extract away from list elements that are not
        // objects.
        return readable_contacts(
            db,
            "SELECT contacts.*,addressbooks.account_id FROM contacts JOIN addressbooks ON "
            "addressbooks.id=contacts.addressbook_id WHERE NOT EXISTS(SELECT 1 FROM settings s WHERE "
            "s.key='internal.account_removal.'||addressbooks.account_id) AND NOT EXISTS(SELECT 1 FROM local_ops WHERE "
            "json_extract(kind,'$')='DeleteContact' AND state IN ('pending','inflight') AND "
            "CAST(json_extract(payload_json,'$.item') AS INTEGER)=contacts.id) AND (?1 IS NULL OR "
            "contacts.addressbook_id IN (SELECT value FROM json_each(?1))) AND (?2='' OR "
            "instr(lower(display_name),lower(?2))>0 OR instr(lower(org),lower(?2))>0 OR EXISTS(SELECT 1 FROM "
            "json_each(CASE WHEN json_valid(emails_json) THEN emails_json ELSE '[]' END) e WHERE e.type='object' AND "
            "instr(lower(json_extract(e.value,'$.value')),lower(?2))>0)) ORDER BY display_name COLLATE NOCASE,"
            "contacts.id",
            params, offset, std::min(limit, kMaxContactPage));
    });
}

// Each call is a read of its own, so a contact added or renamed between two calls can shift others
// across the page boundary. list_addressbook_contact_records avoids this by reading the whole book
// at once.
std::expected<std::vector<Contact>, StoreError> page_addressbook_contacts(Store& store, LocalId addressbook_id,
                                                                        std::uint32_t offset, std::uint32_t limit) {
    return read_with(store, [&](sqlite3& db) { return addressbook_page(db, addressbook_id, offset, limit); });
}

std::expected<std::vector<Contact>, StoreError> list_addressbook_contact_records(Store& store, LocalId addressbook_id) {
    // One pass: pages that leave out unreadable rows must read every row before their offset again.
    return read_snapshot_with(store, [&](sqlite3& db) -> std::expected<std::vector<Contact>, StoreError> {
        const SqlParam params[] = {addressbook_id};
        // The largest limit passes by the page caps on purpose; the whole address book is held in
        // memory.
        return readable_contacts(db, kAddressBookContacts, params, 0, std::numeric_limits<std::uint32_t>::max());
    });
}

// Creates a contact when target.id is empty, otherwise edits that contact. A creation may be
// repeated with the same card and then returns the id of the first one. An edit must keep the
// address book and the card's uid, because the row is looked up by these two.
std::expected<LocalId, StoreError> save_contact(Store& store, LocalId addressbook_id, const vcard::ParsedVCard& card,
                                                std::string_view body, const ContactSaveTarget& target) {
    // Stored before the transaction begins, so the row never names a card that is not there yet.
    // From here on this function owes a release of the blob unless a row takes it over.
    auto stored = store_blob(store, body);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const Fingerprint address = *stored;
    // Marks that this uid was once created in this book: for book 5 and uid "abc" the key is
    // "internal.contact_creation.5:abc". delete_contact leaves the mark in place.
    const std::string creation_key =
        "internal.contact_creation." + std::to_string(addressbook_id.value()) + ":" + card.uid;
    LocalId saved_id;
    LocalId account;
    auto outcome = write_transaction(store, [&](sqlite3& db,
                                                std::vector<StoreChange>& changes) -> std::expected<Outcome, StoreError> {
        auto book = writable_book(db, addressbook_id);
        if (!book) return std::unexpected(std::move(book.error()));
        if (book->account < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        account = LocalId(book->account);
        // An edit is refused while an earlier change of the same contact is pending. A creation
        // has no id to check yet.
        if (target.id) {
            if (auto clear = records::ensure_no_pending_item_change(db, *target.id, false, false); !clear) {
                return std::unexpected(std::move(clear.error()));
            }
        }
        auto existing = query_optional_row(query_first_row(
            db, "SELECT id,vcard_blob_hash FROM contacts WHERE addressbook_id=?1 AND uid=?2", {addressbook_id, card.uid},
            [](const Row& row) -> std::expected<std::pair<std::int64_t, std::optional<Bytes>>, SqlError> {
                auto id = row.get<std::int64_t>(0);
                if (!id) return std::unexpected(std::move(id.error()));
                auto hash = row.get<std::optional<Bytes>>(1);
                if (!hash) return std::unexpected(std::move(hash.error()));
                return std::pair{*id, std::move(*hash)};
            }));
        if (!existing) return std::unexpected(sql_failure(std::move(existing.error())));
        // A NULL hash equals no fingerprint, and a hash of another length does not match either.
        // The edit branch below relies on this when it dereferences the hash after a match.
        const auto same_as = [](const std::optional<Bytes>& hash, const Fingerprint& fingerprint) {
            return hash && std::ranges::equal(*hash, fingerprint.bytes);
        };
        std::int64_t id = 0;
        if (*existing && target.id) {
            // Both must hold: the uid still belongs to the contact being edited, and its card is
            // still the one the caller started from. Otherwise the save would overwrite a change
            // the caller has not seen.
            if ((*existing)->first != target.id->value() || !same_as((*existing)->second, target.expected_revision)) {
                return std::unexpected(StoreError::conflict(texts::kContactChangedBeforeSave));
            }
            id = (*existing)->first;
            // The row gives up its old card here, while the hash is still at hand, because the
            // UPDATE below replaces it with the new one.
            auto released = release_blob_reference(db, std::span<const std::uint8_t>(*(*existing)->second));
            if (!released) return std::unexpected(sql_failure(std::move(released.error())));
        } else if (*existing && (*existing)->second) {
            // The uid already has a card and the caller asked for a creation. The same bytes mean
            // a repeated request, answered with the existing id and no new write; other bytes mean
            // the uid is taken.
            if (!same_as((*existing)->second, address)) {
                return std::unexpected(StoreError::conflict(texts::kContactCreationTokenUsed));
            }
            if ((*existing)->first < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
            saved_id = LocalId((*existing)->first);
            return Outcome::Repeated;
        } else if (target.id) {
            // The contact to be edited is no longer in this book under this uid, so it was deleted
            // or changed; creating it anew would bring it back.
            return std::unexpected(StoreError::conflict(texts::kContactChangedBeforeSave));
        } else if (*existing) {
            // A row without a card is filled in by the UPDATE below and keeps its id.
            id = (*existing)->first;
        } else {
            // Reached only when no row has this uid, so a mark found here means that the contact
            // was created before and is gone. A late repeat of the creation must not revive it.
            auto used = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM settings WHERE key=?1)", {creation_key});
            if (!used) return std::unexpected(sql_failure(std::move(used.error())));
            if (*used) return std::unexpected(StoreError::conflict(texts::kCreatedContactDeleted));
            auto allocated = next_local_id(db, LocalIdKind::Contact);
            if (!allocated) return std::unexpected(std::move(allocated.error()));
            id = allocated->value();
            auto inserted = run_statement(db, "INSERT INTO contacts(id,addressbook_id,uid) VALUES(?1,?2,?3)",
                                          {id, addressbook_id, card.uid});
            if (!inserted) return std::unexpected(sql_failure(std::move(inserted.error())));
            // Written in the same transaction as the row: if the save fails, the mark is undone
            // with it and the creation can be tried again.
            auto recorded = run_statement(db, "INSERT INTO settings(key,value_json) VALUES(?1,?2)",
                                          {creation_key, std::to_string(id)});
            if (!recorded) return std::unexpected(sql_failure(std::move(recorded.error())));
        }
        // Covers the ids from all the branches that reach the UPDATE, including one read from an
        // existing row.
        if (id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        saved_id = LocalId(id);
        // coalesce keeps a remote id the row already has; only a row without one gets its local id
        // as text. The lists are written as JSON, the form read_contact_row decodes.
        auto written = run_statement(
            db,
            "UPDATE contacts SET remote_id=coalesce(remote_id,?1),vcard_blob_hash=?2,display_name=?3,given=?4,family=?5,"
            "org=?6,title=?7,emails_json=?8,phones_json=?9,addresses_json=?10,notes=?11 WHERE id=?12",
            {std::to_string(id), address, card.display_name, card.given, card.family, card.org, card.title,
             encode_json_column(card.emails), encode_json_column(card.phones), encode_json_column(card.addresses),
             card.notes, id});
        if (!written) return std::unexpected(sql_failure(std::move(written.error())));
        if (book->kind != "local") {
            // Loaded again after the UPDATE, so the queued change carries the remote id and
            // revision as the row now holds them.
            auto contact = load_contact_on(db, saved_id);
            if (!contact) return std::unexpected(std::move(contact.error()));
            if (auto queued = queue_contact_change(db, *book, *contact, address, false); !queued) {
                return std::unexpected(std::move(queued.error()));
            }
        }
        changes.push_back(calendar::item_change(ChangeKind::Contacts, account, saved_id, ChangeAction::Saved));
        return Outcome::Written;
    });
    // Neither a failed nor a repeated save leaves a row that took over the new reference, so it is
    // given back, after the transaction has ended. If the release itself fails, its error is
    // returned in place of the outcome.
    if (!outcome || *outcome == Outcome::Repeated) {
        if (auto released = release_blob(store, address); !released) return std::unexpected(std::move(released.error()));
    }
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return saved_id;
}

// Deletes a local contact at once; for other accounts it only queues the deletion and leaves the
// row and its card in place.
std::expected<void, StoreError> delete_contact(Store& store, LocalId id, const Fingerprint& expected_revision) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        auto contact = load_contact_on(db, id);
        if (!contact) return std::unexpected(std::move(contact.error()));
        auto book = writable_book(db, contact->addressbook_id);
        if (!book) return std::unexpected(std::move(book.error()));
        // Tested before the revision: a contact with a pending change fails with that error even
        // if the caller's fingerprint is out of date as well.
        if (auto clear = records::ensure_no_pending_item_change(db, id, false, false); !clear) return std::unexpected(std::move(clear.error()));
        // The revision is the fingerprint of the card, not the server's remote_rev, so it also
        // works for contacts that have never had one.
        if (contact->vcard_blob_ref != expected_revision) {
            return std::unexpected(StoreError::conflict(texts::kContactChangedBeforeDelete));
        }
        auto raised = allocate_local_ids(db, LocalIdKind::Contact, 0);
        if (!raised) return std::unexpected(std::move(raised.error()));
        // Only a local row goes now, and its card reference with it in the same transaction.
        // Otherwise the queued deletion still needs the card's fingerprint and the remote id from
        // the loaded contact.
        if (book->kind == "local") {
            auto deleted = run_statement(db, "DELETE FROM contacts WHERE id=?1", {id});
            if (!deleted) return std::unexpected(sql_failure(std::move(deleted.error())));
            auto released = release_blob_reference(db, contact->vcard_blob_ref);
            if (!released) return std::unexpected(sql_failure(std::move(released.error())));
        } else if (auto queued = queue_contact_change(db, *book, *contact, contact->vcard_blob_ref, true); !queued) {
            return std::unexpected(std::move(queued.error()));
        }
        if (book->account < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        // Reported as Removed even when the deletion is only queued, in keeping with
        // list_contact_records, which hides the contact from then on.
        changes.push_back(calendar::item_change(ChangeKind::Contacts, LocalId(book->account), id, ChangeAction::Removed));
        return {};
    });
}

}  // namespace quillpost::store::contacts
