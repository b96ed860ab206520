#pragma once
// Reading folder rows: by id, by server identifier, and the folder list in display order (account order, own
// folders before shared ones, role rank inbox, drafts, sent, trash, junk, archive, outbox, then the rest, then the
// name ignoring ASCII case). The list hides accounts being removed and folders waiting for purge.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

// Any folder row, pending purge or of an account being removed included; NotFound when absent.
[[nodiscard]] std::expected<contracts::Folder, StoreError> get_folder_record(Store& store,
                                                                             contracts::LocalId folder_id);
[[nodiscard]] std::expected<contracts::Folder, StoreError> get_folder_record_on(sqlite3& db,
                                                                                contracts::LocalId folder_id);
// By account and server identifier; the revision is not compared.
[[nodiscard]] std::expected<contracts::Folder, StoreError> get_folder_by_remote_id(Store& store,
                                                                                   const contracts::RemoteRef& ref);
// The folders of one account, or of all accounts, in display order.
[[nodiscard]] std::expected<std::vector<contracts::Folder>, StoreError> list_folder_records(
    Store& store, std::optional<contracts::LocalId> account_id);
// The same on a connection the caller holds.
[[nodiscard]] std::expected<std::vector<contracts::Folder>, StoreError> list_folder_records_on(
    sqlite3& db, std::optional<contracts::LocalId> account_id);

// Which rows a folder action marks for purge.
enum class PurgeTable { Folders, Messages };
// The server references of the account's rows that the folder action `operation_id` marked for purge, skipping
// rows without a server identifier, in the order SQLite returns them. On the caller's connection.
[[nodiscard]] std::expected<std::vector<contracts::RemoteRef>, StoreError> list_pending_purge_remote_refs(
    sqlite3& db, contracts::LocalId account_id, contracts::LocalId operation_id, PurgeTable table);

}  // namespace quillpost::store
