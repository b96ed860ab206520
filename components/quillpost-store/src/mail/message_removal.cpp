#include "mail/message_removal.hpp"

#include <utility>

#include "lookups/blob_references.hpp"
#include "lookups/messages.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;

}  // namespace

std::expected<void, StoreError> purge_message_row(sqlite3& db, LocalId message_id, StaticText missing_terms) {
    auto sidecar = read_message_sidecar(db, message_id);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    if (!sidecar->index) return std::unexpected(StoreError::conflict(missing_terms));
    if (auto removed = remove_search_document(db, message_id, *sidecar->index); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    auto held = load_message_blob_and_thread(db, message_id);
    if (!held) return sql_failure(std::move(held.error()));
    auto deleted = run_statement(db, "DELETE FROM messages WHERE id=?1", {message_id});
    if (!deleted) return sql_failure(std::move(deleted.error()));
    if (held->blob_hash) {
        if (auto released = release_blob_reference(db, std::span<const std::uint8_t>(*held->blob_hash)); !released) {
            return sql_failure(std::move(released.error()));
        }
    }
    auto thread = run_statement(db, "DELETE FROM threads WHERE id=?1 AND NOT EXISTS(SELECT 1 FROM messages WHERE thread_id=?1)",
                                {held->thread_id});
    if (!thread) return sql_failure(std::move(thread.error()));
    return {};
}

std::expected<ServerDeletion, StoreError> apply_server_message_deletion(sqlite3& db, LocalId folder_id,
                                                                        LocalId message_id) {
    auto queued = query_value<bool>(
        db, "SELECT json_extract(sidecar_json,'$.submission') IS NOT NULL FROM messages WHERE id=?1", {message_id});
    if (!queued) return sql_failure(std::move(queued.error()));
    if (*queued) return ServerDeletion::Untouched;
    auto home = query_value<std::int64_t>(db, "SELECT folder_id FROM messages WHERE id=?1", {message_id});
    if (!home) return sql_failure(std::move(home.error()));
    if (*home != folder_id.value()) {
        auto dropped =
            run_statement(db, "DELETE FROM message_folders WHERE message_id=?1 AND folder_id=?2", {message_id, folder_id});
        if (!dropped) return sql_failure(std::move(dropped.error()));
        return *dropped > 0 ? ServerDeletion::MembershipDropped : ServerDeletion::Untouched;
    }
    auto other = query_optional_row(query_value<std::int64_t>(
        db,
        "SELECT mf.folder_id FROM message_folders mf JOIN folders f ON f.id=mf.folder_id WHERE mf.message_id=?1 AND "
        "f.is_virtual=0 ORDER BY mf.folder_id LIMIT 1",
        {message_id}));
    if (!other) return sql_failure(std::move(other.error()));
    if (*other) {
        auto rehomed = run_statement(db, "UPDATE messages SET folder_id=?2 WHERE id=?1", {message_id, **other});
        if (!rehomed) return sql_failure(std::move(rehomed.error()));
        auto dropped =
            run_statement(db, "DELETE FROM message_folders WHERE message_id=?1 AND folder_id=?2", {message_id, **other});
        if (!dropped) return sql_failure(std::move(dropped.error()));
        return ServerDeletion::MembershipDropped;
    }
    auto pinned = message_has_pinned_work(db, message_id);
    if (!pinned) return std::unexpected(std::move(pinned.error()));
    if (*pinned) return std::unexpected(StoreError::conflict(texts::kServerDeletionPinned));
    if (auto purged = purge_message_row(db, message_id, texts::kSearchTermsNeedReconciliation); !purged) {
        return std::unexpected(std::move(purged.error()));
    }
    return ServerDeletion::Deleted;
}

}  // namespace quillpost::store
