#pragma once
// What the calendar operations share inside their storage closures: reading an event's stored content back,
// the user's own addresses per account, and the expansion of stored events into occurrences.

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core::calendar {

class EventContentCache;

using OwnAddresses = std::map<contracts::LocalId, std::vector<std::string>>;

// The stored content of the record (at most 4 MiB, UTF-8) read with UTC for floating times; every VEVENT must
// carry the record's UID.
[[nodiscard]] std::expected<ical::NormalizedCalendar, contracts::CoreError> load_event_ical(
    store::Store& store, const contracts::Event& record);
// As load_event_ical, shared; content already parsed is taken from `cache` (when one is given) instead of read.
[[nodiscard]] std::expected<std::shared_ptr<const ical::NormalizedCalendar>, contracts::CoreError>
load_event_ical_shared(store::Store& store, const contracts::Event& record, EventContentCache* cache);

// Account id to [its e-mail, its identities' e-mails in order], for the accounts not being removed.
[[nodiscard]] std::expected<OwnAddresses, contracts::CoreError> own_addresses_by_account(store::Store& store);

// The first VEVENT without RECURRENCE-ID, else the first one.
[[nodiscard]] std::size_t presented_event_index(const ical::NormalizedCalendar& calendar);

// What to do when the request meets its limits (too many occurrences or bytes, a store limit, a busy store): fail
// the whole request (the calendar views, which say so rather than show a part), or leave out what does not fit and
// go on with the others (the reminders, which must never be silenced by one bad record elsewhere). A record that
// no range can expand (unreadable content, a rule, zone or date the expander cannot take, a split series) is left
// out under either.
enum class UnexpandableRecords { FailRequest, Skip };

// The occurrences of the calendars (ascending ids, no duplicates) overlapping [from, to), sorted. Parsed contents
// are taken from and kept in `cache` when one is given. Under Skip, `left_out` (when given) counts the records and
// the calendars that were left out.
[[nodiscard]] std::expected<std::vector<EventInstance>, contracts::CoreError> expand_stored_events(
    store::Store& store, contracts::DateTime from, contracts::DateTime to,
    const std::vector<contracts::LocalId>& calendar_ids, UnexpandableRecords policy,
    EventContentCache* cache = nullptr, std::size_t* left_out = nullptr);

}  // namespace quillpost::core::calendar
