#pragma once
// The repairs that store opening runs on its migration connection for work an interrupted run left behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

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

// What the listed messages of the account count for in its folders now, by the rules of the recount: per folder,
// how many of them count there and how many of those are unread. Taken before and after a change of those messages
// alone, the two move the folders' counts by their difference (shift_folder_counts), which reads those messages
// only, where a recount reads the whole of every folder they touch.
struct FolderCountShare {
    std::int64_t folder_id = 0;
    std::int64_t total = 0;
    std::int64_t unread = 0;
};
[[nodiscard]] std::expected<std::vector<FolderCountShare>, SqlError> folder_count_shares(
    sqlite3& db, contracts::LocalId account_id, std::span<const contracts::LocalId> messages);
[[nodiscard]] std::expected<void, SqlError> shift_folder_counts(sqlite3& db, contracts::LocalId account_id,
                                                               std::span<const FolderCountShare> before,
                                                               std::span<const FolderCountShare> after);

}  // namespace quillpost::store
