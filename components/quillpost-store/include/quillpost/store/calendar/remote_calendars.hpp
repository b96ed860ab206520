#pragma once
// Where a synchronisation round hands the server's calendars and appointments of one account to the store: the
// whole batch is checked before anything is written, then written in one transaction.

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::calendar {

// One event resource of the server, with the snapshot read from its body.
struct RemoteEventResource {
    contracts::RemoteRef remote;
    std::string uid;  // as the server reports it
    std::string body;
    EventSnapshot snapshot;
    // The body's VEVENTs as the calendar reader gave them, where the caller read the body already: the details are
    // taken from them instead of a second reading of the body. Without them the body is read here.
    std::shared_ptr<const std::vector<ical::NormalizedEvent>> read_events;
};

// The changes of one server calendar in this round.
struct RemoteCalendarChange {
    contracts::RemoteCalendar calendar;
    std::vector<RemoteEventResource> events;
    std::vector<std::string> removed;  // server identifiers
    // Server identifiers the server still lists but whose content could not be read: their stored copies stay as
    // they are, also when the change is complete.
    std::vector<std::string> kept;
    std::string sync_token;  // the calendar's checkpoint after this change
    std::optional<std::string> previous_sync_token;
    // `events` is the calendar's whole content: stored events missing from it go.
    bool complete = false;
};

struct CalendarLimits {
    std::size_t catalog = 1000;
    std::size_t changes = 1000;
    std::size_t resources = 10000;
    std::uint64_t total_bytes = 67108864;
};

// Without a catalog, the account's calendars are left as they are. Refused whole, with nothing written, when any
// member is invalid; when the write fails, every body reference it took is given back.
[[nodiscard]] std::expected<void, StoreError> apply_remote_calendars(
    Store& store, contracts::LocalId account_id, const std::optional<std::vector<contracts::RemoteCalendar>>& catalog,
    const std::vector<RemoteCalendarChange>& changes, const CalendarLimits& limits = {});

struct AppliedCalendarDelta {
    std::vector<contracts::LocalId> written;
    std::vector<contracts::LocalId> deleted;
};

// The write of a checked batch, with the row content read from each resource (in order). A resource no stored event
// has the server identity of is written into the event of the calendar with its UID and recurrence id that has no
// server identity yet, when there is one (the upload of which reached the server without its answer), else added.
// The bodies are stored as one batch of files, each holding one reference when the write commits and none when it
// fails. Queued changes of the account's events that wait for the server refuse the round; an event whose queued change
// failed keeps its local content, which the user still sees and can act on, and the server's copy is passed over.
[[nodiscard]] std::expected<AppliedCalendarDelta, StoreError> apply_remote_calendar_delta(
    Store& store, contracts::LocalId account_id, const std::optional<std::vector<contracts::RemoteCalendar>>& catalog,
    const std::vector<RemoteCalendarChange>& changes, const std::vector<EventRowContent>& contents);

}  // namespace quillpost::store::calendar
