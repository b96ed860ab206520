/*
 * Keeps a device's downloaded mail within a byte budget and a per-account receive period. Enabling
 * the mobile policy writes a single budget row and registers content that is already cached. The
 * budget then gates the rest: with no budget, usage reads come back empty, deferring a body does
 * nothing and pruning is refused. Pruning works through old messages in id order, one transaction
 * per batch, and hands back the id to resume after. Unreferenced blobs are collected after the
 * commit, outside that transaction.
 */
#include "quillpost/store/content_cache/device_mail_cache.hpp"

#include <limits>
#include <set>
#include <vector>

#include "lookups/blob_references.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "read_snapshot.hpp"
#include "row_mapping.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

namespace {

// One candidate of a prune batch. precise_received is empty when the sidecar holds no receive
// time, and then received_seconds decides.
struct PruneRow {
    LocalId id;
    std::int64_t received_seconds = 0;
    std::optional<std::string> precise_received;
};

// Reads by position, so the order must match the SELECT in prune_device_mail_cache: id,
// received_at, then the sidecar value, which may be NULL.
[[nodiscard]] std::expected<PruneRow, SqlError> map_prune_row(const Row& row) {
    auto id = read_local_id(row, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto received = row.get<std::int64_t>(1);
    if (!received) return std::unexpected(std::move(received.error()));
    auto precise = row.get<std::optional<std::string>>(2);
    if (!precise) return std::unexpected(std::move(precise.error()));
    return PruneRow{*id, *received, std::move(*precise)};
}

// The sidecar keeps the receive time with its fraction; the column only whole seconds.
[[nodiscard]] std::expected<DateTime, StoreError> effective_received(const PruneRow& row) {
    // A sidecar time that is present but doesn't parse is an error; it doesn't fall back to the
    // column. That error ends the whole batch, so no message is deleted on a doubtful date.
    if (row.precise_received) {
        auto parsed = contracts::parse_rfc3339(*row.precise_received);
        if (!parsed) return std::unexpected(StoreError::invalid(texts::kInvalidReceivedDate));
        return *parsed;
    }
    auto seconds = utc_from_unix_seconds(row.received_seconds);
    if (!seconds) return std::unexpected(StoreError::invalid(texts::kInvalidReceivedDate));
    return *seconds;
}

// Adds the folders the message counts in (where it lives and where it is a member) to `folders`.
[[nodiscard]] std::expected<void, StoreError> remove_pruned_message(sqlite3& db, LocalId message_id,
                                                                    std::set<LocalId>& folders) {
    // Everything that depends on the message row is read before the DELETE below. The search
    // document comes first, because its removal needs the index terms kept in the sidecar. Without
    // those terms the function stops with a conflict before it has changed anything.
    auto sidecar = read_message_sidecar(db, message_id);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    if (!sidecar->index) return std::unexpected(StoreError::conflict(texts::kMissingPruneTerms));
    if (auto removed = remove_search_document(db, message_id, *sidecar->index); !removed) return removed;
    // The blob hash and thread id are copied out now because the later steps need them after the
    // row is gone. A NULL hash means there is no body blob to release.
    auto held =
        query_first_row(db, "SELECT blob_hash,thread_id FROM messages WHERE id=?1", {message_id},
                        [](const Row& row) -> std::expected<std::pair<std::optional<Bytes>, std::int64_t>, SqlError> {
                            auto hash = row.get<std::optional<Bytes>>(0);
                            if (!hash) return std::unexpected(std::move(hash.error()));
                            auto thread = row.get<std::int64_t>(1);
                            if (!thread) return std::unexpected(std::move(thread.error()));
                            return std::pair(std::move(*hash), *thread);
                        });
    if (!held) return std::unexpected(StoreError(std::move(held.error())));
    // UNION drops duplicates within one message, and the set drops them across the batch. Two
    // messages in folder 7, one of them also a member of folder 9, leave {7, 9}.
    auto counted_in = query_rows(
        db, "SELECT folder_id FROM messages WHERE id=?1 UNION SELECT folder_id FROM message_folders WHERE message_id=?1",
        {message_id}, [](const Row& row) { return read_local_id(row, 0); });
    if (!counted_in) return std::unexpected(StoreError(std::move(counted_in.error())));
    folders.insert(counted_in->begin(), counted_in->end());
    if (auto deleted = run_statement(db, "DELETE FROM messages WHERE id=?1", {message_id}); !deleted) {
        return std::unexpected(StoreError(std::move(deleted.error())));
    }
    if (held->first) {
        if (auto released = release_blob_reference(db, std::span<const std::uint8_t>(*held->first)); !released) {
            return std::unexpected(StoreError(std::move(released.error())));
        }
    }
    // Runs after the message is deleted, since NOT EXISTS would otherwise find that very message
    // and keep the thread. A thread with other messages stays.
    auto thread =
        run_statement(db, "DELETE FROM threads WHERE id=?1 AND NOT EXISTS(SELECT 1 FROM messages WHERE thread_id=?1)",
                      {held->second});
    if (!thread) return std::unexpected(StoreError(std::move(thread.error())));
    return {};
}

}  // namespace

// Can run at every start. INSERT OR IGNORE on the fixed id 1 reports one changed row the first
// time and zero later, and that count decides whether the one-time statements run. They share the
// transaction with the policy row, so a failure among them doesn't leave a policy without its
// registered blobs.
std::expected<void, StoreError> enable_mobile_device_policy(Store& store) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto inserted =
            run_statement(db, "INSERT OR IGNORE INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,?1)",
                          {static_cast<std::int64_t>(kMobileContentBudget)});
        if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
        std::vector<const char*> statements;
        // First activation only: body and image blobs of non-local accounts are entered as cache
        // blobs, and their folders lose the sync token, so no folder of these accounts continues
        // from its old position. Repeating this at each start would throw away sync progress every
        // time.
        if (*inserted == 1) {
            statements = {
                "INSERT OR IGNORE INTO mobile_cache_blobs(hash) SELECT m.blob_hash FROM messages m JOIN accounts a ON "
                "a.id=m.account_id WHERE a.kind<>'local' AND m.blob_hash IS NOT NULL",
                "INSERT OR IGNORE INTO mobile_cache_blobs(hash) SELECT i.image_blob_hash FROM message_images i JOIN "
                "messages m ON m.id=i.message_id JOIN accounts a ON a.id=m.account_id WHERE a.kind<>'local'",
                "UPDATE folders SET sync_token=NULL WHERE account_id IN (SELECT id FROM accounts WHERE kind<>'local')"};
        }
        // Runs at every start, to cover cached bodies that have no access entry yet. They get
        // used_at 0, older than any real use, while IGNORE keeps the times already recorded.
        statements.push_back(
            "INSERT OR IGNORE INTO content_access(message_id,used_at) SELECT m.id,0 FROM messages m JOIN accounts a "
            "ON a.id=m.account_id WHERE a.kind<>'local' AND m.body_cached=1");
        for (const char* sql : statements) {
            if (auto done = run_statement(db, sql, {}); !done)
                return std::unexpected(StoreError(std::move(done.error())));
        }
        return {};
    });
}

// The pair is budget first, bytes used second. An empty optional means there is no mobile budget,
// which apply_device_content_policy takes as the sign that no mobile policy exists. Both numbers
// come from one snapshot, so a concurrent write can't fall between them.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, StoreError> read_device_cache_usage(
    Store& store) {
    using Usage = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    return read_in_snapshot(store, [](sqlite3& db) -> std::expected<Usage, StoreError> {
        auto budget = read_device_mail_cache_bytes(db);
        if (!budget) return std::unexpected(std::move(budget.error()));
        if (!*budget) return Usage();
        auto used = read_content_usage_bytes(db);
        if (!used) return std::unexpected(std::move(used.error()));
        return Usage(std::pair(**budget, *used));
    });
}

// Records how many bytes a body that wasn't downloaded would need. Deferring the same message
// again replaces the earlier size.
std::expected<void, StoreError> defer_message_body(Store& store, LocalId message_id, std::uint64_t required_bytes) {
    auto budget = read_with(store, [](sqlite3& db) { return read_mail_cache_budget(db); });
    if (!budget) return std::unexpected(std::move(budget.error()));
    if (!*budget) return {};
    // An unknown size of 0 is stored as 1, so a deferred body counts as needing at least some
    // room.
    const std::uint64_t required = required_bytes == 0 ? 1 : required_bytes;
    // SQLite integers are signed 64-bit. A larger value would turn negative in the cast below, so
    // it is refused first.
    if (required > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(StoreError::invalid(texts::kBodySizeRange));
    }
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        // Selecting from messages makes this a no-op for a message that is missing or whose body
        // is already cached: no row is inserted, and the call still succeeds.
        auto deferred = run_statement(db,
                                      "INSERT INTO mobile_deferred_bodies(message_id,required_bytes) SELECT id,?2 FROM "
                                      "messages WHERE id=?1 AND body_cached=0 ON CONFLICT(message_id) DO UPDATE SET "
                                      "required_bytes=excluded.required_bytes",
                                      {message_id, static_cast<std::int64_t>(required)});
        if (!deferred) return std::unexpected(StoreError(std::move(deferred.error())));
        return {};
    });
}

// Removes one batch of messages older than request.cutoff. When next_after is set, the caller
// passes it back as resume_after to go on; when it is empty, the scan has reached the end.
std::expected<CachePruneResult, StoreError> prune_device_mail_cache(Store& store, const MobileMailPlan& request,
                                                                    std::optional<LocalId> resume_after) {
    // Declared outside the transaction because the blob collection after the commit needs to know
    // whether anything was removed.
    std::vector<LocalId> removed;
    std::set<LocalId> emptied_folders;
    auto pruned = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<CachePruneResult, StoreError> {
            auto policy = query_first_row(
                db, "SELECT mail_days,generation FROM mobile_account_policy WHERE account_id=?1", {request.account_id},
                read_positional_row<std::pair<std::int64_t, std::int64_t>, std::int64_t, std::int64_t>);
            if (!policy) return std::unexpected(StoreError(std::move(policy.error())));
            auto budget = read_device_mail_cache_bytes(db);
            if (!budget) return std::unexpected(std::move(budget.error()));
            // The plan was made earlier, so it is compared with the stored policy inside the write
            // transaction. If the period or generation has changed since, the cutoff may be wrong
            // and nothing is deleted.
            if (!*budget || policy->first != request.mail_days || policy->second != request.generation) {
                return std::unexpected(StoreError::conflict(texts::kDevicePeriodChanged));
            }
            // The comparison is <= because the column lacks the fraction. With a cutoff of 1000.9,
            // a message received at 1000.7 is stored as 1000; the query has to return it so that
            // the exact check below can prune it. Ids start above 0, so 0 begins at the first
            // message.
            auto rows = query_rows(
                db,
                "SELECT id,received_at,json_extract(sidecar_json,'$.received_at') FROM messages "
                "WHERE account_id=?1 AND received_at<=?2 AND id>?3 ORDER BY id LIMIT 500",
                {request.account_id, request.cutoff.unix_seconds(), resume_after ? resume_after->value() : 0},
                map_prune_row);
            if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
            CachePruneResult result;
            // A full batch may have more behind it, so LIMIT and kPruneBatch must agree. The last
            // id scanned is used, not the last one removed: a batch made up entirely of pinned
            // messages still moves the scan forward.
            if (rows->size() == kPruneBatch) result.next_after = rows->back().id;
            for (const auto& row : *rows) {
                auto received = effective_received(row);
                if (!received) return std::unexpected(std::move(received.error()));
                // Exact check with the fraction. A message received precisely at the cutoff stays.
                if (!(*received < request.cutoff)) continue;
                auto pinned = message_body_is_pinned(db, row.id);
                if (!pinned) return std::unexpected(std::move(pinned.error()));
                if (*pinned) continue;
                if (auto gone = remove_pruned_message(db, row.id, emptied_folders); !gone)
                    return std::unexpected(std::move(gone.error()));
                removed.push_back(row.id);
            }
            // Counts are rebuilt once per affected folder after all deletions, not once per
            // message. A batch that removed nothing recounts nothing and announces no change.
            if (!removed.empty()) {
                const std::vector<LocalId> folders(emptied_folders.begin(), emptied_folders.end());
                if (auto recounted = recount_folder_counts(db, request.account_id, folders); !recounted) {
                    return std::unexpected(StoreError(std::move(recounted.error())));
                }
                changes.push_back(StoreChange{.folder_id = std::nullopt,
                                              .ids = removed,
                                              .account_id = request.account_id,
                                              .action = ChangeAction::ContentEvicted,
                                              .kind = ChangeKind::Messages});
            }
            result.removed = static_cast<std::uint32_t>(removed.size());
            return result;
        });
    if (!pruned) return pruned;
    // The messages are gone once the batch committed. A collection that fails here leaves unreferenced blobs
    // that the next collection removes; it is not this batch's failure.
    if (!removed.empty()) (void)collect_unreferenced_blobs(store);
    return pruned;
}

}  // namespace quillpost::store
