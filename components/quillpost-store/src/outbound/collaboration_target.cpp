/*
 * Re-checks a queued calendar, task or contact change against the rows the store holds now, just
 * before it is replayed. The operation's flags choose the tables, one joined query reads the item
 * with its collection, and the identities found there are compared with those in the payload.
 * Nothing is written: the result is either the operation unchanged or an error.
 */
#include "outbound/collaboration_target.hpp"

#include <optional>
#include <string>

#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

using contracts::LocalId;

// Events are tested before tasks, and an operation with neither flag falls through to contacts.
// The names are fixed literals, which is what lets the caller paste them into SQL text, where
// table and column names cannot be bound as parameters.
CollaborationTables collaboration_tables(const records::CollaborationOperation& operation) noexcept {
    if (operation.events) return {"events", "calendars", "calendar_id", "ical_blob_hash"};
    if (operation.tasks) return {"tasks", "task_lists", "list_id", "vtodo_blob_hash"};
    return {"contacts", "addressbooks", "addressbook_id", "vcard_blob_hash"};
}

namespace {

struct StoredSource {
    LocalId collection_account;
    std::string collection_remote_id;
    std::optional<std::string> item_remote_id;
};

}  // namespace

std::expected<records::CollaborationOperation, StoreError> read_collaboration_replay_target(
    sqlite3& db, LocalId account_id, const records::CollaborationOperation& operation) {
    // The payload is checked before any SQL runs. The kind passed in is derived from the operation
    // itself, so this tests the payload against its own kind and the account being replayed.
    if (auto valid = records::check_collaboration_replayable(operation, records::collaboration_kind(operation),
                                                             account_id);
        !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    const CollaborationTables tables = collaboration_tables(operation);
    // A collection the server gave no identity is named by its own id, as the queueing wrote it.
    const std::string sql = "SELECT c.account_id,coalesce(c.remote_id,CAST(c.id AS TEXT)),i.remote_id FROM " +
                            std::string(tables.items) + " i JOIN " + std::string(tables.collections) +
                            " c ON c.id=i." + std::string(tables.parent_column) + " WHERE i.id=?1";
    // No row means the item is gone, or its parent collection is, since the join is an inner one.
    // That comes back as an empty optional and not as an error, and is turned into a conflict
    // below. A collection with id 12 and no remote_id reads as "12".
    auto stored = query_optional_row(
        query_first_row(db, sql, {operation.item}, [](const Row& row) -> std::expected<StoredSource, SqlError> {
            auto account = read_local_id(row, 0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto collection = row.get<std::string>(1);
            if (!collection) return std::unexpected(std::move(collection.error()));
            auto item = row.get<std::optional<std::string>>(2);
            if (!item) return std::unexpected(std::move(item.error()));
            return StoredSource{*account, std::move(*collection), std::move(*item)};
        }));
    if (!stored) return std::unexpected(StoreError(std::move(stored.error())));
    // The emptiness test must stay first, because the later terms dereference the row. The item's
    // remote id is compared only when the payload names an existing item; a newly created one has
    // no server identity to match yet.
    const bool same = *stored && (*stored)->collection_account == account_id &&
                      (*stored)->collection_remote_id == operation.collection.remote_id &&
                      (!operation.existing || (*stored)->item_remote_id == operation.existing->remote_id);
    if (!same) return std::unexpected(StoreError::conflict(texts::kCollaborationSourceChanged));
    return operation;
}

}  // namespace quillpost::store
