#include "lookups/unlinked_items.hpp"

#include <tuple>

#include "lookups/first_row.hpp"

namespace quillpost::store {

// Found by first_row through argument-dependent lookup, hence in the store namespace itself.
static auto as_tuple(UnlinkedItem& v) {
    return std::tie(v.id, v.body);
}

// An item made here holds its own id as a stand-in server identity, without a revision, until the server's is
// recorded.
std::expected<std::optional<UnlinkedItem>, SqlError> find_unlinked_item(
    sqlite3& db, SyncedItemKind kind, contracts::LocalId collection_id, std::string_view uid,
    const std::optional<std::string>& recurrence_id) {
    if (kind == SyncedItemKind::Event) {
        return query_optional_row(lookups::first_row<UnlinkedItem>(
            db,
            "SELECT id,ical_blob_hash FROM events WHERE calendar_id=?1 AND uid=?2 AND recurrence_id IS ?3 AND "
            "(remote_id IS NULL OR (remote_rev IS NULL AND remote_id=CAST(id AS TEXT))) ORDER BY id LIMIT 1",
            {collection_id, uid, recurrence_id}));
    }
    // Each collection holds a UID once, so at most one row answers.
    const std::string_view sql =
        kind == SyncedItemKind::Contact
            ? "SELECT id,vcard_blob_hash FROM contacts WHERE addressbook_id=?1 AND uid=?2 AND (remote_id IS NULL OR "
              "(remote_rev IS NULL AND remote_id=CAST(id AS TEXT)))"
            : "SELECT id,vtodo_blob_hash FROM tasks WHERE list_id=?1 AND uid=?2 AND (remote_id IS NULL OR "
              "(remote_rev IS NULL AND remote_id=CAST(id AS TEXT)))";
    return query_optional_row(lookups::first_row<UnlinkedItem>(db, sql, {collection_id, uid}));
}

}  // namespace quillpost::store
