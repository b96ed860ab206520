#pragma once
// The folders of the local account, which live only in the store: creating, renaming (every descendant's path
// follows) and deleting an empty folder, and the local account itself with its six role folders, its calendar and
// its address book. These operations do not check that the account is the local one: their callers do.

#include <expected>
#include <optional>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

// Not empty after trimming white space, no "/" and no control character. Names are stored untrimmed.
bool is_valid_folder_name(std::string_view name) noexcept;

// A new folder without role under `parent` (of the same account, not virtual) or at the top; its path must be
// new in the account (Conflict). Its server identifier is its own id in decimal.
[[nodiscard]] std::expected<contracts::Folder, StoreError> create_local_folder(Store& store,
                                                                               contracts::LocalId account_id,
                                                                               std::optional<contracts::LocalId> parent,
                                                                               std::string_view name);
// Renames a folder without role; the paths of all its descendants change with it.
[[nodiscard]] std::expected<void, StoreError> rename_local_folder(Store& store, contracts::LocalId folder_id,
                                                                  std::string_view name);
// Deletes a folder without role, messages and child folders; its id is never handed out again.
[[nodiscard]] std::expected<void, StoreError> delete_local_folder(Store& store, contracts::LocalId folder_id);

// The local account's id, created on first call with its default rows.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> ensure_local_account(
    Store& store, const contracts::CapabilitySet& capabilities);

// The account's virtual Outbox, created on first use; inside the caller's write transaction.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> ensure_outbox_folder(sqlite3& db,
                                                                                 contracts::LocalId account_id);

}  // namespace quillpost::store
