/*
 * Checks that a queued change still describes the item in the database. The change's own fields
 * are tested first, without touching the database; then one joined row supplies the account,
 * collection and content to compare. item_tables supplies the table and column names for that
 * query.
 */
#include "collaboration/replay_target.hpp"

#include <algorithm>
#include <string>

#include "quillpost/store/messages.hpp"
#include "quillpost/store/query.hpp"
#include "records/record_messages.hpp"

namespace quillpost::store::collaboration {

// The names are fixed literals because SQL cannot bind identifiers as parameters; the item id is
// still bound as ?1.
ItemTables item_tables(const records::CollaborationOperation& operation) noexcept {
    if (operation.events) return {"events", "calendars", "calendar_id", "ical_blob_hash"};
    if (operation.tasks) return {"tasks", "task_lists", "list_id", "vtodo_blob_hash"};
    return {"contacts", "addressbooks", "addressbook_id", "vcard_blob_hash"};
}

std::expected<void, StoreError> read_collaboration_replay_target(sqlite3& db, contracts::LocalId account_id,
                                                                 const records::CollaborationOperation& operation) {
    // Version 1 is accepted only without the scheduling flag; version 2 may set it, and the next
    // test then requires an appointment. Any other version is refused.
    const bool version = operation.version == 2 || (operation.version == 1 && !operation.send_scheduling_messages);
    // Both family flags at once are refused here, so the precedence in item_tables does not decide
    // such a change. An existing item must carry a revision as well as the right account.
    const bool consistent =
        version && (!operation.send_scheduling_messages || operation.events) &&
        !(operation.events && operation.tasks) && operation.collection.account_id == account_id &&
        !operation.collection.remote_id.empty() &&
        (!operation.existing ||
         (operation.existing->account_id == account_id && operation.existing->remote_rev.has_value()));
    if (!consistent) return std::unexpected(StoreError::invalid(records::messages::invalid_collaboration_target));

    const ItemTables tables = item_tables(operation);
    // The inner join yields a row only if both the item and its collection exist, so one query
    // covers both.
    const std::string sql = "SELECT c.account_id,c.remote_id," + ("i." + std::string(tables.content)) + " FROM " +
                            std::string(tables.items) + " i JOIN " + std::string(tables.collections) +
                            " c ON c.id=i." + std::string(tables.link) + " WHERE i.id=?1";
    struct Target {
        std::int64_t account = 0;
        std::string collection;
        Bytes content;
    };
    auto target = query_first_row(db, sql, {operation.item}, [](const Row& row) -> std::expected<Target, SqlError> {
        auto account = row.get<std::int64_t>(0);
        if (!account) return std::unexpected(std::move(account.error()));
        auto collection = row.get<std::string>(1);
        if (!collection) return std::unexpected(std::move(collection.error()));
        auto content = row.get<Bytes>(2);
        if (!content) return std::unexpected(std::move(content.error()));
        return Target{*account, std::move(*collection), std::move(*content)};
    });
    if (!target) return std::unexpected(StoreError(std::move(target.error())));
    // Content is compared byte for byte, so an edit made after queueing shows up as a conflict
    // even if the item never left its collection.
    if (target->account != account_id.value() || target->collection != operation.collection.remote_id ||
        !std::ranges::equal(target->content, operation.blob.bytes)) {
        return std::unexpected(StoreError::conflict(messages::collaboration_source_changed));
    }
    return {};
}

}  // namespace quillpost::store::collaboration
