#pragma once
// Appointment and calendar look-ups by local or server identity.
// Every look-up runs one fixed statement on the caller's connection, inside the caller's transaction when there is
// one, and neither begins nor ends a transaction. A missing row is the NoRow failure, which each caller passes on,
// turns into absence (query_optional_row) or into its own refusal; SELECT EXISTS and count(*) always answer a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

struct EventBlobAndRemoteId {
    Bytes ical_blob_hash;
    std::string remote_id;
};

[[nodiscard]] std::expected<EventBlobAndRemoteId, SqlError> load_event_blob_and_remote_id(
    sqlite3& db, contracts::LocalId event_id, contracts::LocalId calendar_id);

// The stored event with its calendar's account. No row is NoRow: viewing, saving and deleting an event turn it into
// NotFound, creating a calendar transfer passes it on.
[[nodiscard]] std::expected<contracts::Event, SqlError> load_event_row(sqlite3& db, contracts::LocalId event_id);

struct FoundEvent {
    std::int64_t id = 0;
    std::optional<Bytes> ical_blob_hash;
};

[[nodiscard]] std::expected<FoundEvent, SqlError> find_event_by_remote_id(sqlite3& db, contracts::LocalId calendar_id,
                                                                          std::string_view remote_id);

struct FoundEventWithContent {
    std::int64_t id = 0;
    Bytes ical_blob_hash;
};

[[nodiscard]] std::expected<FoundEventWithContent, SqlError> find_event_with_content_by_remote_id(
    sqlite3& db, contracts::LocalId calendar_id, std::string_view remote_id);

struct FoundCollection {
    std::int64_t id = 0;
    std::optional<std::string> sync_token;
};
// Shared by the calendar and the collaboration look-ups; see first_row.hpp.
inline auto as_tuple(FoundCollection& v) {
    return std::tie(v.id, v.sync_token);
}

[[nodiscard]] std::expected<FoundCollection, SqlError> find_calendar_by_remote_id(sqlite3& db,
                                                                                  contracts::LocalId account_id,
                                                                                  std::string_view remote_id);

[[nodiscard]] std::expected<bool, SqlError> event_series_is_split(sqlite3& db, contracts::LocalId event_id);

[[nodiscard]] std::expected<bool, SqlError> event_uid_exists(sqlite3& db, contracts::LocalId calendar_id,
                                                             std::string_view uid);

[[nodiscard]] std::expected<std::int64_t, SqlError> find_calendar_id_by_remote_id(sqlite3& db,
                                                                                  contracts::LocalId account_id,
                                                                                  std::string_view remote_id);

}  // namespace quillpost::store
