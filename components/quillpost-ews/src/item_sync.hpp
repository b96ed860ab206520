#pragma once
// One synchronisation step of a folder's items: SyncFolderItems pages until the server has delivered its last
// change, folded into one answer per item, with the checkpoint to hand back next time.

#include <expected>
#include <optional>
#include <string>

#include "connection.hpp"
#include "quillpost/contracts/identity.hpp"
#include "sync_changes.hpp"

namespace quillpost::ews {

inline constexpr std::uint32_t kMaxSyncRequests = 100'000;

// `checkpoint` absent: the folder from its beginning. `shape` absent: ids only, and no item elements are kept.
// A SyncState the server no longer accepts is Conflict: the caller starts again without a checkpoint.
[[nodiscard]] std::expected<EwsItemChanges, contracts::ProviderError> ews_sync_folder_items(
    contracts::LocalId account, const EwsConnection& connection, const contracts::RemoteRef& folder,
    const std::optional<std::string>& checkpoint, const std::optional<std::string>& shape,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::ews
