/*
 * Each identifier comes from the larger of two numbers, the highest id in the record's table and a
 * counter stored as JSON text in settings, plus the amount asked for. The counter remembers ids
 * whose rows are gone, and the table maximum covers rows that never went through the counter. The
 * sum is written back before it is returned, so a second call starts above the first. Reading and
 * writing are separate statements, which is why the caller's write transaction has to enclose
 * them.
 */
#include "local_ids.hpp"

#include <array>
#include <string>

#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

namespace {

// The settings key of one kind's counter and the statement that yields the largest id present.
// Both view string literals, so they stay valid for the whole run.
struct KindInfo {
    std::string_view key;
    std::string_view max_query;
};

// Indexed by the numeric value of LocalIdKind, so the rows must keep the enum's order; swapping
// two would number one kind from another's table. Draft takes its maximum from messages, and
// coalesce turns the NULL of an empty table into 0.
constexpr std::array<KindInfo, 11> kKinds{{
    {"internal.mail_notification_sequence", "SELECT coalesce(max(id),0) FROM mail_notifications"},
    {"internal.folder_sequence", "SELECT coalesce(max(id),0) FROM folders"},
    {"internal.account_profile_sequence", "SELECT coalesce(max(id),0) FROM account_profiles"},
    {"internal.draft_sequence", "SELECT coalesce(max(id),0) FROM messages"},
    {"internal.operation_sequence", "SELECT coalesce(max(id),0) FROM local_ops"},
    {"internal.event_sequence", "SELECT coalesce(max(id),0) FROM events"},
    {"internal.calendar_sequence", "SELECT coalesce(max(id),0) FROM calendars"},
    {"internal.contact_sequence", "SELECT coalesce(max(id),0) FROM contacts"},
    {"internal.addressbook_sequence", "SELECT coalesce(max(id),0) FROM addressbooks"},
    {"internal.tasklist_sequence", "SELECT coalesce(max(id),0) FROM task_lists"},
    {"internal.task_sequence", "SELECT coalesce(max(id),0) FROM tasks"},
}};

// The stored counter, 0 when the key has no row.
[[nodiscard]] std::expected<std::int64_t, StoreError> read_counter(sqlite3& db, std::string_view key) {
    auto text = query_optional_row(query_value<std::string>(db, "SELECT value_json FROM settings WHERE key=?1", {key}));
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    if (!*text) return 0;
    // Text that is not an integer fails as Json instead of counting as 0, which could hand out the
    // ids of deleted rows again.
    auto value = contracts::json::read_json_text<std::int64_t>(**text);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    return *value;
}

// Expects an aggregate with coalesce, which answers one non-NULL row even on an empty table.
[[nodiscard]] std::expected<std::int64_t, StoreError> read_max(sqlite3& db, std::string_view sql) {
    auto max = query_value<std::int64_t>(db, sql, {});
    if (!max) return std::unexpected(StoreError(std::move(max.error())));
    return *max;
}

}  // namespace

// The kind must be one of the enumerators, as the index is not checked.
std::string_view counter_key(LocalIdKind kind) noexcept {
    return kKinds[static_cast<std::size_t>(kind)].key;
}

std::expected<std::int64_t, StoreError> allocate_local_ids(sqlite3& db, LocalIdKind kind, std::int64_t n) {
    const auto& info = kKinds[static_cast<std::size_t>(kind)];
    auto max = read_max(db, info.max_query);
    if (!max) return max;
    auto counter = read_counter(db, info.key);
    if (!counter) return counter;
    // With a table maximum of 7, a counter of 12 and n = 3, top is 12 and next is 15, which
    // reserves 13, 14 and 15. With n = 0 the counter is simply written as 12.
    const std::int64_t top = std::max(*max, *counter);
    std::int64_t next = 0;
    // Overflow is caught before the write, so an exhausted kind leaves its counter as it was.
    if (__builtin_add_overflow(top, n, &next)) {
        return std::unexpected(StoreError::invalid(texts::kLocalIdsExhausted));
    }
    auto written = run_statement(db,
                                 "INSERT INTO settings(key,value_json) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                                 "value_json=excluded.value_json",
                                 {info.key, std::to_string(next)});
    if (!written) return std::unexpected(StoreError(std::move(written.error())));
    return next;
}

std::expected<contracts::LocalId, StoreError> next_local_id(sqlite3& db, LocalIdKind kind) {
    auto id = allocate_local_ids(db, kind, 1);
    if (!id) return std::unexpected(std::move(id.error()));
    // Negative ids in both the table and the counter can keep the sum at 0 or below. The counter
    // has already been written by then, so only a rollback by the caller undoes it.
    if (*id <= 0) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    return contracts::LocalId(*id);
}

// Accounts have no LocalIdKind, so the same calculation is repeated here with its own key, table
// and exhaustion text, always for a single id.
std::expected<contracts::LocalId, StoreError> allocate_account_id(sqlite3& db) {
    auto max = read_max(db, "SELECT coalesce(max(id),0) FROM accounts");
    if (!max) return std::unexpected(std::move(max.error()));
    auto counter = read_counter(db, "internal.account_sequence");
    if (!counter) return std::unexpected(std::move(counter.error()));
    std::int64_t next = 0;
    if (__builtin_add_overflow(std::max(*max, *counter), std::int64_t{1}, &next)) {
        return std::unexpected(StoreError::invalid(texts::kAccountIdsExhausted));
    }
    auto written = run_statement(db,
                                 "INSERT INTO settings(key,value_json) VALUES('internal.account_sequence',?1)\n"
                                 "        ON CONFLICT(key) DO UPDATE SET value_json=excluded.value_json",
                                 {std::to_string(next)});
    if (!written) return std::unexpected(StoreError(std::move(written.error())));
    if (next <= 0) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    return contracts::LocalId(next);
}

}  // namespace quillpost::store
