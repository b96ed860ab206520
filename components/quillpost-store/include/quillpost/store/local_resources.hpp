#pragma once
// The storage of local calendars and address books, whose data never leaves the machine: the local provider hands
// the store one iCalendar resource or one vCard at a time, and it is stored by UID, replaced, or removed. A
// resource's name is its record's identifier in decimal, kept as the row's server identity.

#include <expected>
#include <optional>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/vcard/vcard.hpp"

namespace quillpost::store {

struct ResourceImport {
    contracts::RemoteRef remote;  // the collection's account and the resource name; no revision
    bool kept = false;            // an existing resource was left as it was
};

// How an import meets a resource already stored under the UID (with an event, the same recurrence identity).
struct ResourceImportMode {
    // The resource the caller means to replace: Conflict when the UID names no resource or another one.
    std::optional<contracts::LocalId> expected_id;
    // An existing resource stays as it is and is returned.
    bool keep_existing = false;
};

// Into a writable calendar of a local account, which must be `account_id`'s (Forbidden otherwise). The series
// master and each separately stored occurrence of a UID are resources of their own.
[[nodiscard]] std::expected<ResourceImport, StoreError> import_event_resource(
    Store& store, contracts::LocalId calendar_id, contracts::LocalId account_id,
    const calendar::EventSnapshot& snapshot, std::string_view body, const ResourceImportMode& mode);

// Into an address book of a local account, which must be `account_id`'s (Forbidden otherwise).
[[nodiscard]] std::expected<ResourceImport, StoreError> import_contact_resource(
    Store& store, contracts::LocalId addressbook_id, contracts::LocalId account_id, const vcard::ParsedVCard& card,
    std::string_view body, const ResourceImportMode& mode);

// NotFound when the contact is gone, also when it went while this ran.
[[nodiscard]] std::expected<void, StoreError> delete_contact_resource(Store& store, contracts::LocalId contact_id);

}  // namespace quillpost::store
