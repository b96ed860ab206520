/*
 * Chooses which message bodies a background download fetches next, tells how much of a planned
 * list is still wanted, records bodies found too large, and measures how much of a search scope is
 * cached. The two batch functions differ only in the count they accept and share one candidate
 * query, bounded by the account's sync window and the remaining cache budget.
 * set_aside_oversized_body feeds that query through mobile_deferred_bodies, whose required bytes
 * keep a recorded message out of later batches. The coverage functions read kept folder totals,
 * correct them for hidden messages, and then list uncached messages page by page in id order.
 */
#include "quillpost/store/mail/body_downloads.hpp"

#include "prepared_statement.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "json_columns.hpp"
#include "mail/count_conditions.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "read_snapshot.hpp"
#include "records/account_records.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

namespace {

using contracts::LocalId;

// Stands for "no budget" and is also the largest size a signed SQL integer holds, so
// set_aside_oversized_body clamps to it.
constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

// The bytes the body cache may still take: the device budget in force (the mobile one wins) less the bytes in
// use, never below 0; no budget leaves it unlimited.
[[nodiscard]] std::expected<std::int64_t, StoreError> remaining_body_budget(sqlite3& db) {
    auto budget = query_optional_row(
        query_value<std::int64_t>(db,
                                  "SELECT mail_cache_bytes FROM mobile_device_policy WHERE id=1 UNION ALL "
                                  "SELECT mail_cache_bytes FROM desktop_content_policy WHERE id=1 LIMIT 1",
                                  {}));
    if (!budget) return std::unexpected(StoreError(std::move(budget.error())));
    // No policy row at all is not the same as a budget of 0: the first returns here as unlimited,
    // the second goes on and leaves 0 bytes.
    if (!*budget) return kUnlimited;
    auto used = query_value<std::int64_t>(db, "SELECT bytes FROM content_usage WHERE id=1", {});
    if (!used) return std::unexpected(StoreError(std::move(used.error())));
    // Usage can exceed the budget: a budget of 500 with 620 in use gives 0, not -120. At 0 the
    // candidate query admits only messages whose recorded size is 0.
    return std::max<std::int64_t>(0, **budget - *used);
}

// A candidate as its download uses it: the id, the account, the folder, the server's reference and the size, read
// by position. The batch's rows are read for nothing else, and the addresses and keywords of a whole row would be
// decoded from their JSON for every candidate of every batch.
[[nodiscard]] std::expected<contracts::MessageRow, SqlError> map_download_candidate(const Row& row) {
    contracts::MessageRow out;
    auto id = read_local_id(row, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto account = read_local_id(row, 1);
    if (!account) return std::unexpected(std::move(account.error()));
    auto folder = read_local_id(row, 2);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto remote_id = row.get<std::optional<std::string>>(3);
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    auto remote_rev = row.get<std::optional<std::string>>(4);
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    auto size = row.get<std::int64_t>(5);
    if (!size) return std::unexpected(std::move(size.error()));
    // The size ends up unsigned, where -1 would turn into an enormous number, so a negative one is
    // reported as a range error on the way.
    if (*size < 0) return std::unexpected(SqlError{sql::IntegerRange{0, *size}});
    out.id = *id;
    out.account_id = *account;
    out.folder_id = *folder;
    // A message without a server id carries its local id as text instead: row 42 with a null
    // remote_id gets "42". Code that uses the reference cannot tell the two apart from this field
    // alone.
    out.remote = contracts::RemoteRef{*account, remote_id->value_or(id->to_string()), std::move(*remote_rev)};
    // The query selects no thread, so this is the message's own id and must not be used to group
    // messages.
    out.thread_id = *id;
    out.size = static_cast<std::uint64_t>(*size);
    return out;
}

// Lists uncached messages, newest first and by descending id among equal times. The policy comes
// from a read of its own, while the budget and the rows share one snapshot, so the limit matches
// the rows it is applied to.
[[nodiscard]] std::expected<std::vector<contracts::MessageRow>, StoreError> body_download_candidates(
    Store& store, LocalId account_id, std::uint32_t batch_size, std::int64_t now_unix_seconds) {
    auto policy = read_with(store, [&](sqlite3& db) { return records::read_mail_download_policy(db, account_id); });
    if (!policy) return std::unexpected(std::move(policy.error()));
    std::optional<std::int64_t> cutoff;
    if (const auto* days = std::get_if<contracts::SyncWindowDays>(&policy->window)) {
        // A 30-day window at time 10000000 gives 10000000 - 2592000 = 7408000. The days are
        // widened before the multiplication so that it runs in 64 bits. Any other kind of window
        // leaves the cutoff empty, which binds as NULL and switches the age test off.
        cutoff = now_unix_seconds - static_cast<std::int64_t>(days->value) * 86400;
    }
    return read_in_snapshot(store, [&](sqlite3& db) -> std::expected<std::vector<contracts::MessageRow>, StoreError> {
        auto remaining = remaining_body_budget(db);
        if (!remaining) return std::unexpected(std::move(remaining.error()));
        // The limit is tested against each message by itself, not against the sum of the batch. It
        // never exceeds kLargestBackgroundBody, and set_aside_oversized_body relies on that.
        const auto limit = std::min(*remaining, static_cast<std::int64_t>(kLargestBackgroundBody));
        static const std::string sql =
            "SELECT id,account_id,folder_id,remote_id,remote_rev,size FROM messages WHERE account_id=?1 AND pending_purge IS NULL AND body_cached=0 AND " +
            std::string(kNotLeavingByMoveCondition) +
            " AND (?4 IS NULL OR received_at>=?4) AND size<=?3 AND COALESCE((SELECT required_bytes FROM "
            "mobile_deferred_bodies d WHERE d.message_id=messages.id),0)<=?3 ORDER BY received_at DESC,id DESC "
            "LIMIT ?2";
        // The values bind by position to ?1 to ?4, although the statement mentions them in another
        // order: ?2 is the LIMIT, ?3 the byte limit and ?4 the cutoff.
        auto rows = query_rows(db, sql, {account_id, batch_size, limit, cutoff}, map_download_candidate);
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        return std::move(*rows);
    });
}

}  // namespace

std::expected<std::vector<contracts::MessageRow>, StoreError> next_body_download_batch(Store& store, LocalId account_id,
                                                                                       std::uint32_t batch_size,
                                                                                       std::int64_t now_unix_seconds) {
    // A count of 0 or one above the maximum is refused, not clamped, so an empty result always
    // means that no message qualified.
    if (batch_size < 1 || batch_size > kLargestBodyDownloadBatch) {
        return std::unexpected(StoreError::invalid(texts::kInvalidBodyBatch));
    }
    return body_download_candidates(store, account_id, batch_size, now_unix_seconds);
}

std::expected<std::vector<contracts::MessageRow>, StoreError> next_body_downloads(Store& store, LocalId account_id,
                                                                                  std::uint32_t count,
                                                                                  std::int64_t now_unix_seconds) {
    // The same test as for a batch, but against the bound for a whole plan.
    if (count < 1 || count > kLargestBodyDownloadPlan)
        return std::unexpected(StoreError::invalid(texts::kInvalidBodyBatch));
    return body_download_candidates(store, account_id, count, now_unix_seconds);
}

// Returns the length of the leading run that is still wanted, not the number of wanted messages in
// the list. If the second of three messages is already cached the answer is 1, even when the third
// is not. Budget, size and deferred bodies play no part here; only the policy, the cached flag and
// the age do.
std::expected<std::size_t, StoreError> count_wanted_body_downloads(Store& store, LocalId account_id,
                                                                   std::span<const LocalId> messages,
                                                                   std::int64_t now_unix_seconds) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::size_t, StoreError> {
        auto policy = records::read_mail_download_policy(db, account_id);
        if (!policy) return std::unexpected(std::move(policy.error()));
        // Under this policy bodies are fetched only when a message is opened, so nothing in the
        // list is wanted and the ids are not even looked up.
        if (policy->download_on_open) return std::size_t{0};
        std::optional<std::int64_t> cutoff;
        if (const auto* days = std::get_if<contracts::SyncWindowDays>(&policy->window)) {
            cutoff = now_unix_seconds - static_cast<std::int64_t>(days->value) * 86400;
        }
        // The messages in one statement, in the order given, a missing one as a row of nulls.
        std::string ids = "[";
        for (const auto& message : messages) {
            // A length above 1 means an id already follows the bracket, so ids 7 and 9 become
            // "[7,9]" and an empty list stays "[]", which yields no rows and a result of 0.
            if (ids.size() > 1) ids += ',';
            ids += std::to_string(message.value());
        }
        ids += ']';
        auto rows = query_rows(
            db,
            "SELECT m.body_cached,m.received_at FROM json_each(?1) j LEFT JOIN messages m ON m.id=j.value "
            "ORDER BY j.key",
            {ids}, [](const Row& r) -> std::expected<std::optional<std::pair<bool, std::int64_t>>, SqlError> {
                auto cached = r.get<std::optional<std::int64_t>>(0);
                auto received = r.get<std::optional<std::int64_t>>(1);
                if (!cached) return std::unexpected(std::move(cached.error()));
                if (!received) return std::unexpected(std::move(received.error()));
                // The left join gives nulls for an id without a message. A null in either column
                // is enough to count the message as missing.
                if (!*cached || !*received) return std::nullopt;
                return std::pair{**cached != 0, **received};
            });
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        for (std::size_t i = 0; i < rows->size(); ++i) {
            // A missing message is an error only if the loop gets to it: one that stands behind
            // the first unwanted message goes unnoticed.
            if (!(*rows)[i]) return std::unexpected(StoreError(store_error::NotFound{}));
            const auto [cached, received] = *(*rows)[i];
            // A message received exactly at the cutoff is still wanted, in agreement with the `>=`
            // of the candidate query.
            if (cached || (cutoff && received < *cutoff)) return i;
        }
        return messages.size();
    });
}

std::expected<void, StoreError> set_aside_oversized_body(Store& store, LocalId message_id, std::uint64_t found_bytes) {
    // One byte more than the candidate query's limit can ever be, so a recorded message stays out
    // of the batches even if found_bytes is small.
    const auto floor = static_cast<std::int64_t>(kLargestBackgroundBody) + 1;
    // Without the clamp, a count above the signed maximum would turn negative in the cast.
    const auto found =
        static_cast<std::int64_t>(std::min<std::uint64_t>(found_bytes, static_cast<std::uint64_t>(kUnlimited)));
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        // Selecting from messages means that a message that is gone or already cached adds no row,
        // and the call still succeeds. On a repeat the larger requirement wins, so a later,
        // smaller finding never lowers it.
        auto kept =
            run_statement(db,
                          "INSERT INTO mobile_deferred_bodies(message_id,required_bytes) SELECT id,max(?2,?3,size) "
                          "FROM messages WHERE id=?1 AND body_cached=0 ON CONFLICT(message_id) DO UPDATE SET "
                          "required_bytes=max(required_bytes,excluded.required_bytes)",
                          {message_id, found, floor});
        if (!kept) return std::unexpected(StoreError(std::move(kept.error())));
        return {};
    });
}

// Runs the counts and the candidate list in one snapshot. A caller of the `_on` form brings its
// own connection and needs a snapshot around the call for the statements to agree with each other.
std::expected<SearchBodyCoverage, StoreError> measure_search_body_coverage(Store& store, LocalId account_id,
                                                                           std::span<const LocalId> folders,
                                                                           std::int64_t after_id, std::uint32_t limit) {
    return read_in_snapshot(store, [&](sqlite3& db) {
        return measure_search_body_coverage_on(db, account_id, folders, after_id, limit);
    });
}

// The totals cover the whole scope whatever after_id is; only the candidates are paged. To go on,
// pass the last candidate's id as the next after_id, starting from 0.
std::expected<SearchBodyCoverage, StoreError> measure_search_body_coverage_on(sqlite3& db, LocalId account_id,
                                                                              std::span<const LocalId> folders,
                                                                              std::int64_t after_id,
                                                                              std::uint32_t limit) {
    // The bounds are inclusive: 500 folders and a limit of 26 still pass.
    if (after_id < 0 || folders.size() > 500 || limit > 26) {
        return std::unexpected(StoreError::invalid(texts::kInvalidCoverageBounds));
    }
    std::string folder_list = "[";
    for (const auto& folder : folders) {
        if (folder_list.size() > 1) folder_list += ',';
        folder_list += std::to_string(folder.value());
    }
    folder_list += ']';
    // Each message's few filings are read by its id, then their folders by theirs: left to itself the planner
    // walks every folder of the account for every message, which costs seconds in an account of 500 folders.
    static const std::string scope =
        "account_id=?1 AND " + std::string(kLiveMessageCondition) + " AND " +
        std::string(kNotLeavingByMoveCondition) + " AND " + std::string(kAccountNotRemovedCondition) +
        " AND ((folder_id IN (SELECT value FROM json_each(?2)) AND NOT EXISTS(SELECT 1 FROM message_folders obm "
        "CROSS JOIN folders obf ON obf.id=obm.folder_id WHERE obm.message_id=messages.id AND "
        "obf.account_id=messages.account_id AND obf.role='outbox' AND obf.is_virtual=1)) OR EXISTS(SELECT 1 FROM "
        "message_folders cm CROSS JOIN folders cf ON cf.id=cm.folder_id WHERE cm.message_id=messages.id AND "
        "cf.account_id=messages.account_id AND +cm.folder_id IN (SELECT value FROM json_each(?2))))";
    // The count's two halves, as a folder view counts them: the messages whose own folder is in scope (unless queued
    // in the outbox) and the members of a folder in scope that the first half left out. The first comes from the
    // folders' kept totals, which count every live message of a folder with whether its body is cached, less the
    // few of them that a view still hides: those a move takes elsewhere and those queued in the outbox. The
    // second reads the memberships and then the index of visible messages by id, whose condition needs no test of
    // each message's sidecar. Two statements, added up here.
    static const std::string visible = "messages.account_id=?1 AND " + std::string(kLiveMessageCondition) +
                                       " AND " + std::string(kNotLeavingByMoveCondition) + " AND " +
                                       std::string(kCountAccountNotRemoved);
    static const std::string queued =
        "SELECT obm.message_id FROM folders obf JOIN message_folders obm ON obm.folder_id=obf.id WHERE "
        "obf.account_id=?1 AND obf.role='outbox' AND obf.is_virtual=1";
    // Splits the two halves: the first counts what this accepts, the second demands its negation.
    // A message whose own folder is A and that is also filed in B, both in scope, therefore counts
    // once.
    static const std::string own = "(messages.folder_id IN (SELECT value FROM json_each(?2)) AND messages.id NOT IN (" +
                                   queued + "))";
    static const std::string member =
        "messages.id IN (SELECT cm.message_id FROM message_folders cm JOIN folders cf ON cf.id=cm.folder_id "
        "WHERE cf.account_id=?1 AND cm.folder_id IN (SELECT value FROM json_each(?2)))";
    // If the totals say 100 messages with 60 cached and 3 of them are hidden, 2 of those cached,
    // this gives 97 and 58. Both sides must filter alike: for an account being removed each comes
    // to 0, whereas a filter on one side only would skew the difference. A sum over no rows is
    // null, hence the coalesce.
    static const std::string kept =
        "SELECT kept.messages-hidden.messages,kept.cached-hidden.cached FROM (SELECT coalesce(sum(ft.messages),0) AS "
        "messages,coalesce(sum(ft.cached),0) AS cached FROM folder_message_totals ft WHERE ft.account_id=?1 AND "
        "ft.folder_id IN (SELECT value FROM json_each(?2)) AND ft.account_id NOT IN (SELECT ra.id FROM accounts ra "
        "WHERE EXISTS(SELECT 1 FROM settings rs WHERE rs.key='internal.account_removal.'||ra.id))) AS kept,(SELECT "
        "count(*) AS messages,coalesce(sum(body_cached<>0),0) AS cached FROM messages WHERE messages.id IN (" +
        std::string(kCountHeldByMove) + " UNION " + queued + ") AND messages.folder_id IN (SELECT value FROM json_each(?2)) AND messages.account_id=?1 AND " +
        std::string(kLiveMessageCondition) + " AND " + std::string(kCountAccountNotRemoved) + " AND NOT (" + own +
        " AND " + std::string(kNotLeavingByMoveCondition) + ")) AS hidden";
    // INDEXED BY makes SQLite refuse the statement when it cannot use that index, so a schema
    // change must keep messages_visible_by_id usable for these conditions.
    static const std::array<std::string, 2> count_sql{
        kept, "SELECT count(*),coalesce(sum(body_cached),0) FROM messages INDEXED BY messages_visible_by_id WHERE " +
                  member + " AND NOT " + own + " AND " + visible};
    SearchBodyCoverage coverage;
    for (const std::string& half : count_sql) {
        auto counts = query_first_row(
            db, half, {account_id, folder_list},
            read_positional_row<std::pair<std::int64_t, std::int64_t>, std::int64_t, std::int64_t>);
        if (!counts) return std::unexpected(StoreError(std::move(counts.error())));
        coverage.total += counts->first;
        coverage.cached += counts->second;
    }
    // Halves of 97 with 58 cached and 5 with 1 cached give a total of 102, 59 cached and 43
    // missing.
    coverage.missing = coverage.total - coverage.cached;
    // A limit of 0 asks for the counts alone and saves the row-by-row query below.
    if (limit == 0) return coverage;
    static const std::string candidates_sql =
        "SELECT id,size FROM messages WHERE " + scope + " AND body_cached=0 AND id>?3 ORDER BY id LIMIT ?4";
    auto candidates = query_rows(
        db, candidates_sql, {account_id, folder_list, after_id, limit},
        [](const Row& row) -> std::expected<std::pair<LocalId, std::int64_t>, SqlError> {
            auto id = read_local_id(row, 0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto size = row.get<std::int64_t>(1);
            if (!size) return std::unexpected(std::move(size.error()));
            return std::pair(*id, *size);
        });
    if (!candidates) return std::unexpected(StoreError(std::move(candidates.error())));
    coverage.candidates = std::move(*candidates);
    return coverage;
}

}  // namespace quillpost::store
