#pragma once
// What the store looks up about one account: its kind, settings, capabilities and addresses.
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

[[nodiscard]] std::expected<bool, SqlError> account_is_remote(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> account_supports_scheduling(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> google_account_exists(sqlite3& db, std::string_view email);

[[nodiscard]] std::expected<bool, SqlError> account_has_unprefixed_folder_ids(sqlite3& db,
                                                                              contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> account_mail_is_empty(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> account_is_ews(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<bool, SqlError> account_has_identity_email(sqlite3& db, contracts::LocalId account_id,
                                                                       std::string_view email);

[[nodiscard]] std::expected<bool, SqlError> account_can_submit_for_owner(sqlite3& db, contracts::LocalId account_id,
                                                                         std::string_view owner);

[[nodiscard]] std::expected<bool, SqlError> gmail_account_matches_email(sqlite3& db, contracts::LocalId account_id,
                                                                        std::string_view email);

[[nodiscard]] std::expected<std::uint16_t, SqlError> load_mobile_mail_days(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<std::int64_t, SqlError> find_local_account_id(sqlite3& db);

// The stored kind value of an account ("imap", "ews", "local", ...).
[[nodiscard]] std::expected<std::string, SqlError> load_account_kind(sqlite3& db, contracts::LocalId account_id);

[[nodiscard]] std::expected<std::string, SqlError> load_account_settings_json(sqlite3& db,
                                                                              contracts::LocalId account_id);

}  // namespace quillpost::store
