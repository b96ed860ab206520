#pragma once
// The guards that keep new work away from an account being removed and keep the removal away from an account that
// a transfer still involves, and the two per-row steps of the removal's clean-up. All run on the caller's
// connection, inside its transaction; none begins or ends one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// Conflict "This account is being removed" while the account's removal marker exists.
[[nodiscard]] std::expected<void, StoreError> ensure_account_not_removing(sqlite3& db, contracts::LocalId account_id);
// Conflict while a job names the account as source or target and is not done or cancelled, or still holds
// staged content in one of its items.
[[nodiscard]] std::expected<void, StoreError> ensure_no_account_transfers(sqlite3& db, contracts::LocalId account_id);
// The guard of a removal another device started, seen under configuration `generation`: sharing is still on under
// it, the account's deletion record is still there, and no local draft or unfinished local operation would be lost.
// Only reads.
[[nodiscard]] std::expected<void, StoreError> check_shared_account_removal(sqlite3& db, contracts::LocalId account_id,
                                                                           std::int64_t generation);
// Takes the message's full-text entry out with the terms its sidecar kept; nothing to do without an entry.
[[nodiscard]] std::expected<void, StoreError> purge_message_search_terms(sqlite3& db, contracts::LocalId message_id);
class SearchDocumentRemover;
// The same for a message whose row was read already: whether it has an entry, and its sidecar's JSON.
[[nodiscard]] std::expected<void, StoreError> purge_message_search_terms(SearchDocumentRemover& remover,
                                                                       contracts::LocalId message_id, bool indexed,
                                                                       const std::optional<std::string>& sidecar_json);
// Gives back one reference a removed row held: false (nothing changed) when the count was already at 0 or the
// content has no row, which the caller reports as an inconsistency.
[[nodiscard]] std::expected<bool, StoreError> release_account_cache_blob(sqlite3& db,
                                                                         const contracts::Fingerprint& hash);
// Its statement, for a caller that runs it for many rows: one row changed when a reference was given back.
inline constexpr std::string_view kReleaseAccountCacheBlobSql =
    "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0";

}  // namespace quillpost::store
