#pragma once
// The settings table: text keys and compact JSON values, user preferences and internal state. Owners of keys
// decode their own values.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

class Store;

// The value's JSON text; a missing key is NoRow, which callers turn into absence.
[[nodiscard]] std::expected<std::string, SqlError> load_setting_json(sqlite3& db, std::string_view key);
[[nodiscard]] std::expected<std::string, SqlError> load_ui_preferences_json(sqlite3& db);
[[nodiscard]] std::expected<bool, SqlError> setting_exists(sqlite3& db, std::string_view key);
// Inserts the key, or replaces the value of an existing key in place.
[[nodiscard]] std::expected<void, SqlError> put_setting(sqlite3& db, std::string_view key, std::string_view value_json);
// Deleting a missing key is no failure.
[[nodiscard]] std::expected<void, SqlError> delete_setting(sqlite3& db, std::string_view key);
// 32 lower-case hexadecimal digits from 16 random bytes.
[[nodiscard]] std::expected<std::string, SqlError> new_random_hex_id(sqlite3& db);
// A string setting read on a reader connection: absent without a row; any value but a JSON string is Json.
// Blocks: run it as its own task on the blocking pool.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> read_setting_task(Store& store,
                                                                                      std::string_view key);

// Deletes one row as a statement of its own on the writer connection (with its writer-queue ticket); a missing
// key is no failure. Publishes nothing.
[[nodiscard]] std::expected<void, StoreError> remove_setting(Store& store, std::string_view key);
// Inserts or replaces one row the same way, outside any transaction. Publishes nothing.
[[nodiscard]] std::expected<void, StoreError> write_setting(Store& store, std::string_view key,
                                                            std::string_view value_json);

}  // namespace quillpost::store
