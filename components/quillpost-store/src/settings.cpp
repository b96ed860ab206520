/*
 * Reads, writes and deletes JSON texts stored by key in the settings table. The functions that
 * take a sqlite3 handle run one statement on the caller's connection, so they can take part in a
 * transaction already open there, and report SqlError. Those that take a Store open a connection
 * of their own, call the first group and turn its errors into StoreError.
 */
#include "quillpost/store/settings.hpp"

#include "connections.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

std::expected<std::string, SqlError> load_setting_json(sqlite3& db, std::string_view key) {
    return query_value<std::string>(db, "SELECT value_json FROM settings WHERE key=?1", {key});
}

std::expected<std::string, SqlError> load_ui_preferences_json(sqlite3& db) {
    return query_value<std::string>(db, "SELECT value_json FROM settings WHERE key='ui.preferences'", {});
}

// EXISTS yields a row whether or not the key is there, so a missing key reads as false and not as
// an error.
std::expected<bool, SqlError> setting_exists(sqlite3& db, std::string_view key) {
    return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM settings WHERE key=?1)", {key});
}

// The text is stored as given, without a check that it is JSON.
std::expected<void, SqlError> put_setting(sqlite3& db, std::string_view key, std::string_view value_json) {
    auto written = run_statement(db,
                                 "INSERT INTO settings(key,value_json) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                                 "value_json=excluded.value_json",
                                 {key, value_json});
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

// Deleting a key that has no row succeeds too.
std::expected<void, SqlError> delete_setting(sqlite3& db, std::string_view key) {
    auto deleted = run_statement(db, "DELETE FROM settings WHERE key=?1", {key});
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return {};
}

// SQLite supplies the randomness: 16 random bytes become 32 lowercase hex digits. No table is
// read.
std::expected<std::string, SqlError> new_random_hex_id(sqlite3& db) {
    return query_value<std::string>(db, "SELECT lower(hex(randomblob(16)))", {});
}

std::expected<std::optional<std::string>, StoreError> read_setting_task(Store& store, std::string_view key) {
    auto connection = open_read_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto text = query_optional_row(load_setting_json(**connection, key));
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    // No row for the key is a normal outcome, kept apart from a failed query: an empty optional,
    // not an error.
    if (!*text) return std::optional<std::string>();
    // Only a JSON string is accepted: stored "abc" with its quotes gives abc, while a stored 12 or
    // {} ends in a JSON error.
    auto value = contracts::json::read_json_text<std::string>(**text);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    return std::optional<std::string>(std::move(*value));
}

std::expected<void, StoreError> remove_setting(Store& store, std::string_view key) {
    auto connection = open_write_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    if (auto deleted = delete_setting(**connection, key); !deleted) {
        return std::unexpected(StoreError(std::move(deleted.error())));
    }
    return {};
}

std::expected<void, StoreError> write_setting(Store& store, std::string_view key, std::string_view value_json) {
    auto connection = open_write_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    if (auto written = put_setting(**connection, key, value_json); !written) {
        return std::unexpected(StoreError(std::move(written.error())));
    }
    return {};
}

}  // namespace quillpost::store
