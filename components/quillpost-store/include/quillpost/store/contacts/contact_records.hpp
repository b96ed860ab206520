#pragma once
// Contacts and address books as the user and outside agents edit them. A contact of a server address book is
// written locally at once and its change queued for the server in the same transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/vcard/vcard.hpp"

namespace quillpost::store::contacts {

// A `contacts` row (every column by name, and the address book's `account_id`) as a Contact.
[[nodiscard]] std::expected<contracts::Contact, SqlError> read_contact_row(const Row& row);

[[nodiscard]] std::expected<contracts::Contact, StoreError> get_contact_record(Store& store, contracts::LocalId id);
[[nodiscard]] std::expected<std::vector<contracts::AddressBook>, StoreError> list_addressbook_records(
    Store& store, contracts::LocalId account_id);

// At most 200 contacts a page. The search text matches the display name, the organisation or one of the e-mail
// addresses (ASCII case ignored); the empty text matches every contact. Contacts whose deletion waits for the
// server, and those of accounts being removed, are left out.
[[nodiscard]] std::expected<std::vector<contracts::Contact>, StoreError> list_contact_records(
    Store& store, const std::optional<std::vector<contracts::LocalId>>& addressbook_ids, std::string_view search,
    std::uint32_t offset, std::uint32_t limit);

// One page of the address book by display name (contacts without one first) and id, whatever the state of its
// account; `limit` above 500 reads 500.
[[nodiscard]] std::expected<std::vector<contracts::Contact>, StoreError> page_addressbook_contacts(
    Store& store, contracts::LocalId addressbook_id, std::uint32_t offset, std::uint32_t limit);

// Every contact that page_addressbook_contacts pages through, in its order, read in one read transaction: a
// contact that is written or removed meanwhile is listed once or not at all.
[[nodiscard]] std::expected<std::vector<contracts::Contact>, StoreError> list_addressbook_contact_records(
    Store& store, contracts::LocalId addressbook_id);

// Without `id`, a creation whose card UID is its creation token: repeated with the same body it returns the
// contact already made. With `id`, an update of the contact last read at `expected_revision`.
struct ContactSaveTarget {
    std::optional<contracts::LocalId> id;
    contracts::Fingerprint expected_revision;
};

[[nodiscard]] std::expected<contracts::LocalId, StoreError> save_contact(Store& store,
                                                                         contracts::LocalId addressbook_id,
                                                                         const vcard::ParsedVCard& card,
                                                                         std::string_view body,
                                                                         const ContactSaveTarget& target);

[[nodiscard]] std::expected<void, StoreError> delete_contact(Store& store, contracts::LocalId id,
                                                             const contracts::Fingerprint& expected_revision);

}  // namespace quillpost::store::contacts
