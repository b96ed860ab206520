#pragma once
// What the user did with each reminder of an appointment or a task (snoozed until a time, or dismissed), which
// account owns it, and the receipt that makes a reminder toast's action take effect once however many notifiers see
// it. A reminder key is the reminder computations' own text; it is opaque here.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::size_t kMaxReminderGroup = 100;

struct ReminderState {
    std::optional<contracts::DateTime> snoozed_until;
    bool dismissed = false;
    friend bool operator==(const ReminderState&, const ReminderState&) = default;
};

// The date text reminders are stored with: UTC as "+00:00", a fraction only when it is not zero.
[[nodiscard]] std::string reminder_time_text(const contracts::DateTime& time);

// Absent for a key the user never snoozed or dismissed.
[[nodiscard]] std::expected<std::optional<ReminderState>, StoreError> read_reminder_state(Store& store,
                                                                                          std::string_view key);
// 1 to 100 keys, changed together: snoozing passes a time and not dismissed, dismissing no time and dismissed.
[[nodiscard]] std::expected<void, StoreError> save_reminder_states(Store& store, const contracts::Clock& clock,
                                                                   std::span<const std::string> keys,
                                                                   const std::optional<contracts::DateTime>& snoozed_until,
                                                                   bool dismissed);
[[nodiscard]] std::expected<void, StoreError> save_reminder_state(Store& store, const contracts::Clock& clock,
                                                                  const std::string& key,
                                                                  const std::optional<contracts::DateTime>& snoozed_until,
                                                                  bool dismissed);
// The first owner recorded stays; nothing is written for an account that no longer exists.
[[nodiscard]] std::expected<void, StoreError> record_reminder_owner(Store& store, std::string_view key,
                                                                    contracts::LocalId account_id);
// True exactly when this call made the claim: the owner exists and is not being removed, the reminder is not
// dismissed, and `generation` is its snooze text (empty when not snoozed). A receipt of the same generation and
// action is not claimed again; a new generation or another action replaces it.
[[nodiscard]] std::expected<bool, StoreError> claim_reminder_notification(Store& store, const contracts::Clock& clock,
                                                                          std::string_view key,
                                                                          std::string_view generation,
                                                                          std::string_view action_key);

}  // namespace quillpost::store
