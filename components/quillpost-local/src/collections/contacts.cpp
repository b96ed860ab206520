// The address books of the local account and their contacts as the provider contract reports them.

#include "collections/collection_steps.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/local/local_provider.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "quillpost/store/local_resources.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "resource_ids.hpp"
#include "snapshots.hpp"
#include "store_errors.hpp"
#include "texts.hpp"

namespace quillpost::local {

using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

// What a contact's snapshot digest covers: its reference, its UID and its stored card.
struct ContactItemRecord {
    contracts::RemoteRef remote;
    std::string uid;
    std::string vcard;
};
QUILLPOST_RECORD(ContactItemRecord, (remote, uid, vcard))

[[nodiscard]] std::expected<contracts::AddressBook, ProviderError> resolve_local_address_book(
    store::Store& store, const contracts::RemoteRef& ref) {
    // Lists the books of the account the reference carries, so callers must have checked owns()
    // before. The first book with the remote id wins, and no match is NotFound.
    auto books = store::contacts::list_addressbook_records(store, ref.account_id);
    if (!books) return store_failure(books.error());
    for (auto& book : *books)
        if (book.remote.remote_id == ref.remote_id) return std::move(book);
    return std::unexpected(ProviderError::NotFound{});
}

// The stored contact a reference names, which must be of `account_id`.
[[nodiscard]] std::expected<contracts::Contact, ProviderError> resolve_contact(store::Store& store,
                                                                               contracts::LocalId account_id,
                                                                               const contracts::RemoteRef& ref) {
    // As with events, the remote id of a contact is its row id in text form, and text that gives
    // no row id ends as NotFound.
    const auto id = row_id_of(ref.remote_id);
    if (!id) return std::unexpected(ProviderError::NotFound{});
    auto contact = store::contacts::get_contact_record(store, *id);
    if (!contact) return store_failure(contact.error());
    // The store was asked for the row alone, so only this comparison keeps a contact of another
    // account from being exported or deleted through this provider.
    if (contact->remote.account_id != account_id) return std::unexpected(contracts::foreign_reference_error());
    return std::move(*contact);
}

// The card is kept as a blob beside its row. Callers get either its text or a ProviderError,
// whether the read or the check of the text failed.
[[nodiscard]] std::expected<std::string, ProviderError> stored_card_text(store::Store& store,
                                                                         const contracts::Contact& contact) {
    auto bytes = store::read_blob(store, contact.vcard_blob_ref);
    if (!bytes) return store_failure(bytes.error());
    return stored_item_text(*bytes);
}

// The shared step of write_contact and import_contact; the stored text is the card written anew.
[[nodiscard]] std::expected<store::ResourceImport, ProviderError> store_contact_item(
    store::Store& store, contracts::LocalId account_id, const contracts::RemoteRef& collection, std::string_view item,
    const std::optional<contracts::RemoteRef>& existing, std::optional<std::string_view> expected_uid) {
    auto book = resolve_local_address_book(store, collection);
    if (!book) return std::unexpected(std::move(book.error()));
    // Nothing has been written at this point, so a card that does not parse or carries the wrong
    // UID changes nothing in the store.
    auto card = vcard::parse_vcard(item);
    if (!card) return std::unexpected(std::move(card.error()));
    if (expected_uid && *expected_uid != card->uid)
        return std::unexpected(contracts::protocol_error(contracts::kContactUidMismatch));
    store::ResourceImportMode mode;
    // Set for imports alone: import_contact names the UID it expects, write_contact does not. The
    // store's answer to it comes back as `kept`, which import_outcome reads.
    mode.keep_existing = expected_uid.has_value();
    if (existing) {
        // A contact can be replaced only within the address book the collection names. Row 12 of
        // book 3 offered together with book 4 is refused as foreign, even when both books are of
        // this account.
        const auto id = row_id_of(existing->remote_id);
        if (!id) return std::unexpected(ProviderError::NotFound{});
        auto stored = store::contacts::get_contact_record(store, *id);
        if (!stored) return store_failure(stored.error());
        if (stored->addressbook_id != book->id) return std::unexpected(contracts::foreign_reference_error());
        mode.expected_id = *id;
    }
    // The text is produced from the parsed card, so a later fetch can differ from `item` in its
    // layout. Code that compares cards should compare with what was fetched, not with what was
    // sent.
    const std::string canonical = vcard::serialize_vcard_lines(*card);
    // The card and its text come from the same parse, so the columns and the stored text describe
    // the same contact.
    auto imported = store::import_contact_resource(store, book->id, account_id, *card, canonical, mode);
    if (!imported) return store_failure(imported.error());
    return std::move(*imported);
}

}  // namespace

// Reads the address book rows of this account on each call, and gives an empty list when the store
// has none.
ProviderResult<std::vector<contracts::RemoteAddressBook>> LocalProvider::list_address_books(
    const contracts::CancelToken&) {
    auto books = store::contacts::list_addressbook_records(*store_, account_id());
    if (!books) return store_failure(books.error());
    std::vector<contracts::RemoteAddressBook> out;
    out.reserve(books->size());
    // Filled by position, so the order of the values must follow the fields of RemoteAddressBook.
    for (const auto& b : *books)
        out.push_back(contracts::RemoteAddressBook{b.remote, b.name, b.is_default, b.can_write, b.kind});
    return out;
}

// Unlike events, contacts have no window: the whole address book is read on each call, and
// snapshot_delta reduces it to what changed since the checkpoint.
ProviderResult<contracts::ResourceDelta> LocalProvider::sync_contacts(const contracts::RemoteRef& address_book,
                                                                      const std::optional<std::string>& checkpoint,
                                                                      const contracts::CancelToken&) {
    if (!owns(address_book)) return std::unexpected(contracts::foreign_reference_error());
    auto book = resolve_local_address_book(*store_, address_book);
    if (!book) return std::unexpected(std::move(book.error()));
    auto contacts = store::contacts::list_addressbook_contact_records(*store_, book->id);
    if (!contacts) return store_failure(contacts.error());

    std::vector<SnapshotItem> items;
    for (const auto& contact : *contacts) {
        auto text = stored_card_text(*store_, contact);
        // A single unreadable card ends the step without a new checkpoint. Skipping it would make
        // the contact look removed in the comparison.
        if (!text) return std::unexpected(std::move(text.error()));
        // Digest first, then move: the next line empties `text` into the item. Since the reference
        // and UID are covered too, a change in either counts as a change of the contact.
        std::string digest = record_digest(ContactItemRecord{contact.remote, contact.uid, *text});
        items.push_back(SnapshotItem{{contact.remote, contact.uid, std::move(*text)}, std::move(digest)});
    }
    // The book's id is enough to name the scope, as there is no window to add. The prefix keeps a
    // book apart from a calendar whose id prints the same.
    return snapshot_delta(*store_, "local-ab-" + book->id.to_string(), checkpoint, std::move(items));
}

// Takes one reference and gives one card, despite the plural name. Ownership is checked in
// export_contact.
ProviderResult<std::string> LocalProvider::fetch_contacts(const contracts::RemoteRef& contact,
                                                          const contracts::CancelToken& cancel) {
    return export_contact(contact, cancel);
}

ProviderResult<contracts::RemoteRef> LocalProvider::write_contact(const contracts::RemoteRef& collection,
                                                                  std::string_view item,
                                                                  const std::optional<contracts::RemoteRef>& existing,
                                                                  const contracts::CancelToken&) {
    // Checked before any lookup, because the address book is then searched under the account its
    // reference carries.
    if (!owns(collection) || (existing && !owns(*existing)))
        return std::unexpected(contracts::foreign_reference_error());
    // No UID is expected, so the card's own UID stands, even when it replaces an existing contact.
    auto stored = store_contact_item(*store_, account_id(), collection, item, existing, std::nullopt);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return stored->remote;
}

ProviderResult<void> LocalProvider::delete_contact(const contracts::RemoteRef& contact, const contracts::CancelToken&) {
    if (!owns(contact)) return std::unexpected(contracts::foreign_reference_error());
    // A reference to a contact that cannot be resolved fails here, before the deletion is tried.
    auto stored = resolve_contact(*store_, account_id(), contact);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto deleted = store::delete_contact_resource(*store_, stored->id); !deleted)
        return store_failure(deleted.error());
    return {};
}

// Answers Unsupported instead of an empty list, so a caller can tell that no search took place
// from a search without matches.
ProviderResult<std::vector<contracts::DirectoryEntry>> LocalProvider::directory_search(std::string_view, std::uint32_t,
                                                                                       const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kLocalDirectorySearch));
}

// Gives the stored card, which is the form written by store_contact_item, and does not build one
// from the row.
ProviderResult<std::string> LocalProvider::export_contact(const contracts::RemoteRef& contact,
                                                          const contracts::CancelToken&) {
    if (!owns(contact)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = resolve_contact(*store_, account_id(), contact);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return stored_card_text(*store_, *stored);
}

// Passes no contact to replace. A card whose UID is not `uid` is refused as a protocol failure
// before the store is asked to import it.
ProviderResult<contracts::ImportOutcome> LocalProvider::import_contact(const contracts::RemoteRef& collection,
                                                                       std::string_view item, std::string_view uid,
                                                                       const contracts::CancelToken&) {
    if (!owns(collection)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = store_contact_item(*store_, account_id(), collection, item, std::nullopt, uid);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return import_outcome(*stored);
}

}  // namespace quillpost::local
