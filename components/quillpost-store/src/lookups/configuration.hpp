#pragma once
// Profiles, the shared-configuration mirror and the few counters kept beside them.
// Every look-up runs one fixed statement on the caller's connection, inside the caller's transaction when there is
// one, and neither begins nor ends a transaction. A missing row is the NoRow failure, which each caller passes on,
// turns into absence (query_optional_row) or into its own refusal; SELECT EXISTS and count(*) always answer a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

[[nodiscard]] std::expected<bool, SqlError> configuration_account_is_mapped(sqlite3& db, std::string_view uuid);

[[nodiscard]] std::expected<bool, SqlError> configuration_record_exists(sqlite3& db, std::string_view key);

[[nodiscard]] std::expected<bool, SqlError> mobile_device_policy_exists(sqlite3& db);

[[nodiscard]] std::expected<bool, SqlError> profile_id_exists(sqlite3& db, contracts::LocalId profile_id);

[[nodiscard]] std::expected<std::int64_t, SqlError> count_account_profiles(sqlite3& db);

[[nodiscard]] std::expected<std::uint16_t, SqlError> count_assistant_sends_today(sqlite3& db);

[[nodiscard]] std::expected<std::int64_t, SqlError> probe_account_profile(sqlite3& db, contracts::LocalId profile_id);

// The local account of a shared-configuration account; NULL once that account is gone.
[[nodiscard]] std::expected<std::optional<std::int64_t>, SqlError> load_configuration_account_id(sqlite3& db,
                                                                                                 std::string_view uuid);

[[nodiscard]] std::expected<std::string, SqlError> load_configuration_record(sqlite3& db, std::string_view key);

}  // namespace quillpost::store
