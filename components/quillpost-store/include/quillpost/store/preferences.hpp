#pragma once
// The user's preferences: one settings row "ui.preferences" holding an object of preference names and values.
// A missing row or member means the preference's default. Only known preferences with valid values are stored.

#include <expected>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

// Invalid "Settings must be an object", "Unknown or unavailable preference" or "Invalid preference value"; members
// are checked in ascending key order and the first failing one decides. An empty object passes.
[[nodiscard]] std::expected<void, StoreError> validate_preferences(const contracts::JsonValue& patch);
// For preferences from another device: validate_preferences, then Invalid "Device-local preference cannot be
// shared" for a member that only this device may hold.
[[nodiscard]] std::expected<void, StoreError> validate_shared_preferences(const contracts::JsonValue& patch);
// Every preference: the stored values over the defaults. On the caller's connection (its transaction, if any).
// Stored members this build does not know, or whose value it would refuse, read as their defaults.
[[nodiscard]] std::expected<contracts::JsonValue::Object, StoreError> load_preferences(sqlite3& db);
// The stored object as written, members of other builds included; empty without a row.
[[nodiscard]] std::expected<contracts::JsonValue::Object, StoreError> load_stored_preferences(sqlite3& db);

// Checks the patch, records a new shared-configuration revision for every shareable preference whose value
// changes, merges the patch into the stored object (only the patch's members are added to it, so defaults stay
// unwritten and members of other builds stay as they were), commits and announces a settings change.
[[nodiscard]] std::expected<void, StoreError> save_setting(Store& store, const contracts::JsonValue& patch);
void publish_settings_change(Store& store);

}  // namespace quillpost::store
