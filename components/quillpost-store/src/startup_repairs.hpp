#pragma once
// The repairs that store opening runs on its migration connection for work an interrupted run left behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

inline constexpr std::string_view kContentStagingLockName = "content-staging.lock";

// Gives back the references of abandoned download reservations and empties cache_staging, in one transaction,
// unless another holder has the staging lock (then 0 and nothing is touched). The number of reservations released.
[[nodiscard]] std::expected<std::uint64_t, StoreError> reclaim_cache_staging(sqlite3& db,
                                                                             const std::filesystem::path& data_dir);

// Sets every folder's total and unread counts of the account from its visible messages. Runs inside the caller's
// write transaction.
[[nodiscard]] std::expected<void, SqlError> recount_folder_counts(sqlite3& db, contracts::LocalId account_id);
// The same counts for the listed folders of the account only: a message counts in exactly the folders it lives in
// or is a member of, so a change to some messages moves the counts of their folders alone. Reads the messages of
// those folders, not the whole account.
[[nodiscard]] std::expected<void, SqlError> recount_folder_counts(sqlite3& db, contracts::LocalId account_id,
                                                                  std::span<const contracts::LocalId> folders);

}  // namespace quillpost::store
