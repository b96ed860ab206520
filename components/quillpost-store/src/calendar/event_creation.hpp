#pragma once
// Creation records of appointments: a retried creation (the same calendar and UID) reaches the record of its first
// attempt, finds the stamp the body was written with and, once the row exists, the event it produced. All run on
// the caller's write connection inside its transaction.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "records/profile_records.hpp"

namespace quillpost::store::calendar {

// "internal.event_creation.<calendar>.<SHA-256 of the UID in lower-case hex>": a UID of any length or content
// makes a key of fixed shape.
[[nodiscard]] std::string event_creation_key(contracts::LocalId calendar_id, std::string_view uid);

// None when nothing was reserved under the key; Json when the stored value is not a creation record.
[[nodiscard]] std::expected<std::optional<records::Creation>, StoreError> read_creation_token(sqlite3& db,
                                                                                           std::string_view key);

// Conflict "The original created event was removed; start a new draft" when the record names an event that no
// longer exists in the calendar under the UID.
[[nodiscard]] std::expected<void, StoreError> ensure_created_event_exists(sqlite3& db,
                                                                          std::optional<contracts::LocalId> event_id,
                                                                          contracts::LocalId calendar_id,
                                                                          std::string_view uid);

// Names the event in a record that names none yet; false (nothing written) without a record or when it is bound.
[[nodiscard]] std::expected<bool, StoreError> bind_creation_record(sqlite3& db, std::string_view key,
                                                                   const std::optional<records::Creation>& record,
                                                                   contracts::LocalId event_id);

}  // namespace quillpost::store::calendar
