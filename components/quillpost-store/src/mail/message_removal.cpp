/*
 * Removes messages from the SQLite store together with what hangs off them: search entries, blob
 * references and threads left without messages. Two purge routines do this, one for a single
 * message and one for a batch, and the server deletion path falls back on the single purge once a
 * message has no real folder left. Work stops at the first error, which goes back to the caller.
 * No transaction is opened or rolled back here, so statements that ran before a failure are the
 * caller's to undo.
 */
#include "mail/message_removal.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lookups/blob_references.hpp"
#include "mail/search_document_remover.hpp"
#include "quillpost/contracts/json/encoding.hpp"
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
    // The stored index is needed to take the message out of search, so without it the purge ends
    // in a conflict before anything is written.
    if (!sidecar->index) return std::unexpected(StoreError::conflict(missing_terms));
    if (auto removed = remove_search_document(db, message_id, *sidecar->index); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    // The blob hash and thread id are fetched before the row is deleted, because both are still
    // used afterwards.
    auto held = load_message_blob_and_thread(db, message_id);
    if (!held) return sql_failure(std::move(held.error()));
    auto deleted = run_statement(db, "DELETE FROM messages WHERE id=?1", {message_id});
    if (!deleted) return sql_failure(std::move(deleted.error()));
    if (held->blob_hash) {
        if (auto released = release_blob_reference(db, std::span<const std::uint8_t>(*held->blob_hash)); !released) {
            return sql_failure(std::move(released.error()));
        }
    }
    // This has to follow the message delete, or NOT EXISTS would still see the purged message and
    // keep the thread. A thread of two messages survives the first purge and goes with the second.
    auto thread = run_statement(db, "DELETE FROM threads WHERE id=?1 AND NOT EXISTS(SELECT 1 FROM messages WHERE thread_id=?1)",
                                {held->thread_id});
    if (!thread) return sql_failure(std::move(thread.error()));
    return {};
}

std::expected<void, StoreError> purge_message_rows(sqlite3& db, std::span<const LocalId> message_ids,
                                                   const StoreError& missing_terms) {
    if (message_ids.empty()) return {};
    // A message named twice is missing the second time, as a second purge_message_row of it finds no row.
    std::vector<LocalId> sorted(message_ids.begin(), message_ids.end());
    std::ranges::sort(sorted);
    // For 7, 9, 7 the sorted copy is 7, 7, 9 and the equal neighbours end the call before any
    // write. The loop below still follows the caller's order.
    if (std::ranges::adjacent_find(sorted) != sorted.end()) return sql_failure(SqlError{sql::NoRow{}});
    auto remover = SearchDocumentRemover::prepare(db);
    if (!remover) return std::unexpected(std::move(remover.error()));
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> threads;
    ids.reserve(message_ids.size());
    threads.reserve(message_ids.size());
    // Search entries and blob references are handled per message while the rows still exist; the
    // rows themselves go afterwards in one statement.
    for (LocalId message_id : message_ids) {
        auto sidecar = read_message_sidecar(db, message_id);
        if (!sidecar) return std::unexpected(std::move(sidecar.error()));
        if (!sidecar->index) return std::unexpected(missing_terms);
        if (auto removed = remover->remove(message_id, *sidecar->index); !removed)
            return std::unexpected(std::move(removed.error()));
        auto held = load_message_blob_and_thread(db, message_id);
        if (!held) return sql_failure(std::move(held.error()));
        if (held->blob_hash) {
            if (auto released = release_blob_reference(db, std::span<const std::uint8_t>(*held->blob_hash)); !released)
                return sql_failure(std::move(released.error()));
        }
        ids.push_back(message_id.value());
        // Messages of one thread add its id repeatedly, which is harmless because the ids are only
        // used inside an IN list.
        threads.push_back(held->thread_id);
    }
    // The ids travel as one JSON array, so a single bound parameter serves a batch of any size.
    const std::string rows = contracts::json::write_json(ids);
    auto deleted = run_statement(db, "DELETE FROM messages WHERE id IN (SELECT value FROM json_each(?1))", {rows});
    if (!deleted) return sql_failure(std::move(deleted.error()));
    auto emptied = run_statement(db,
                                 "DELETE FROM threads WHERE id IN (SELECT value FROM json_each(?1)) AND NOT EXISTS("
                                 "SELECT 1 FROM messages WHERE thread_id=threads.id)",
                                 {contracts::json::write_json(threads)});
    if (!emptied) return sql_failure(std::move(emptied.error()));
    return {};
}

// Decides what a deletion reported for one folder means for the message: nothing, the loss of one
// membership, or a full purge.
std::expected<ServerDeletion, StoreError> apply_server_message_deletion(sqlite3& db, LocalId folder_id,
                                                                        LocalId message_id) {
    auto queued = query_value<bool>(
        db, "SELECT json_extract(sidecar_json,'$.submission') IS NOT NULL FROM messages WHERE id=?1", {message_id});
    if (!queued) return sql_failure(std::move(queued.error()));
    // A message whose sidecar holds a submission is left alone, whichever folder is named.
    if (*queued) return ServerDeletion::Untouched;
    auto home = query_value<std::int64_t>(db, "SELECT folder_id FROM messages WHERE id=?1", {message_id});
    if (!home) return sql_failure(std::move(home.error()));
    // The home folder is kept in messages.folder_id and further ones in message_folders. With home
    // 3 and a deletion for folder 5, only the membership in 5 goes.
    if (*home != folder_id.value()) {
        auto dropped =
            run_statement(db, "DELETE FROM message_folders WHERE message_id=?1 AND folder_id=?2", {message_id, folder_id});
        if (!dropped) return sql_failure(std::move(dropped.error()));
        return *dropped > 0 ? ServerDeletion::MembershipDropped : ServerDeletion::Untouched;
    }
    // The home folder itself lost the message, so the non-virtual membership with the lowest
    // folder id takes over. Virtual folders don't count and can't keep a message alive.
    auto other = query_optional_row(query_value<std::int64_t>(
        db,
        "SELECT mf.folder_id FROM message_folders mf JOIN folders f ON f.id=mf.folder_id WHERE mf.message_id=?1 AND "
        "f.is_virtual=0 ORDER BY mf.folder_id LIMIT 1",
        {message_id}));
    if (!other) return sql_failure(std::move(other.error()));
    if (*other) {
        auto rehomed = run_statement(db, "UPDATE messages SET folder_id=?2 WHERE id=?1", {message_id, **other});
        if (!rehomed) return sql_failure(std::move(rehomed.error()));
        // The new home must not also stay listed as an extra membership. With extras 5 and 8,
        // folder 5 becomes home, its membership row is removed and 8 remains.
        auto dropped =
            run_statement(db, "DELETE FROM message_folders WHERE message_id=?1 AND folder_id=?2", {message_id, **other});
        if (!dropped) return sql_failure(std::move(dropped.error()));
        return ServerDeletion::MembershipDropped;
    }
    // Pinned work blocks only the full purge, so it is checked here, after the cases that keep the
    // message.
    auto pinned = message_has_pinned_work(db, message_id);
    if (!pinned) return std::unexpected(std::move(pinned.error()));
    if (*pinned) return std::unexpected(StoreError::conflict(texts::kServerDeletionPinned));
    if (auto purged = purge_message_row(db, message_id, texts::kSearchTermsNeedReconciliation); !purged) {
        return std::unexpected(std::move(purged.error()));
    }
    return ServerDeletion::Deleted;
}

}  // namespace quillpost::store
