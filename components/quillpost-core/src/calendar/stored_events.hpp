#pragma once
// What the calendar operations share inside their storage closures: reading an event's stored content back,
// the user's own addresses per account, and the expansion of stored events into occurrences.

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core::calendar {

using OwnAddresses = std::map<contracts::LocalId, std::vector<std::string>>;

// The stored content of the record (at most 4 MiB, UTF-8) read with UTC for floating times; every VEVENT must
// carry the record's UID.
[[nodiscard]] std::expected<ical::NormalizedCalendar, contracts::CoreError> load_event_ical(
    store::Store& store, const contracts::Event& record);

// Account id to [its e-mail, its identities' e-mails in order], for the accounts not being removed.
[[nodiscard]] std::expected<OwnAddresses, contracts::CoreError> own_addresses_by_account(store::Store& store);

// The first VEVENT without RECURRENCE-ID, else the first one.
[[nodiscard]] std::size_t presented_event_index(const ical::NormalizedCalendar& calendar);

// What to do with a stored record that cannot be expanded (unreadable content, a split series, too many
// occurrences, a store limit): fail the whole request (the calendar views), or leave it out and go on with the
// others (the reminders, which must never be silenced by one bad record elsewhere).
enum class UnexpandableRecords { FailRequest, Skip };

// The occurrences of the calendars (ascending ids, no duplicates) overlapping [from, to), sorted.
[[nodiscard]] std::expected<std::vector<EventInstance>, contracts::CoreError> expand_stored_events(
    store::Store& store, contracts::DateTime from, contracts::DateTime to,
    const std::vector<contracts::LocalId>& calendar_ids, UnexpandableRecords policy);

}  // namespace quillpost::core::calendar
