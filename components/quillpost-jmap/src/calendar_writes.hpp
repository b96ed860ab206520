#pragma once
// Writing iCalendar resources as CalendarEvent objects: the shared writer (create under the creation id
// "quillpost", or a guarded update with "ifInState" and a patch that clears what the new text no longer has), the
// look-up of an event by UID, and the recognition of a write that already reached the server before its answer
// was lost. The provider's calendar operations hold its connect lock around these calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::string_view kEventCreationId = "quillpost";

// The JMAP ids of the events of `uid` in the calendar: none or one (two are Conflict).
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> jmap_calendar_event_query(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& calendar,
    std::string_view uid, const contracts::CancelToken& cancel);

// Creates the event of `ical` in the calendar, or replaces `existing` (which must carry the revision the caller
// last saw); the event's reference with its new revision.
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> jmap_create_calendar_object(
    contracts::LocalId local_account, const JmapConnection& connection, std::string_view ical,
    const std::optional<contracts::RemoteRef>& existing, const contracts::RemoteRef& calendar,
    bool send_scheduling_messages, const contracts::CancelToken& cancel);

// Removes the event; one already gone counts as removed.
[[nodiscard]] contracts::ProviderResult<void> jmap_delete_calendar_object(contracts::LocalId local_account,
                                                                          const JmapConnection& connection,
                                                                          const contracts::RemoteRef& event,
                                                                          bool send_scheduling_messages,
                                                                          const contracts::CancelToken& cancel);

// Puts the resource into the calendar keeping its UID; an event of that UID already there is answered instead.
[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> jmap_import_calendar_object(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& calendar,
    std::string_view ical, std::string_view uid, const contracts::CancelToken& cancel);

// Replaces a stored event known by its "ical-v2:" revision.
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> jmap_store_calendar_object(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& calendar,
    const contracts::RemoteRef& event, std::string_view ical, const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
