/*
 * Covers the configuration mirror, the account profiles and the assistant's daily send count, each
 * with one statement. Existence tests answer false for a missing row, whereas the loads and the
 * probe report it as NoRow.
 */
#include "lookups/configuration.hpp"

namespace quillpost::store {

using contracts::LocalId;

// A row whose account_id is NULL counts as unmapped, the same as an unknown uuid.
std::expected<bool, SqlError> configuration_account_is_mapped(sqlite3& db, std::string_view uuid) {
    return query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM configuration_accounts WHERE uuid=?1 AND account_id IS NOT NULL)", {uuid});
}

std::expected<bool, SqlError> configuration_record_exists(sqlite3& db, std::string_view key) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM configuration_records WHERE key=?1)", {key});
}

std::expected<bool, SqlError> mobile_device_policy_exists(sqlite3& db) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM mobile_device_policy)", {});
}

std::expected<bool, SqlError> profile_id_exists(sqlite3& db, LocalId profile_id) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM account_profiles WHERE id=?1)", {profile_id});
}

std::expected<std::int64_t, SqlError> count_account_profiles(sqlite3& db) {
    return query_value<std::int64_t>(db, "SELECT count(*) FROM account_profiles", {});
}

// The day runs from midnight to midnight in UTC, as date('now') is not local time. The lower bound
// is included and the upper one is not, so a claim at exactly midnight belongs to the new day
// only.
std::expected<std::uint16_t, SqlError> count_assistant_sends_today(sqlite3& db) {
    return query_value<std::uint16_t>(db,
                                      "SELECT count(*) FROM assistant_action_receipts WHERE action_kind='send_mail' "
                                      "AND claimed_at>=date('now') AND claimed_at<date('now','+1 day')",
                                      {});
}

// Selects the constant 1, so success only says that the profile exists. A missing profile is a
// NoRow failure here, where profile_id_exists answers false.
std::expected<std::int64_t, SqlError> probe_account_profile(sqlite3& db, LocalId profile_id) {
    return query_value<std::int64_t>(db, "SELECT 1 FROM account_profiles WHERE id=?1", {profile_id});
}

// Three outcomes: NoRow for an unknown uuid, an empty optional for a row whose account_id is NULL,
// and otherwise the id.
std::expected<std::optional<std::int64_t>, SqlError> load_configuration_account_id(sqlite3& db, std::string_view uuid) {
    return query_value<std::optional<std::int64_t>>(db, "SELECT account_id FROM configuration_accounts WHERE uuid=?1",
                                                    {uuid});
}

std::expected<std::string, SqlError> load_configuration_record(sqlite3& db, std::string_view key) {
    return query_value<std::string>(db, "SELECT value_json FROM configuration_records WHERE key=?1", {key});
}

}  // namespace quillpost::store
