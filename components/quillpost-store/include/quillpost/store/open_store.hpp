#pragma once
// Opening the store: one opener of a data folder at a time (a start-up lock file shared by all processes, and the
// folder's writer queue), creation or migration to the current schema, the start-up repairs, then the pools.
// Nothing is half-opened: on failure every lock taken is released and the error is returned.

#include <expected>
#include <filesystem>
#include <memory>

#include "quillpost/store/error.hpp"
#include "quillpost/store/migrations.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

inline constexpr std::string_view kStartupLockName = "database-startup.lock";

struct OpenOptions {
    StoreOptions store;
    MigrationHooks migrations = default_migration_hooks();
};

// Blocks at the start-up lock, the writer queue and inside SQLite. The caller must not hold a writer ticket of the
// same folder.
[[nodiscard]] std::expected<std::shared_ptr<Store>, StoreError> open_store(std::filesystem::path data_dir,
                                                                           const OpenOptions& options = {});

}  // namespace quillpost::store
