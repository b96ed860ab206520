#pragma once
// The device's private content policies as the body cache, pruning, eviction and the server-delta step read them:
// the mobile device policy (a budget and a mail period per account), the desktop content policy (a budget only),
// the bytes in use (kept exact by the schema's triggers), admission under the budget and the pinning rule.
// Every call runs on the caller's connection inside the caller's transaction.

#include <cstdint>
#include <expected>
#include <optional>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// The account's mail period as the sync engine saw it when it began: its mobile_account_policy row.
struct DeviceMailPeriod {
    contracts::LocalId account_id;
    std::uint16_t mail_days = 30;
    std::int64_t generation = 0;
    friend bool operator==(const DeviceMailPeriod&, const DeviceMailPeriod&) = default;
};

// The device mail period a sync round works under, with the cutoff computed from it.
struct MobileMailPlan {
    contracts::DateTime cutoff;  // mail received strictly before it is out of the period
    std::uint16_t mail_days = 30;
    contracts::LocalId account_id;
    std::int64_t generation = 0;  // of the account's mobile_account_policy row the cutoff was computed from
    DeviceMailPeriod period() const { return DeviceMailPeriod{account_id, mail_days, generation}; }
    friend bool operator==(const MobileMailPlan&, const MobileMailPlan&) = default;
};

struct MobileAccountPolicy {
    std::uint16_t mail_days = 30;
    std::int64_t generation = 0;  // 0 only for an account without a row: no stored row can have it
    friend bool operator==(const MobileAccountPolicy&, const MobileAccountPolicy&) = default;
};

[[nodiscard]] std::expected<MobileAccountPolicy, StoreError> read_mobile_account_policy(sqlite3& db,
                                                                                        contracts::LocalId account_id);
// The mobile device budget; none while that policy is off.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, StoreError> read_device_mail_cache_bytes(sqlite3& db);
// The budget in force: the mobile device budget, else the desktop one, else none.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, StoreError> read_mail_cache_budget(sqlite3& db);
[[nodiscard]] std::expected<std::uint64_t, StoreError> read_content_usage_bytes(sqlite3& db);

// Whether content of that address and size counts against a budget (false: no budget), or CacheLimit carrying
// the budget when it does not fit the room left. Content already counted is admitted at any size.
[[nodiscard]] std::expected<bool, StoreError> check_cache_admission(sqlite3& db, const contracts::Fingerprint& address,
                                                                    std::uint64_t size);
// The same against a budget the caller read in the same transaction (a batch reads it once).
[[nodiscard]] std::expected<bool, StoreError> check_cache_admission(sqlite3& db, const contracts::Fingerprint& address,
                                                                    std::uint64_t size,
                                                                    std::optional<std::uint64_t> budget);
// Counts the content once when admission said it is counted. The blob row must exist.
[[nodiscard]] std::expected<void, StoreError> track_cache_blob(sqlite3& db, const contracts::Fingerprint& address,
                                                               bool counted);

// Whether the message's cached body must stay when the cache is pruned or evicted: local account, no server
// copy, draft, flagged, waiting for purge, queued for sending, categorised, in an outbox, or local work of its
// account pending, in flight or failed, or a transfer job still working on it. A missing message is the Sql NoRow
// failure.
[[nodiscard]] std::expected<bool, StoreError> message_body_is_pinned(sqlite3& db, contracts::LocalId message_id);

// Conflict "Device mail period changed during synchronization" unless the mobile device policy still exists and
// the account's period and generation are those of the snapshot.
[[nodiscard]] std::expected<void, StoreError> ensure_device_mail_period_unchanged(sqlite3& db,
                                                                                  const DeviceMailPeriod& snapshot);
// Invalid "Mobile plan account mismatch" when the period is not of `account_id`; then as above.
[[nodiscard]] std::expected<void, StoreError> check_mobile_plan(sqlite3& db, const DeviceMailPeriod& period,
                                                                contracts::LocalId account_id);

}  // namespace quillpost::store
