#include "quillpost/store/open_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "connections.hpp"
#include "file_lock.hpp"
#include "local_ids.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

namespace {

using Result = std::expected<void, StoreError>;

// Held shared by every opened store for its life, in any process: an opening that gets it exclusive is the only
// holder of the folder.
constexpr std::string_view kStoreHoldLockName = "store-hold.lock";

std::error_code errno_error() {
    return {errno, std::generic_category()};
}

// The data folder open to the user alone, an earlier one tightened: other local users read nothing in it.
[[nodiscard]] Result make_folder_private(const std::filesystem::path& data_dir) {
    if (::chmod(data_dir.c_str(), 0700) != 0) return std::unexpected(StoreError(errno_error()));
    return {};
}

// The database and its log and index files readable by the user alone, earlier ones too. SQLite gives its log and
// index files the database's own mode. Only a regular file's mode is changed: chmod follows a link, and the file it
// leads to is not the store's (the connection refused what else stood there before this runs).
[[nodiscard]] Result make_database_private(const std::filesystem::path& database) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = database.string() + std::string(suffix);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(StoreError(errno_error()));
        }
        if (!S_ISREG(info.st_mode))
            return std::unexpected(StoreError(std::error_code(contracts::RegularFileError::NotARegularFile)));
        if ((info.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0)
            return std::unexpected(StoreError(errno_error()));
    }
    return {};
}

// Takes the store's hold; when no other store of the folder is open anywhere, first clears what killed writers
// left under the blob store's temporary names.
[[nodiscard]] std::expected<std::shared_ptr<detail::FileLock>, StoreError> hold_store(
    const std::filesystem::path& data_dir) {
    using detail::FileLock;
    const auto path = data_dir / kStoreHoldLockName;
    auto only = FileLock::acquire(path, FileLock::Wait::Try, FileLock::Hold::Exclusive);
    if (!only) {
        if (only.error() != std::errc::resource_unavailable_try_again) return std::unexpected(StoreError(only.error()));
        auto shared = FileLock::acquire(path, FileLock::Wait::Block, FileLock::Hold::Shared);
        if (!shared) return std::unexpected(StoreError(shared.error()));
        return std::make_shared<FileLock>(std::move(*shared));
    }
    auto hold = std::make_shared<FileLock>(std::move(*only));
    if (auto removed = remove_temporary_blob_files(data_dir); !removed) return std::unexpected(removed.error());
    if (auto error = hold->share()) return std::unexpected(StoreError(error));
    return hold;
}

// Rolls back a transaction that a failure left open before the connection closes.
struct MigrationConnection {
    ConnectionHandle db;
    ~MigrationConnection() {
        if (db && !in_autocommit(*db)) (void)execute_batch(*db, "ROLLBACK");
    }
};

[[nodiscard]] Result create_or_migrate(sqlite3& db, const MigrationHooks& hooks) {
    auto exists = query_optional_row(schema_version_table_exists(db));
    if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
    std::optional<std::int64_t> version;
    if (*exists) {
        auto read = query_optional_row(read_schema_version(db));
        if (!read) return std::unexpected(StoreError(std::move(read.error())));
        version = *read;
    }
    if (version) {
        if (*version < 1 || *version > kCurrentSchemaVersion) {
            return std::unexpected(StoreError::invalid(texts::kUnsupportedSchemaVersion));
        }
        return migrate_schema(db, *version, hooks);
    }
    if (auto created = create_schema(db); !created) return created;
    return migrate_schema(db, 1, hooks);
}

[[nodiscard]] Result raise_folder_counter(sqlite3& db) {
    if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(StoreError(begun.error()));
    if (auto sealed = allocate_local_ids(db, LocalIdKind::Folder, 0); !sealed) {
        return std::unexpected(std::move(sealed.error()));
    }
    if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
    return {};
}

[[nodiscard]] Result repair_staged_sync(sqlite3& db) {
    auto accounts = query_rows(
        db,
        "SELECT id FROM accounts WHERE EXISTS(SELECT 1 FROM settings WHERE key='internal.sync_staging.'||accounts.id)",
        {}, [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!accounts) return std::unexpected(StoreError(std::move(accounts.error())));
    for (const auto account : *accounts) {
        if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun) {
            return std::unexpected(StoreError(begun.error()));
        }
        if (auto counted = recount_folder_counts(db, contracts::LocalId(account)); !counted) {
            return std::unexpected(StoreError(counted.error()));
        }
        if (auto deleted = delete_setting(db, "internal.sync_staging." + std::to_string(account)); !deleted) {
            return std::unexpected(StoreError(deleted.error()));
        }
        if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
    }
    return {};
}

// Holds that a job kept after it ended (or that name no job) are given back, so that those messages show again and
// the account's rounds never wait on them.
[[nodiscard]] Result release_ended_job_holds(sqlite3& db) {
    static constexpr std::string_view kStale =
        "in_flight_job_id IS NOT NULL AND in_flight_job_id NOT IN (SELECT id FROM jobs WHERE state NOT IN "
        "('done','cancelled'))";
    // The held rows' own index: the planner would otherwise walk an index of every message for the DISTINCT.
    auto accounts = query_rows(db, "SELECT DISTINCT account_id FROM messages INDEXED BY messages_held WHERE " + std::string(kStale), {},
                               [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!accounts) return std::unexpected(StoreError(std::move(accounts.error())));
    if (accounts->empty()) return {};
    if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(StoreError(begun.error()));
    auto released = run_statement(db, "UPDATE messages SET in_flight_job_id=NULL WHERE " + std::string(kStale), {});
    if (!released) {
        (void)execute_batch(db, "ROLLBACK");
        return std::unexpected(StoreError(std::move(released.error())));
    }
    for (const auto account : *accounts) {
        if (auto counted = recount_folder_counts(db, contracts::LocalId(account)); !counted) {
            (void)execute_batch(db, "ROLLBACK");
            return std::unexpected(StoreError(counted.error()));
        }
    }
    if (auto committed = commit_or_rollback(db); !committed) return std::unexpected(StoreError(committed.error()));
    return {};
}

}  // namespace

std::expected<std::shared_ptr<Store>, StoreError> open_store(std::filesystem::path data_dir,
                                                             const OpenOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return std::unexpected(StoreError(error));
    const auto canonical = std::filesystem::canonical(data_dir, error);
    if (error) return std::unexpected(StoreError(error));
    if (auto tightened = make_folder_private(canonical); !tightened) return std::unexpected(tightened.error());

    // Released in reverse order of declaration on every way out: connection, ticket, queue, lock file.
    auto lock = detail::FileLock::acquire(canonical / kStartupLockName, detail::FileLock::Wait::Block);
    if (!lock) return std::unexpected(StoreError(lock.error()));
    std::optional<detail::FileLock> startup_lock(std::move(*lock));
    auto queue = writer_registry(canonical);
    if (!queue) return std::unexpected(std::move(queue.error()));
    auto entered = writer_queue_enter(*queue);
    if (!entered) return std::unexpected(std::move(entered.error()));
    std::optional<WriterTicket> ticket(std::move(*entered));
    auto hold = hold_store(canonical);
    if (!hold) return std::unexpected(std::move(hold.error()));

    std::uint64_t reclaimed = 0;
    {
        auto opened = open_connection(canonical / kDatabaseFileName);
        if (!opened) return std::unexpected(StoreError(std::move(opened.error())));
        if (auto tightened = make_database_private(canonical / kDatabaseFileName); !tightened) {
            return std::unexpected(tightened.error());
        }
        MigrationConnection connection{std::move(*opened)};
        sqlite3& db = *connection.db;
        if (auto ready = store_connection_init(db, *options.store.busy_wait); !ready) {
            return std::unexpected(StoreError(ready.error()));
        }
        if (auto migrated = create_or_migrate(db, options.migrations); !migrated) {
            return std::unexpected(std::move(migrated.error()));
        }
        if (auto raised = raise_folder_counter(db); !raised) return std::unexpected(std::move(raised.error()));
        auto released = reclaim_cache_staging(db, canonical);
        if (!released) return std::unexpected(std::move(released.error()));
        reclaimed = *released;
        if (auto repaired = repair_staged_sync(db); !repaired) return std::unexpected(std::move(repaired.error()));
        if (auto holds = release_ended_job_holds(db); !holds) return std::unexpected(std::move(holds.error()));
    }

    auto store = Store::open_pools(canonical, *queue, options.store);
    if (!store) return std::unexpected(std::move(store.error()));
    (*store)->keep(std::move(*hold));
    ticket.reset();
    startup_lock.reset();
    if (reclaimed > 0) {
        if (auto collected = collect_unreferenced_blobs(**store); !collected) {
            return std::unexpected(std::move(collected.error()));
        }
    }
    return store;
}

}  // namespace quillpost::store
