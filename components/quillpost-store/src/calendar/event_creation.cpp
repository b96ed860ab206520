/*
 * Keeps track of event creations through records in the settings table, so that a creation can be
 * recognised by its calendar and uid. The key from event_creation_key finds the record,
 * read_creation_token loads it, and bind_creation_record ties it to the event's local id.
 * ensure_created_event_exists checks that such an id still points to the same event.
 */
#include "event_creation.hpp"

#include <utility>

#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::calendar {

std::string event_creation_key(contracts::LocalId calendar_id, std::string_view uid) {
    return records::creation_setting_key(calendar_id, contracts::fingerprint_to_hex(contracts::Fingerprint::of(uid)));
}

std::expected<std::optional<records::Creation>, StoreError> read_creation_token(sqlite3& db, std::string_view key) {
    auto text = query_optional_row(query_value<std::string>(db, "SELECT value_json FROM settings WHERE key=?1", {key}));
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    // No stored row is a normal result, an empty optional; text that cannot be deserialized is an
    // error instead.
    if (!*text) return std::optional<records::Creation>();
    auto record = records::deserialize_creation_record(**text);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<records::Creation>(std::move(*record));
}

std::expected<void, StoreError> ensure_created_event_exists(sqlite3& db, std::optional<contracts::LocalId> event_id,
                                                            contracts::LocalId calendar_id, std::string_view uid) {
    // Without an id there is no event to check yet, so this passes. Otherwise id, calendar and uid
    // must all match: an event 7 now in another calendar counts as removed and gives a conflict.
    if (!event_id) return {};
    auto exists = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM events WHERE id=?1 AND calendar_id=?2 AND uid=?3)",
                                    {*event_id, calendar_id, uid});
    if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
    if (!*exists) return std::unexpected(StoreError::conflict(texts::kCreatedEventRemoved));
    return {};
}

std::expected<bool, StoreError> bind_creation_record(sqlite3& db, std::string_view key,
                                                     const std::optional<records::Creation>& record,
                                                     contracts::LocalId event_id) {
    // A record that already has an id is never bound again, so the first event keeps it.
    if (!record || record->id) return false;
    return records::complete_creation_record(db, key, event_id);
}

}  // namespace quillpost::store::calendar
