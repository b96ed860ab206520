#pragma once
// The row operations every appointment write shares, run on the caller's write connection inside its transaction:
// the writability test of a calendar, the row update that fills every searchable and detail column from the
// stored iCalendar body, the release of a body reference, and the load of one event.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::ical {
struct NormalizedEvent;
}

namespace quillpost::store::calendar {

// The fields of an event that go into its row, read by the caller from the iCalendar body.
struct EventSnapshot {
    std::string uid;
    std::string title;
    std::string description;
    std::string location;
    contracts::DateTime start;
    contracts::DateTime end;
    bool all_day = false;
    std::optional<std::string> tz;
    std::optional<std::string> rrule;
    std::optional<std::string> recurrence_id;
};

// The row fields of one VEVENT as the calendar reader gives it; the rule is the first RRULE's value.
[[nodiscard]] EventSnapshot snapshot_of_event(const ical::NormalizedEvent& event);

// Largest iCalendar body of one event.
inline constexpr std::size_t kMaxEventBodyBytes = 4194304;

// What the row update writes: the snapshot, and the details read from the body's VEVENT of the snapshot's UID and
// recurrence identity. Each detail column is JSON text, or absent (NULL) when the body does not say.
struct EventRowContent {
    EventSnapshot snapshot;
    std::optional<std::string> rdates_json;
    std::optional<std::string> exdates_json;
    std::optional<std::string> organizer_json;
    std::optional<std::string> attendees_json;
    std::optional<std::string> my_partstat;
    std::optional<std::string> status;
    std::optional<std::string> transparency;
    std::optional<std::string> reminders_json;
    std::optional<std::string> meet_json;
    std::optional<std::string> attachments_json;
};

// Reads the details of `snapshot`'s VEVENT from `body`. `own_addresses` are the account's addresses; the
// account holder's answer is that of the attendee with one of them (ASCII case ignored). A body that is no
// readable iCalendar event, or has no VEVENT of the snapshot's UID, fails with Invalid.
[[nodiscard]] std::expected<EventRowContent, StoreError> read_event_row_content(
    const EventSnapshot& snapshot, std::string_view body, const std::vector<std::string>& own_addresses);

// The same from the VEVENTs the calendar reader gave for the body (ical::normalize_event_ical), for a caller that
// read the body already.
[[nodiscard]] std::expected<EventRowContent, StoreError> read_event_row_content(
    const EventSnapshot& snapshot, const std::vector<ical::NormalizedEvent>& events,
    const std::vector<std::string>& own_addresses);

// The account's own addresses: its e-mail and those of its identities.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> load_own_addresses(sqlite3& db,
                                                                                     contracts::LocalId account_id);

// Returns the calendar's account. NotFound without the calendar, Forbidden when it is read-only, Unsupported when
// its account cannot keep a write until the server has it (with `allow_server_calendars`, server kinds that sync
// calendars durably pass; local accounts always pass).
[[nodiscard]] std::expected<contracts::LocalId, StoreError> check_calendar_writable(sqlite3& db,
                                                                                    contracts::LocalId calendar_id,
                                                                                    bool allow_server_calendars);

// Writes the body address, the snapshot's columns and the ten detail columns of the row `id`. A row without a
// server identity takes its own id as one; an indexed row becomes stale.
[[nodiscard]] std::expected<void, StoreError> update_event_row(sqlite3& db, contracts::LocalId id,
                                                               const contracts::Fingerprint& body,
                                                               const EventRowContent& content);

// Gives back one reference of an event body; Conflict when the body holds none.
[[nodiscard]] std::expected<void, StoreError> release_event_blob(sqlite3& db, const contracts::Fingerprint& body);

[[nodiscard]] std::expected<contracts::Event, StoreError> get_event_record_on(sqlite3& db, contracts::LocalId id);

}  // namespace quillpost::store::calendar

namespace quillpost::store::calendar {

// Unsupported "Editing a series split across event records" when another row of the event's calendar and UID
// belongs to the same series, or a row names the event as its master.
[[nodiscard]] std::expected<void, StoreError> ensure_series_not_split(sqlite3& db, const contracts::Event& event);

// Conflict "Appointment is being transferred; wait or cancel its job" while a calendar transfer holds the event,
// and Conflict "This item has a pending server change; synchronize before editing again" while a change of it is
// on its way to the server.
[[nodiscard]] std::expected<void, StoreError> ensure_event_not_in_transfer(sqlite3& db, contracts::LocalId event_id);

}  // namespace quillpost::store::calendar
