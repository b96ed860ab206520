#pragma once
// The local mirror of the shared configuration: this device's identifier, the portable identities of accounts and
// profiles, and the records that stand for each shared item, each stamped with a revision. Every operation is a
// step inside the caller's write transaction; none commits or publishes a change.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// The highest revision counter: 2^53 - 1, exact in every JSON reader.
inline constexpr std::int64_t kMaxConfigurationCounter = 9007199254740991;

struct Register {
    std::int64_t counter = 0;
    std::string device;
    contracts::JsonValue value;
    friend bool operator==(const Register&, const Register&) = default;
};

// A random version-4 UUID in lower case, from SQLite's random source.
[[nodiscard]] std::expected<std::string, StoreError> new_configuration_uuid(sqlite3& db);
// False for the device-local preferences.
bool is_shareable_preference(std::string_view key) noexcept;
// Records a local change of a shared item under the next revision; an unchanged value writes nothing.
[[nodiscard]] std::expected<void, StoreError> next_configuration_revision(sqlite3& db, std::string_view key,
                                                                          const contracts::JsonValue& value);
// Stores a record as it is, keeping its own revision.
[[nodiscard]] std::expected<void, StoreError> upsert_configuration_record(sqlite3& db, std::string_view key,
                                                                          const Register& record);
// Gives a server account its portable identity (once) and records its settings.
[[nodiscard]] std::expected<void, StoreError> ensure_configuration_account_uuid(sqlite3& db,
                                                                                contracts::LocalId account_id);
// The "order" record: the identities of the shared accounts in account order.
[[nodiscard]] std::expected<void, StoreError> write_account_order_record(sqlite3& db);
// Records that the account was removed, under its portable identity; an account that never had one writes nothing.
// The record outlives the account row, so other devices learn of the removal.
[[nodiscard]] std::expected<void, StoreError> write_account_deletion_record(sqlite3& db, contracts::LocalId account_id);
// Conflict unless sharing is on under `generation`: exchange work begun before sharing was switched off or set up
// anew must not write.
[[nodiscard]] std::expected<void, StoreError> ensure_configuration_generation(sqlite3& db, std::int64_t generation);
// Every record, by key. A reader connection is enough.
[[nodiscard]] std::expected<std::map<std::string, Register>, StoreError> list_configuration_records(sqlite3& db);
// Schema step 14: the meta row with a new device identifier, the account identities and records, the order record
// and the shareable preferences.
[[nodiscard]] std::expected<void, StoreError> init_configuration_meta(sqlite3& db);
// Schema step 20: a portable identity for every account profile that has none.
[[nodiscard]] std::expected<void, StoreError> list_profile_ids(sqlite3& db);

}  // namespace quillpost::store
