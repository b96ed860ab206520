#pragma once
// One synchronisation step of a calendar's events in a window. The full list of event ids in the window always
// comes from CalendarEvent/query; the checkpoint (CalendarSyncToken) remembers that list and the CalendarEvent
// state, so that only new events and the ones CalendarEvent/changes names are fetched again. Two state probes
// bracket the step: a server that moves meanwhile, or a checkpoint that does not fit, gives Conflict, which the
// sync engine answers with one step without a checkpoint. An unchanged calendar costs one small request.

#include <cstddef>
#include <optional>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::size_t kCalendarMaxChanges = 200;
inline constexpr std::size_t kCalendarMaxChangesCalls = 1000;
inline constexpr std::size_t kCalendarQueryPage = 200;

[[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> jmap_calendar_sync(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& calendar,
    const contracts::DateRange& window, const std::optional<std::string>& checkpoint,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
