#pragma once
// The counters of the unified views across accounts (optionally within one account profile) and of one
// account's storage. Reads only, each in one snapshot.

#include <cstdint>
#include <expected>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::records {

// Messages in the inbox, drafts, sent and trash folders of every account together.
struct UnifiedFolderCounts {
    std::int64_t inbox = 0;
    std::int64_t drafts = 0;
    std::int64_t sent = 0;
    std::int64_t trash = 0;
    friend bool operator==(const UnifiedFolderCounts&, const UnifiedFolderCounts&) = default;
};
QUILLPOST_RECORD(UnifiedFolderCounts, (inbox, drafts, sent, trash))

}  // namespace quillpost::store::records

namespace quillpost::store {

// Unread messages of the unified inbox: not leaving for the trash, not deleted, junk, a draft, waiting for purge or
// discarded, in an inbox (own folder or membership) and in no trash, junk, drafts or outbox folder of its account,
// of an account not being removed. A profile that does not exist is NotFound.
[[nodiscard]] std::expected<std::int64_t, StoreError> count_unified_inbox_unread(
    Store& store, std::optional<contracts::LocalId> profile_id);
// The unified inbox's unread count and the totals of the unified drafts, sent and trash views.
[[nodiscard]] std::expected<records::UnifiedFolderCounts, StoreError> count_unified_folders(
    Store& store, std::optional<contracts::LocalId> profile_id);
// NotFound for an account without a row.
[[nodiscard]] std::expected<contracts::AccountStatistics, StoreError> read_account_storage_summary(
    Store& store, contracts::LocalId account_id);

}  // namespace quillpost::store
