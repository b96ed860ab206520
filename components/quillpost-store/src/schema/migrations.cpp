/*
 * Brings a SQLite database's schema up to date one numbered step at a time, keeping the reached
 * version in the schema_version table. A fresh database is created at version 1 and then takes the
 * same path as an old one: migrate_schema loops over the steps and run_migration_step picks the
 * SQL or function for each. Most steps run inside in_step_frame, which commits the change together
 * with its version number. Steps 9 and 24 rebuild a table and manage their own transaction,
 * because foreign keys must be switched off outside it. Errors travel back as StoreError values,
 * and the first one stops the run.
 */
#include "quillpost/store/migrations.hpp"

#include <string>
#include <vector>

#include "connections.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/texts.hpp"
#include "schema/ddl.hpp"

namespace quillpost::store {

namespace {

using Result = std::expected<void, StoreError>;

[[nodiscard]] std::expected<void, StoreError> run(sqlite3& db, std::string_view sql) {
    auto done = execute_batch(db, sql);
    if (!done) return std::unexpected(StoreError(std::move(done.error())));
    return {};
}

// A failed BEGIN leaves no transaction, and SQLite ends one by itself after some errors, so
// autocommit is checked before ROLLBACK is sent. The outcome of ROLLBACK is dropped so that
// callers still report the error that led here.
void rollback_if_open(sqlite3& db) {
    if (!in_autocommit(db)) (void)execute_batch(db, "ROLLBACK");
}

// BEGIN IMMEDIATE, the body, the version update and the commit; a failure rolls back and keeps the version.
template <class Body>
[[nodiscard]] Result in_step_frame(sqlite3& db, int step, Body&& body) {
    // IMMEDIATE takes the write lock at once, so a competing writer makes the step fail here,
    // before the body has done any work.
    if (auto begun = run(db, "BEGIN IMMEDIATE"); !begun) return begun;
    Result result = body();
    // Runs in the same transaction as the body, so a stored version of N means that step N's
    // changes were committed too. The UPDATE has no WHERE and relies on the row that create_schema
    // inserts.
    if (result) result = run(db, "UPDATE schema_version SET version=" + std::to_string(step));
    if (result) {
        if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
        return {};
    }
    rollback_if_open(db);
    return result;
}

// Creates the step's tables first, then collects the account ids and runs the recount once for
// each, with the id as its only bound parameter. With no accounts the loop does nothing and the
// step still succeeds.
[[nodiscard]] Result outbox_data_step(sqlite3& db) {
    if (auto added = run(db, schema::kStep3Outboxes); !added) return added;
    auto accounts =
        query_rows(db, schema::kStep3OutboxAccounts, {}, [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!accounts) return std::unexpected(StoreError(std::move(accounts.error())));
    for (const auto account : *accounts) {
        if (auto counted = run_statement(db, schema::kStep3Recount, {account}); !counted) {
            return std::unexpected(StoreError(std::move(counted.error())));
        }
    }
    return {};
}

// Tolerates a database that already has the columns: a count of 11 skips the DDL, yet the caller
// still moves the version to 26. A count of 0 adds them. Anything between, say 4, is an error, so
// in_step_frame rolls back and the version stays as it was.
[[nodiscard]] Result shared_folder_columns(sqlite3& db) {
    auto count = count_shared_folder_columns(db);
    if (!count) return std::unexpected(StoreError(std::move(count.error())));
    if (*count == 11) return {};
    if (*count != 0) return std::unexpected(StoreError::invalid(texts::kIncompleteSharedFolderMigration));
    return run(db, schema::kStep26Columns);
}

[[nodiscard]] Result submit_right(sqlite3& db) {
    auto present = has_can_submit_column(db);
    if (!present) return std::unexpected(StoreError(std::move(present.error())));
    if (*present != 0) return {};
    return run(db, schema::kStep27Column);
}

// Foreign keys cannot be switched inside a transaction, and a table that others refer to cannot be rebuilt while
// they are enforced.
[[nodiscard]] Result rebuild_accounts(sqlite3& db, int step, std::string_view rebuild) {
    if (auto off = run(db, "PRAGMA foreign_keys=0"); !off) return off;
    // The lambda turns each early return into a value, so the rollback and the foreign key switch
    // below run on every path out of the transaction.
    Result result = [&]() -> Result {
        if (auto begun = run(db, "BEGIN IMMEDIATE"); !begun) return begun;
        if (auto rebuilt = run(db, rebuild); !rebuilt) return rebuilt;
        // With enforcement off, the rebuild can leave dangling references unnoticed. The check
        // yields one row per violation across the whole database, so a single bad row in any table
        // stops the commit.
        auto broken = query_value<std::int64_t>(db, "SELECT count(*) FROM pragma_foreign_key_check", {});
        if (!broken) return std::unexpected(StoreError(std::move(broken.error())));
        if (*broken != 0) return std::unexpected(StoreError::invalid(texts::kAccountMigrationBrokeReferences));
        if (auto updated = run(db, "UPDATE schema_version SET version=" + std::to_string(step)); !updated) {
            return updated;
        }
        if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
        return {};
    }();
    if (!result) rollback_if_open(db);
    // Reached after success and failure alike. If switching back on fails, that error replaces the
    // result, even when the rebuild has already been committed.
    if (auto on = run(db, "PRAGMA foreign_keys=1"); !on) return on;
    return result;
}

}  // namespace

MigrationHooks default_migration_hooks() {
    return MigrationHooks{&init_configuration_meta, &list_profile_ids};
}

// Gives no row, rather than 0, when the name is absent, so that case comes back as whatever
// query_value reports for an empty result. The two column counts below always yield a row.
std::expected<std::int64_t, SqlError> schema_version_table_exists(sqlite3& db) {
    return query_value<std::int64_t>(db, "SELECT 1 FROM sqlite_master WHERE name='schema_version'", {});
}

std::expected<std::int64_t, SqlError> read_schema_version(sqlite3& db) {
    return query_value<std::int64_t>(db, "SELECT version FROM schema_version", {});
}

// The number of names in this list must match the 11 that shared_folder_columns compares against.
// A missing folders table also counts as 0.
std::expected<std::int64_t, SqlError> count_shared_folder_columns(sqlite3& db) {
    return query_value<std::int64_t>(
        db,
        "SELECT count(*) FROM pragma_table_info('folders') WHERE name IN ('owner','is_shared','can_write',"
        "'can_mark_seen','can_mark_keywords','can_add_items','can_remove_items','can_create_child','can_rename',"
        "'can_delete','shared_role')",
        {});
}

std::expected<std::int64_t, SqlError> has_can_submit_column(sqlite3& db) {
    return query_value<std::int64_t>(db, "SELECT count(*) FROM pragma_table_info('folders') WHERE name='can_submit'",
                                     {});
}

std::expected<void, StoreError> migrate_accounts_add_caldav(sqlite3& db) {
    return rebuild_accounts(db, 9, schema::kStep9Rebuild);
}

std::expected<void, StoreError> migrate_accounts_add_graph(sqlite3& db) {
    return rebuild_accounts(db, 24, schema::kStep24Rebuild);
}

// Builds version 1, not the current schema; migrate_schema has to follow with from_version 1 to
// apply the rest.
std::expected<void, StoreError> create_schema(sqlite3& db) {
    if (auto begun = run(db, "BEGIN IMMEDIATE"); !begun) return begun;
    Result result = run(db, schema::kCreateVersion1);
    // Later steps only UPDATE this row. Without it their updates would match nothing and still
    // succeed, leaving no version recorded.
    if (result) result = run(db, "INSERT INTO schema_version VALUES (1)");
    if (result) {
        if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
        return {};
    }
    rollback_if_open(db);
    return result;
}

std::expected<void, StoreError> run_migration_step(sqlite3& db, int step, const MigrationHooks& hooks) {
    // Wraps a piece of SQL as a body that in_step_frame can call after BEGIN. The closure holds
    // only a view, so the text must outlive the call.
    auto statements = [&db](std::string_view sql) { return [&db, sql]() { return run(db, sql); }; };
    switch (step) {
        case 2:
            return in_step_frame(db, step, statements(schema::kStep2));
        case 3:
            return in_step_frame(db, step, [&] { return outbox_data_step(db); });
        case 4:
            return in_step_frame(db, step, statements(schema::kStep4));
        case 5:
            return in_step_frame(db, step, statements(schema::kStep5));
        case 6:
            return in_step_frame(db, step, statements(schema::kStep6));
        case 7:
            return in_step_frame(db, step, statements(schema::kStep7));
        case 8:
            return in_step_frame(db, step, statements(schema::kStep8));
        case 9:
            return migrate_accounts_add_caldav(db);
        case 10:
            return in_step_frame(db, step, statements(schema::kStep10));
        case 11:
            return in_step_frame(db, step, statements(schema::kStep11));
        case 12:
            return in_step_frame(db, step, statements(schema::kStep12));
        case 13:
            return in_step_frame(db, step, statements(schema::kStep13));
        case 14:
            // The hook runs after the DDL and in the same transaction, so its failure undoes the
            // DDL as well. An empty hook counts as success.
            return in_step_frame(db, step, [&]() -> Result {
                if (auto created = run(db, schema::kStep14); !created) return created;
                return hooks.init_configuration_meta ? hooks.init_configuration_meta(db) : Result{};
            });
        case 15:
            return in_step_frame(db, step, statements(schema::kStep15));
        case 16:
            return in_step_frame(db, step, statements(schema::kStep16));
        case 17:
            return in_step_frame(db, step, statements(schema::kStep17));
        case 18:
            return in_step_frame(db, step, statements(schema::kStep18));
        case 19:
            return in_step_frame(db, step, statements(schema::kStep19));
        case 20:
            return in_step_frame(db, step, [&]() -> Result {
                if (auto created = run(db, schema::kStep20); !created) return created;
                return hooks.list_profile_ids ? hooks.list_profile_ids(db) : Result{};
            });
        case 21:
            return in_step_frame(db, step, statements(schema::kStep21));
        case 22:
            return in_step_frame(db, step, statements(schema::kStep22));
        case 23:
            return in_step_frame(db, step, statements(schema::kStep23));
        case 24:
            return migrate_accounts_add_graph(db);
        case 25:
            return in_step_frame(db, step, statements(schema::kStep25));
        case 26:
            return in_step_frame(db, step, [&] { return shared_folder_columns(db); });
        case 27:
            return in_step_frame(db, step, [&] { return submit_right(db); });
        case 28:
            return in_step_frame(db, step, statements(schema::step_28));
        case 29:
            return in_step_frame(db, step, statements(schema::kStep29Indexes));
        case 30:
            return in_step_frame(db, step, statements(schema::kStep30Indexes));
        case 31:
            return in_step_frame(db, step, statements(schema::kStep31Totals));
        case 32:
            return in_step_frame(db, step, statements(schema::kStep32Totals));
        case 33:
            return in_step_frame(db, step, statements(schema::kStep33HeldMessages));
        case 34:
            return in_step_frame(db, step, statements(schema::kStep34FolderTotals));
        case 35:
            return in_step_frame(db, step, statements(schema::kStep35CachedBodiesIndexed));
        case 36:
            return in_step_frame(db, step, statements(schema::kStep36DiscardedColumn));
        case 37:
            return in_step_frame(db, step, statements(schema::kStep37FolderCachedBodies));
        case 38:
            return in_step_frame(db, step, statements(schema::kStep38TargetMarks));
        case 39:
            return in_step_frame(db, step, statements(schema::kStep39BulkTotals));
        case 40:
            return in_step_frame(db, step, statements(schema::kStep40UnfinishedJobs));
        case 41:
            return in_step_frame(db, step, statements(schema::kStep41ItemTargets));
        default:
            // Step 1 lands here too, since create_schema covers it. Raising kCurrentSchemaVersion
            // without adding a case makes migrate_schema apply the known steps and then fail here.
            return std::unexpected(StoreError::invalid(texts::kUnsupportedSchemaVersion));
    }
}

// from_version must be the version stored in the database, as it is not read again here. From 24
// to a current version of 26, steps 25 and 26 run; when both are equal, nothing does. Each step
// commits separately, so if 26 fails the database stays at 25 and a later call can resume from
// there.
std::expected<void, StoreError> migrate_schema(sqlite3& db, std::int64_t from_version, const MigrationHooks& hooks) {
    if (from_version < 1 || from_version > kCurrentSchemaVersion) {
        return std::unexpected(StoreError::invalid(texts::kUnsupportedSchemaVersion));
    }
    for (auto step = from_version + 1; step <= kCurrentSchemaVersion; ++step) {
        if (auto done = run_migration_step(db, static_cast<int>(step), hooks); !done) return done;
    }
    return {};
}

}  // namespace quillpost::store
