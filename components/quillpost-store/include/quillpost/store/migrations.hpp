#pragma once
// The schema and its migrations. A new database is created at version 1 and then runs every step up to the current
// version, so new and upgraded databases end with identical schemas. Each step commits with its version update.
// All of this runs on the migration connection, outside any transaction between steps.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

inline constexpr std::int64_t kCurrentSchemaVersion = 41;

// The work of other store modules that two steps run inside their transaction.
struct MigrationHooks {
    // Step 14: the configuration mirror's meta row, account identities and first records.
    std::function<std::expected<void, StoreError>(sqlite3&)> init_configuration_meta;
    // Step 20: the portable identities of the account profiles.
    std::function<std::expected<void, StoreError>(sqlite3&)> list_profile_ids;
};

// The store's own forms of the hooks.
MigrationHooks default_migration_hooks();

// Version 1, in one transaction; on failure nothing of the schema remains.
[[nodiscard]] std::expected<void, StoreError> create_schema(sqlite3& db);
// Turns version step-1 into version step (2 to 27).
[[nodiscard]] std::expected<void, StoreError> run_migration_step(sqlite3& db, int step, const MigrationHooks& hooks);
// Runs every step after `from_version` up to the current version, stopping at the first failure.
[[nodiscard]] std::expected<void, StoreError> migrate_schema(sqlite3& db, std::int64_t from_version,
                                                             const MigrationHooks& hooks);

[[nodiscard]] std::expected<std::int64_t, SqlError> schema_version_table_exists(sqlite3& db);
[[nodiscard]] std::expected<std::int64_t, SqlError> read_schema_version(sqlite3& db);
[[nodiscard]] std::expected<std::int64_t, SqlError> count_shared_folder_columns(sqlite3& db);
[[nodiscard]] std::expected<std::int64_t, SqlError> has_can_submit_column(sqlite3& db);

[[nodiscard]] std::expected<void, StoreError> migrate_accounts_add_caldav(sqlite3& db);
[[nodiscard]] std::expected<void, StoreError> migrate_accounts_add_graph(sqlite3& db);

}  // namespace quillpost::store
