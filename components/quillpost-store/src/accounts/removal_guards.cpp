/*
 * Answers whether an account may be used or removed, and undoes what a removed row held in the
 * search index and the blob table. The checks turn a single EXISTS query into success or a
 * conflict, so a conflict means the state forbids the step, while other errors mean the query
 * itself failed. The clean-up steps change data and rely on the caller's transaction to undo them
 * if a later step fails.
 */
#include "accounts/removal_guards.hpp"

#include "mail/search_document_remover.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/records/message_sidecar.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

using contracts::LocalId;
// Only the presence of the marker's key counts; its value is not read.
std::expected<void, StoreError> ensure_account_not_removing(sqlite3& db, LocalId account_id) {
    auto marked =
        query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM settings WHERE key=?1)", {account_removal_key(account_id)});
    if (!marked) return std::unexpected(StoreError(std::move(marked.error())));
    if (*marked) return std::unexpected(StoreError::conflict(texts::kAccountBeingRemoved));
    return {};
}

std::expected<void, StoreError> ensure_no_account_transfers(sqlite3& db, LocalId account_id) {
    // The cast lets an id match whether the JSON holds it as a number or as text, since SQLite
    // does not treat '3' and 3 as equal. A side without an account id gives NULL and does not
    // match. A finished job from account 3 to 5 still blocks both while one of its items has a
    // fingerprint.
    auto busy = query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM jobs WHERE (CAST(json_extract(source_json,'$.account_id') AS INTEGER)=?1 OR "
        "CAST(json_extract(target_json,'$.account_id') AS INTEGER)=?1) AND (state NOT IN('done','cancelled') OR "
        "EXISTS(SELECT 1 FROM job_items WHERE job_items.job_id=jobs.id AND job_items.fingerprint IS NOT NULL)))",
        {account_id});
    if (!busy) return std::unexpected(StoreError(std::move(busy.error())));
    if (*busy) return std::unexpected(StoreError::conflict(texts::kAccountTransfersPending));
    return {};
}

std::expected<void, StoreError> check_shared_account_removal(sqlite3& db, LocalId account_id,
                                                            std::int64_t generation) {
    // The generation comes first: the later answers only matter if the configuration is still the
    // one the caller saw.
    if (auto current = ensure_configuration_generation(db, generation); !current) return current;
    auto pending = query_value<bool>(db,
                                     "SELECT EXISTS(SELECT 1 FROM configuration_accounts c JOIN configuration_records r "
                                     "ON r.key='deleted/'||c.uuid WHERE c.account_id=?1)",
                                     {account_id});
    if (!pending) return std::unexpected(StoreError(std::move(pending.error())));
    if (!*pending) return std::unexpected(StoreError::conflict(texts::kSharedRemovalNoLongerPending));
    // A draft counts as unsynced while it has no remote id, and a local operation in any state
    // other than 'done'.
    auto unsynced = query_value<bool>(db,
                                      "SELECT EXISTS(SELECT 1 FROM messages WHERE account_id=?1 AND draft=1 AND "
                                      "remote_id IS NULL) OR EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND "
                                      "state<>'done')",
                                      {account_id});
    if (!unsynced) return std::unexpected(StoreError(std::move(unsynced.error())));
    if (*unsynced) return std::unexpected(StoreError::conflict(texts::kSharedRemovalUnsyncedWork));
    return {};
}

// Reads both facts in one query and hands them to the overload below. The scalar subquery gives
// NULL for a missing message instead of no row, so an index entry whose message is gone reaches
// the overload as "indexed, no sidecar" and ends in a conflict there.
std::expected<void, StoreError> purge_message_search_terms(sqlite3& db, LocalId message_id) {
    auto row = query_first_row(
        db, "SELECT EXISTS(SELECT 1 FROM messages_fts_map WHERE message_id=?1),(SELECT sidecar_json FROM messages "
            "WHERE id=?1)",
        {message_id}, [](const Row& r) -> std::expected<std::pair<bool, std::optional<std::string>>, SqlError> {
            auto indexed = r.get<bool>(0);
            if (!indexed) return std::unexpected(std::move(indexed.error()));
            auto sidecar = r.get<std::optional<std::string>>(1);
            if (!sidecar) return std::unexpected(std::move(sidecar.error()));
            return std::pair{*indexed, std::move(*sidecar)};
        });
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    // Returning early spares messages without an entry the cost of preparing a remover.
    if (!row->first) return {};
    auto remover = SearchDocumentRemover::prepare(db);
    if (!remover) return std::unexpected(std::move(remover.error()));
    return purge_message_search_terms(*remover, message_id, row->first, row->second);
}

std::expected<void, StoreError> purge_message_search_terms(SearchDocumentRemover& remover, LocalId message_id,
                                                           bool indexed, const std::optional<std::string>& sidecar_json) {
    if (!indexed) return {};
    if (!sidecar_json) return std::unexpected(StoreError::conflict(texts::kCleanupTermsMissing));
    auto sidecar = records::deserialize_message_sidecar(std::string_view(*sidecar_json));
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    // A sidecar can parse and still carry no index terms. Without them the entry cannot be taken
    // out, so this is a conflict and not a silent success.
    if (!sidecar->index) return std::unexpected(StoreError::conflict(texts::kCleanupTermsMissing));
    return remover.remove(message_id, *sidecar->index);
}

// A count of 2 becomes 1 and a count of 1 becomes 0, both returning true; the blob row itself
// stays. At 0 the WHERE clause matches nothing, which keeps the count from going negative.
std::expected<bool, StoreError> release_account_cache_blob(sqlite3& db, const contracts::Fingerprint& hash) {
    auto released = run_statement(db, kReleaseAccountCacheBlobSql, {hash});
    if (!released) return std::unexpected(StoreError(std::move(released.error())));
    return *released == 1;
}

}  // namespace quillpost::store
