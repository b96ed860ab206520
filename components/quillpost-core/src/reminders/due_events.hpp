#pragma once
// The due appointment reminders inside one storage closure, for the page's list, snooze and dismiss, and the
// desktop notifier.

#include <expected>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core::reminders {

struct DueEventNotice {
    ReminderNotice notice;
    // The stored event's UID: copies of one appointment share it.
    std::string uid;
};

// One notice per copy group, by trigger and key, at most 100. Writes the owner entries and the groups' merged
// states.
[[nodiscard]] std::expected<std::vector<DueEventNotice>, contracts::CoreError> compute_due_events(
    store::Store& store, const contracts::Clock& clock, bool include_upcoming);

// Grouped by (UID, start); inside a group by trigger and key; groups by their first notice.
[[nodiscard]] std::vector<std::vector<ReminderNotice>> group_by_occurrence(std::vector<DueEventNotice> notices);

}  // namespace quillpost::core::reminders
