#pragma once
// Reads of stored appointments for the calendar views, the agent tools, invitations and the local calendars: a
// page of one calendar over a time range, everything shown in a set of calendars with the size of its iCalendar
// body, and the appointments an invitation may refer to. Each read runs on a reader connection of its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/os_index_state.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::calendar {

inline constexpr std::uint32_t kMaxCalendarPage = 500;
inline constexpr std::size_t kMaxDisplayedCalendars = 256;
inline constexpr std::size_t kMaxDisplayedEvents = 10000;
inline constexpr std::size_t kMaxInvitationUidBytes = 1024;

// The calendar's events that overlap [start, end] (whole seconds), by start and then id; a series master is
// returned whatever its dates, for the caller to expand. `limit` above 500 reads 500. Accounts being removed
// show nothing.
[[nodiscard]] std::expected<std::vector<contracts::Event>, StoreError> page_calendar_events(
    Store& store, contracts::LocalId calendar_id, contracts::DateTime start, contracts::DateTime end,
    std::uint32_t offset, std::uint32_t limit);

// Every event that page_calendar_events pages through, in its order, read in one read transaction: an event that
// is written or removed meanwhile is listed once or not at all.
[[nodiscard]] std::expected<std::vector<contracts::Event>, StoreError> list_calendar_window_events(
    Store& store, contracts::LocalId calendar_id, contracts::DateTime start, contracts::DateTime end);

struct DisplayedEvent {
    // Its `calendar_id` is the calendar it shows in: the target of a move that is still under way.
    contracts::Event event;
    std::uint64_t ical_bytes = 0;
};

// What the calendars show, by event id: not events of accounts being removed, not those whose deletion is on its
// way to the server, and not the copy a move has already made in its target calendar. The whole answer is known
// to fit `max_events` and `max_body_bytes` before any body is loaded; otherwise Invalid, never a truncated list.
[[nodiscard]] std::expected<std::vector<DisplayedEvent>, StoreError> read_events_with_ical(
    Store& store, const std::vector<contracts::LocalId>& calendar_ids, std::size_t max_events,
    std::uint64_t max_body_bytes);

// As read_events_with_ical, limited to what can show in [start, end): the events overlapping it and every event
// that recurs or replaces an occurrence, whatever its own dates. The limits count only those.
[[nodiscard]] std::expected<std::vector<DisplayedEvent>, StoreError> read_range_events_with_ical(
    Store& store, const std::vector<contracts::LocalId>& calendar_ids, contracts::DateTime start,
    contracts::DateTime end, std::size_t max_events, std::uint64_t max_body_bytes);

// What a stored event's content does not say of it: its identity, where it shows and its server state.
struct EventIdentity {
    contracts::LocalId id;
    // The calendar it shows in: the target of a move that is still under way.
    contracts::LocalId calendar_id;
    // The server id falls back to the event's id as decimal text, as for a whole event.
    contracts::RemoteRef remote;
    std::string uid;
    contracts::Fingerprint ical_blob_ref;
    std::optional<contracts::LocalId> master_id;
    std::optional<contracts::OsIndexState> os_index_state;
    std::optional<contracts::DateTime> os_index_at;
    std::uint64_t ical_bytes = 0;
};

// As read_range_events_with_ical, as identities: for readers that take everything else from the parsed content.
// With `uncached`, a row whose content is not stored locally is left out and counted there instead of refusing the
// whole read.
[[nodiscard]] std::expected<std::vector<EventIdentity>, StoreError> read_range_event_identities(
    Store& store, const std::vector<contracts::LocalId>& calendar_ids, contracts::DateTime start,
    contracts::DateTime end, std::size_t max_events, std::uint64_t max_body_bytes, std::size_t* uncached = nullptr);

// The target calendar of an unfinished move of the event, if one is under way.
[[nodiscard]] std::expected<std::optional<contracts::LocalId>, StoreError> find_moved_event_target(
    Store& store, contracts::LocalId event_id);

// Up to 32 series masters and single events of the account with the UID, those of its default calendar first,
// then the oldest. Invalid "Invalid invitation UID" for an empty UID or one over 1024 bytes.
[[nodiscard]] std::expected<std::vector<contracts::Event>, StoreError> find_invitation_event(
    Store& store, contracts::LocalId account_id, std::string_view uid);

}  // namespace quillpost::store::calendar
