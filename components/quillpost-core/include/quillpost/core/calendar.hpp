#pragma once
// The calendar side of the Core: the calendars with the colours they are drawn in, one event with the revision
// that guards its next edit, the occurrences of a time range, and saving and deleting events or single
// occurrences. Everything is computed from the store on each call; a server account's change is queued in the
// store and its synchronisation woken. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/event_input.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// One row of the calendar list: the stored calendar, whether it is shown, and the colour it is drawn in.
struct CalendarView {
    contracts::Calendar calendar;
    bool is_visible = false;
    std::string display_colour;
    friend bool operator==(const CalendarView&, const CalendarView&) = default;
};
QUILLPOST_RECORD(CalendarView, (calendar, is_visible, display_colour))

// One occurrence in a time range: the event as it applies to it (the detached VEVENT of a moved occurrence),
// its times, and its identity in the series (absent for an event that does not recur).
struct EventInstance {
    contracts::Event event;
    contracts::DateTime start;
    contracts::DateTime end;
    std::optional<std::string> recurrence_id;
    friend bool operator==(const EventInstance&, const EventInstance&) = default;
};
QUILLPOST_RECORD(EventInstance, (event, start, end, recurrence_id))

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::EventInstance> {
    static constexpr std::array<FieldDoc, 1> field_docs{
        {{"recurrence_id", " Original iCalendar recurrence identity, not the possibly moved start."}}};
};

namespace quillpost::core {

// Limits of one occurrence listing.
inline constexpr std::int64_t kMaxRangeSeconds = 31'622'400;  // 366 days
inline constexpr std::size_t kMaxRangeCalendars = 256;
inline constexpr std::size_t kMaxRangeRecords = 10'000;
inline constexpr std::uint64_t kMaxRangeContentBytes = 67'108'864;
inline constexpr std::size_t kMaxRangeInstances = 10'000;
// Largest stored iCalendar content read back.
inline constexpr std::uint64_t kMaxStoredEventBytes = 4'194'304;

// Creation tokens and generated UIDs, shared by events, tasks and contacts.
inline constexpr std::size_t kMinCreationTokenBytes = 16;
inline constexpr std::size_t kMaxCreationTokenBytes = 256;
inline constexpr std::string_view kGeneratedUidDomain = "quillpost.localhost";

// The token when it is 16 to 256 bytes without control characters (C0, DEL, C1).
[[nodiscard]] std::optional<std::string> valid_creation_token(const std::optional<std::string>& token);
// True for a present name other than exactly "UTC".
[[nodiscard]] bool has_named_time_zone(const std::optional<std::string>& tz);
// Lower-case hex SHA-256 of `seed`, "@" and the local domain: the UID of an item created under a token.
[[nodiscard]] std::string generated_uid(std::string_view seed);

// Every calendar of the accounts not being removed, hidden ones included.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<CalendarView>, contracts::CoreError>>
list_calendars(const Core& core);

// The event from its stored content, shown in the target calendar of a move under way.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::EventDetail, contracts::CoreError>> get_event(
    const Core& core, contracts::LocalId id);

// The occurrences between `from` and `to` (at most 366 days) of the named calendars, or of every visible one,
// sorted by start, event id and recurrence identity. A record that cannot be read or expanded is left out, so that one
// bad appointment never blanks the others; only the request's own limits fail it.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<EventInstance>, contracts::CoreError>>
list_event_instances(const Core& core, contracts::DateTime from, contracts::DateTime to,
                     std::optional<std::vector<contracts::LocalId>> calendar_ids);

// Creates (under a creation token) or updates (under a revision) an event, or one occurrence of it.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::EventDetail, contracts::CoreError>> upsert_event(
    const Core& core, contracts::EventDraft draft, bool send_invites);

// The appointment's link when it has one of the meeting service already; otherwise a new room, saved into the
// appointment under the revision it was read at, with a joining line in its description (and as its location when
// it has none), without sending the attendees an update. A link of another service is refused and nothing changes.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MeetLink, contracts::CoreError>> add_meet_link(
    const Core& core, contracts::LocalId id);

// Deletes the whole event, or with `recurrence_id` only that occurrence (the series keeps its identity).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_event_or_occurrence(
    const Core& core, contracts::LocalId id, contracts::Fingerprint expected_revision,
    std::optional<std::string> recurrence_id, bool notify);
// The user's deletion: as delete_event_or_occurrence, then a server event's account is asked to synchronise.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_event_and_sync(
    const Core& core, contracts::LocalId id, contracts::Fingerprint expected_revision,
    std::optional<std::string> recurrence_id, bool notify);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> set_calendar_colour(
    const Core& core, contracts::LocalId calendar_id, std::string colour);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> set_calendar_visibility(
    const Core& core, contracts::LocalId calendar_id, bool visible);

}  // namespace quillpost::core
