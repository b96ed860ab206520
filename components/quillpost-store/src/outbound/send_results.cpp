/*
 * Answers questions about send operations kept in the local_ops table: how finished ones ended,
 * where unfinished ones begin, and when the next delayed one falls due. A finished send is in
 * state done or failed and is read singly or in pages ordered by id. first_pending_send gives a
 * lower bound for ids of sends still pending or inflight, while next_scheduled_send_time looks
 * only at pending sends of one account whose time lies ahead.
 */
#include <limits>

#include "connections.hpp"
#include "local_ids.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace {

constexpr std::uint32_t kMaxResultPage = 256;

}  // namespace

std::expected<std::optional<SendResultRow>, StoreError> get_send_result(Store& store, LocalId operation_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<SendResultRow>, StoreError> {
        // The kind column holds JSON text, so the double quotes belong to the compared value. An
        // id that is unknown, of another kind or still unfinished gives an empty optional, not an
        // error.
        auto row = query_optional_row(query_first_row(db,
                                                      "SELECT id,payload_json,state,last_error FROM local_ops WHERE "
                                                      "id=?1 AND kind='\"Send\"' AND state IN('done','failed')",
                                                      {operation_id}, map_send_result_row));
        if (!row) return std::unexpected(StoreError(std::move(row.error())));
        return std::move(*row);
    });
}

// The cursor is inclusive: with finished ids 3, 7 and 9 and a page size of 2, cursor 0 returns 3
// and 7, and the next call must pass 8, since 7 would return that row again.
std::expected<std::vector<SendResultRow>, StoreError> page_send_results(Store& store, std::int64_t cursor,
                                                                        std::uint32_t page_size) {
    if (cursor < 0) return std::unexpected(StoreError::invalid(texts::kInvalidResultCursor));
    if (page_size < 1 || page_size > kMaxResultPage) {
        return std::unexpected(StoreError::invalid(texts::kInvalidResultPageSize));
    }
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<SendResultRow>, StoreError> {
        auto rows = query_rows(db,
                               "SELECT id,payload_json,state,last_error FROM local_ops WHERE id>=?1 AND "
                               "kind='\"Send\"' AND state IN('done','failed') ORDER BY id LIMIT ?2",
                               {cursor, static_cast<std::int64_t>(page_size)}, map_send_result_row);
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        return std::move(*rows);
    });
}

std::expected<std::int64_t, StoreError> first_pending_send(Store& store) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<std::int64_t, StoreError> {
        auto top = allocate_local_ids(db, LocalIdKind::Operation, 0);
        if (!top) return std::unexpected(std::move(top.error()));
        // min() over no rows yields a single NULL, hence the optional inside the value. The join
        // leaves out operations whose account row is gone.
        auto pending = query_value<std::optional<std::int64_t>>(
            db,
            "SELECT min(local_ops.id) FROM local_ops JOIN accounts ON accounts.id=local_ops.account_id WHERE "
            "local_ops.state IN('pending','inflight') AND local_ops.kind='\"Send\"'",
            {});
        if (!pending) return std::unexpected(StoreError(std::move(pending.error())));
        if (*pending) return **pending;
        // With nothing unfinished the answer lies one past top, so 41 gives 42. At the largest
        // int64 the addition would overflow, so top itself is returned.
        return *top == std::numeric_limits<std::int64_t>::max() ? *top : *top + 1;
    });
}

std::expected<std::optional<std::int64_t>, StoreError> next_scheduled_send_time(Store& store, LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<std::int64_t>, StoreError> {
        // The comparison is strict, so sends due now or earlier, including those with not_before
        // 0, are left out.
        auto next = query_value<std::optional<std::int64_t>>(
            db,
            "SELECT min(json_extract(payload_json,'$.not_before')) FROM local_ops WHERE account_id=?1 AND "
            "kind='\"Send\"' AND state='pending' AND json_extract(payload_json,'$.not_before')>unixepoch()",
            {account_id});
        if (!next) return std::unexpected(StoreError(std::move(next.error())));
        return *next;
    });
}

}  // namespace quillpost::store
