/*
 * Answers the questions the content cache asks before it stores or drops a body: what the byte
 * budget is, how much is used, whether new content fits, and whether a message must keep its body.
 * The functions take an open connection and start no transaction, so a check holds only as long as
 * the caller's own transaction does. Admission yields a counted flag that the caller passes on to
 * track_cache_blob. Device sync code compares a period read earlier with the stored policy through
 * check_mobile_plan or ensure_device_mail_period_unchanged.
 */
#include "quillpost/store/content_cache/cache_policy.hpp"

#include <limits>

#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

namespace {

using contracts::LocalId;

// Three outcomes stay apart: a query that yields no row gives a successful empty optional, a value
// of 0 or more is returned as bytes, and a negative one is an IntegerRange error, since the cast
// to unsigned would turn -1 into a huge budget.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, StoreError> optional_bytes(sqlite3& db,
                                                                                     std::string_view sql) {
    auto value = query_optional_row(query_value<std::int64_t>(db, sql, {}));
    if (!value) return std::unexpected(StoreError(std::move(value.error())));
    if (!*value) return std::optional<std::uint64_t>();
    if (**value < 0) return std::unexpected(StoreError(SqlError{sql::IntegerRange{0, **value}}));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(**value));
}

}  // namespace

std::expected<MobileAccountPolicy, StoreError> read_mobile_account_policy(sqlite3& db, LocalId account_id) {
    auto row = query_optional_row(
        query_first_row(db, "SELECT mail_days,generation FROM mobile_account_policy WHERE account_id=?1", {account_id},
                        [](const Row& r) -> std::expected<MobileAccountPolicy, SqlError> {
                            auto days = r.get<std::uint16_t>(0);
                            if (!days) return std::unexpected(std::move(days.error()));
                            auto generation = r.get<std::int64_t>(1);
                            if (!generation) return std::unexpected(std::move(generation.error()));
                            return MobileAccountPolicy{*days, *generation};
                        }));
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    // An account without a policy row reads as 30 days at generation 0, so a snapshot taken before
    // the row existed still matches as long as none is written.
    return row->value_or(MobileAccountPolicy{30, 0});
}

std::expected<std::optional<std::uint64_t>, StoreError> read_device_mail_cache_bytes(sqlite3& db) {
    return optional_bytes(db, "SELECT mail_cache_bytes FROM mobile_device_policy WHERE id=1");
}

// The mobile row is listed first and LIMIT 1 keeps one row, so with both present the mobile limit
// wins. An empty result means that no budget applies.
std::expected<std::optional<std::uint64_t>, StoreError> read_mail_cache_budget(sqlite3& db) {
    return optional_bytes(db,
                          "SELECT mail_cache_bytes FROM mobile_device_policy WHERE id=1 UNION ALL "
                          "SELECT mail_cache_bytes FROM desktop_content_policy WHERE id=1 LIMIT 1");
}

std::expected<std::uint64_t, StoreError> read_content_usage_bytes(sqlite3& db) {
    auto bytes = query_value<std::int64_t>(db, "SELECT bytes FROM content_usage WHERE id=1", {});
    if (!bytes) return std::unexpected(StoreError(std::move(bytes.error())));
    if (*bytes < 0) return std::unexpected(StoreError(SqlError{sql::IntegerRange{0, *bytes}}));
    return static_cast<std::uint64_t>(*bytes);
}

// Reads the budget through the same connection, so inside a transaction the limit and the usage
// belong to one state of the database.
std::expected<bool, StoreError> check_cache_admission(sqlite3& db, const contracts::Fingerprint& address,
                                                      std::uint64_t size) {
    auto budget = read_mail_cache_budget(db);
    if (!budget) return std::unexpected(std::move(budget.error()));
    return check_cache_admission(db, address, size, *budget);
}

// True means admitted and to be counted, false means admitted without counting because there is no
// budget, and a refusal is the CacheLimit error. Callers must not read false as a refusal.
std::expected<bool, StoreError> check_cache_admission(sqlite3& db, const contracts::Fingerprint& address,
                                                      std::uint64_t size, std::optional<std::uint64_t> budget) {
    if (!budget) return false;
    // Content that fits the room left is admitted whether counted already or not: whether it is counted is asked
    // only of content that does not fit (one look-up less for each body a download stores).
    auto used = read_content_usage_bytes(db);
    if (!used) return std::unexpected(std::move(used.error()));
    // Usage may already exceed the budget, and the unsigned subtraction would wrap. With budget
    // 100 and used 90 the room is 10, so size 10 passes and size 11 goes on to the look-up; with
    // used 120 the room is 0.
    const std::uint64_t room = *used > *budget ? 0 : *budget - *used;
    if (size <= room) return true;
    auto counted = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM mobile_cache_blobs WHERE hash=?1)", {address});
    if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
    if (*counted) return true;
    return std::unexpected(StoreError(store_error::CacheLimit{*budget}));
}

// Takes the flag from check_cache_admission. Repeating a hash is harmless because the insert
// ignores duplicates.
std::expected<void, StoreError> track_cache_blob(sqlite3& db, const contracts::Fingerprint& address, bool counted) {
    if (!counted) return {};
    auto inserted = run_statement(db, "INSERT OR IGNORE INTO mobile_cache_blobs(hash) VALUES(?1)", {address});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    return {};
}

std::expected<bool, StoreError> message_body_is_pinned(sqlite3& db, LocalId message_id) {
    // The local_ops condition matches on the account and not on the message: one pending, inflight
    // or failed operation pins every body of that account.
    auto pinned = query_value<bool>(
        db,
        "SELECT a.kind='local' OR m.remote_id IS NULL OR m.draft<>0 OR m.flagged<>0 OR m.pending_purge IS NOT NULL "
        "OR json_extract(m.sidecar_json,'$.submission') IS NOT NULL "
        "OR EXISTS(SELECT 1 FROM message_categories c WHERE c.message_id=m.id) "
        "OR EXISTS(SELECT 1 FROM folders f WHERE f.id=m.folder_id AND f.role='outbox') "
        "OR EXISTS(SELECT 1 FROM message_folders mf JOIN folders f ON f.id=mf.folder_id "
        "WHERE mf.message_id=m.id AND f.role='outbox') "
        "OR EXISTS(SELECT 1 FROM local_ops o WHERE o.account_id=m.account_id "
        "AND o.state IN ('pending','inflight','failed')) "
        "FROM messages m JOIN accounts a ON a.id=m.account_id WHERE m.id=?1",
        {message_id});
    if (!pinned) return std::unexpected(StoreError(std::move(pinned.error())));
    if (*pinned) return true;
    // A message that a transfer or a queued change still works on is never dropped under it either.
    return message_has_pinned_work(db, message_id);
}

std::expected<void, StoreError> ensure_device_mail_period_unchanged(sqlite3& db, const DeviceMailPeriod& snapshot) {
    auto policy = read_mobile_account_policy(db, snapshot.account_id);
    if (!policy) return std::unexpected(std::move(policy.error()));
    auto budget = read_device_mail_cache_bytes(db);
    if (!budget) return std::unexpected(std::move(budget.error()));
    // A missing device row counts as a change too. The generation is compared beside the days, so
    // 30 days at generation 4 conflicts with 30 days at generation 5.
    if (!*budget || policy->mail_days != snapshot.mail_days || policy->generation != snapshot.generation) {
        return std::unexpected(StoreError::conflict(texts::kDevicePeriodChanged));
    }
    return {};
}

std::expected<void, StoreError> check_mobile_plan(sqlite3& db, const DeviceMailPeriod& period, LocalId account_id) {
    // Compared before any read, because the check below looks only at the account named in the
    // period and would pass for a plan made for another one.
    if (period.account_id != account_id) return std::unexpected(StoreError::invalid(texts::kMobilePlanAccountMismatch));
    return ensure_device_mail_period_unchanged(db, period);
}

}  // namespace quillpost::store
