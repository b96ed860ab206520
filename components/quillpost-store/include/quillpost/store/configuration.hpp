#pragma once
// The local mirror of the shared configuration: this device's identifier, the portable identities of accounts and
// profiles, and the records that stand for each shared item, each stamped with a revision. Every operation is a
// step inside the caller's write transaction; none commits or publishes a change.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// The highest revision counter: 2^53 - 1, exact in every JSON reader.
inline constexpr std::int64_t max_configuration_counter = 9007199254740991;

struct Register {
    std::int64_t counter = 0;
    std::string device;
    contracts::JsonValue value;
    friend bool operator==(const Register&, const Register&) = default;
};

// A random version-4 UUID in lower case, from SQLite's random source.
std::expected<std::string, StoreError> new_configuration_uuid(sqlite3& db);
// False for the device-local preferences.
bool is_shareable_preference(std::string_view key) noexcept;
// Records a local change of a shared item under the next revision; an unchanged value writes nothing.
std::expected<void, StoreError> next_configuration_revision(sqlite3& db, std::string_view key,
                                                            const contracts::JsonValue& value);
// Stores a record as it is, keeping its own revision.
std::expected<void, StoreError> upsert_configuration_record(sqlite3& db, std::string_view key, const Register& record);
// Gives a server account its portable identity (once) and records its settings.
std::expected<void, StoreError> ensure_configuration_account_uuid(sqlite3& db, contracts::LocalId account_id);
// The "order" record: the identities of the shared accounts in account order.
std::expected<void, StoreError> write_account_order_record(sqlite3& db);
// The record "deleted/" + the account's portable identity (value true); nothing for an account never shared. A
// repeated call writes nothing.
[[nodiscard]] std::expected<void, StoreError> write_account_deletion_record(sqlite3& db,
                                                                            contracts::LocalId account_id);
// Conflict "Configuration synchronization was stopped or reconfigured" unless sharing is on under `generation`.
[[nodiscard]] std::expected<void, StoreError> ensure_configuration_generation(sqlite3& db, std::int64_t generation);
// Schema step 14: the meta row with a new device identifier, the account identities and records, the order record
// and the shareable preferences.
std::expected<void, StoreError> init_configuration_meta(sqlite3& db);
// Schema step 20: a portable identity for every account profile that has none.
std::expected<void, StoreError> list_profile_ids(sqlite3& db);

}  // namespace quillpost::store
