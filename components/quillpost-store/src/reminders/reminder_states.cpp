/*
 * Keeps the snooze and dismissal of reminders, the account that owns each one, and the receipts
 * that stop a notification from being shown twice. A claim joins all of these: it succeeds only
 * after record_reminder_owner has stored an owner, and only while the saved state still agrees
 * with the caller's generation. Snooze times are compared as text there, so they must all be
 * written by reminder_time_text. Saving a state announces a settings change; recording an owner or
 * claiming announces nothing.
 */
#include "quillpost/store/reminders/reminder_states.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

std::string owner_key(std::string_view key) {
    return "internal.reminder_owner." + std::string(key);
}

std::string now_text(const contracts::Clock& clock) {
    return reminder_time_text(contracts::DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now())));
}

}  // namespace

// The stored form spells UTC as an offset: 09:00:00Z becomes 09:00:00+00:00. Dropping one
// character relies on format_rfc3339 ending its text in "Z".
std::string reminder_time_text(const contracts::DateTime& time) {
    std::string text = contracts::format_rfc3339(time);
    text.pop_back();  // the "Z"
    return text + "+00:00";
}

std::expected<std::optional<ReminderState>, StoreError> read_reminder_state(Store& store, std::string_view key) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<ReminderState>, StoreError> {
        struct Stored {
            std::optional<std::string> snoozed_until;
            bool dismissed = false;
        };
        auto row = query_optional_row(query_first_row(
            db, "SELECT snoozed_until,dismissed FROM reminder_states WHERE key=?1", {key},
            [](const Row& r) -> std::expected<Stored, SqlError> {
                auto until = r.get<std::optional<std::string>>(0);
                if (!until) return std::unexpected(std::move(until.error()));
                auto dismissed = r.get<bool>(1);
                if (!dismissed) return std::unexpected(std::move(dismissed.error()));
                return Stored{std::move(*until), *dismissed};
            }));
        if (!row) return sql_failure(std::move(row.error()));
        // No row gives an empty optional, which callers can tell from a stored state that is
        // neither snoozed nor dismissed.
        if (!*row) return std::optional<ReminderState>();
        ReminderState state{std::nullopt, (*row)->dismissed};
        if ((*row)->snoozed_until) {
            auto parsed = contracts::parse_rfc3339(*(*row)->snoozed_until);
            // Unreadable text is an error; treating it as no snooze would make a snoozed reminder
            // look due.
            if (!parsed) return std::unexpected(StoreError::invalid(texts::kInvalidStoredReminderTime));
            state.snoozed_until = *parsed;
        }
        return std::optional<ReminderState>(state);
    });
}

std::expected<void, StoreError> save_reminder_states(Store& store, const contracts::Clock& clock,
                                                     std::span<const std::string> keys,
                                                     const std::optional<contracts::DateTime>& snoozed_until,
                                                     bool dismissed) {
    // Refused before the transaction opens, so an empty group neither writes nor announces
    // anything.
    if (keys.empty() || keys.size() > kMaxReminderGroup) {
        return std::unexpected(StoreError::invalid(texts::kInvalidReminderGroup));
    }
    std::optional<std::string> until;
    if (snoozed_until) until = reminder_time_text(*snoozed_until);
    // Taken once, so that all rows of the group carry the same updated_at.
    const std::string now = now_text(clock);
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        for (const std::string& key : keys) {
            // The upsert replaces both values: saving without a snooze time clears an earlier
            // snooze, and saving with `dismissed` false revives a dismissed reminder. A key listed
            // twice is just written twice with the same values.
            auto saved = run_statement(db,
                                       "INSERT INTO reminder_states(key,snoozed_until,dismissed,updated_at) VALUES "
                                       "(?1,?2,?3,?4) ON CONFLICT(key) DO UPDATE SET snoozed_until=excluded."
                                       "snoozed_until,dismissed=excluded.dismissed,updated_at=excluded.updated_at",
                                       {key, until, dismissed, now});
            if (!saved) return sql_failure(std::move(saved.error()));
        }
        // One change covers the whole group, and it is reached only when every key was saved.
        changes.push_back(settings_change());
        return {};
    });
}

std::expected<void, StoreError> save_reminder_state(Store& store, const contracts::Clock& clock, const std::string& key,
                                                    const std::optional<contracts::DateTime>& snoozed_until,
                                                    bool dismissed) {
    return save_reminder_states(store, clock, std::span<const std::string>(&key, 1), snoozed_until, dismissed);
}

std::expected<void, StoreError> record_reminder_owner(Store& store, std::string_view key,
                                                      contracts::LocalId account_id) {
    const std::string setting = owner_key(key);
    // A plain read first, so that the usual case of an owner already recorded needs no write
    // transaction. The stored owner is not compared with account_id: the first one stays.
    auto recorded = read_with(store, [&](sqlite3& db) -> std::expected<bool, StoreError> {
        auto exists = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM settings WHERE key=?1)", {setting});
        if (!exists) return sql_failure(std::move(exists.error()));
        return *exists;
    });
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (*recorded) return {};
    // INSERT OR IGNORE keeps the first owner when two callers get past the read together.
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        // If the account no longer exists, the SELECT yields no row, nothing is stored and the
        // call still succeeds.
        auto inserted = run_statement(db,
                                      "INSERT OR IGNORE INTO settings(key,value_json) SELECT ?1,?2 WHERE "
                                      "EXISTS(SELECT 1 FROM accounts WHERE id=?3)",
                                      {setting, account_id.to_string(), account_id});
        if (!inserted) return sql_failure(std::move(inserted.error()));
        return {};
    });
}

std::expected<bool, StoreError> claim_reminder_notification(Store& store, const contracts::Clock& clock,
                                                            std::string_view key, std::string_view generation,
                                                            std::string_view action_key) {
    const std::string setting = owner_key(key);
    const std::string now = now_text(clock);
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<bool, StoreError> {
        // The coalesce calls let a reminder without a state row qualify, since a bare NULL would
        // fail both comparisons. An account marked for removal claims nothing. On an existing
        // receipt the final WHERE makes a repeat change no row: claiming (g1, a1) twice gives
        // true, then false, and (g2, a1) gives true again once the stored snooze text is g2.
        auto claimed = run_statement(
            db,
            "INSERT INTO reminder_notification_receipts(key,account_id,generation,action_key,claimed_at) "
            "SELECT ?1,a.id,?3,?4,?5 FROM settings o JOIN accounts a ON a.id=CAST(o.value_json AS INTEGER) "
            "LEFT JOIN reminder_states r ON r.key=?1 WHERE o.key=?2 "
            "AND NOT EXISTS(SELECT 1 FROM settings m WHERE m.key='internal.account_removal.'||a.id) "
            "AND coalesce(r.dismissed,0)=0 AND coalesce(r.snoozed_until,'')=?3 "
            "ON CONFLICT(key) DO UPDATE SET generation=excluded.generation,action_key=excluded.action_key,"
            "claimed_at=excluded.claimed_at WHERE generation<>excluded.generation OR action_key<>excluded.action_key",
            {key, setting, generation, action_key, now});
        if (!claimed) return sql_failure(std::move(claimed.error()));
        // False covers every reason for not notifying: no owner, dismissed, an outdated generation
        // or an earlier identical claim.
        return *claimed == 1;
    });
}

}  // namespace quillpost::store
