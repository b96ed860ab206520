#pragma once
// Reading a JMAP account's calendars and their CalendarEvent objects: the catalogue over every account of the
// session that has calendars, the two-step get that adds the preserved "iCalendar" member to whatever the server
// sends by default, the chunked read of many events, and the guarded read of one stored event against its revision.
// Blocking calls; none of them takes the provider's connect lock.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::size_t kMaxCalendars = 1000;
inline constexpr std::size_t kMaxEventsPerGet = 50;
inline constexpr std::size_t kMaxEventBatchBytes = 64u << 20;

struct CalendarGetAnswer {
    contracts::JsonValue answer;                 // the arguments of the last CalendarEvent/get answer
    std::map<std::string, std::string> digests;  // event id -> SHA-256 hex of the first answer's object
};

struct CalendarEventRead {
    contracts::JsonValue event;
    std::string state;  // for the "ifInState" of a following write
};

// Every calendar the user may read, own accounts first as the session orders them.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteCalendar>> jmap_list_calendars(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::CancelToken& cancel);

// The events of `ids` of one JMAP account with every property the server has, "iCalendar" included. Events the
// server does not know are simply missing from the answer's "list".
[[nodiscard]] contracts::ProviderResult<CalendarGetAnswer> jmap_calendar_event_get(
    const JmapConnection& connection, std::string_view jmap_account, const std::vector<std::string>& ids,
    const contracts::CancelToken& cancel);

// The objects of `ids`, read in chunks the server allows, in the order received. An id missing from an answer (the
// event went away meanwhile) is Conflict.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::JsonValue>> jmap_calendar_events_by_ids(
    const JmapConnection& connection, std::string_view jmap_account, const std::vector<std::string>& ids,
    const contracts::CancelToken& cancel);

// The stored event as the server holds it now. NotFound when it is gone; Conflict when the reference carries a
// revision and the event no longer has it (the plain digest of the object also passes when
// `accept_digest_revision`, which only reads set).
[[nodiscard]] contracts::ProviderResult<CalendarEventRead> jmap_read_calendar_events(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& event,
    bool accept_digest_revision, const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
