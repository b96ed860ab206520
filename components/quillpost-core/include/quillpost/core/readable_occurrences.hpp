#pragma once
// The occurrences of a window for readers that must not be silenced by one bad record (the agent tools): a stored
// event whose content cannot be read or expanded, or a calendar the store refuses to read whole, is left out and
// counted instead of failing the request. Brings in Boost.Asio.

#include <cstddef>
#include <expected>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/calendar.hpp"

namespace quillpost::core {

struct ReadableInstances {
    std::vector<EventInstance> instances;  // sorted as list_event_instances sorts them
    std::size_t left_out = 0;              // records (or whole calendars) that could not be read
};

// The calendars must exist; the range and the number of calendars follow the limits of list_event_instances.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<ReadableInstances, contracts::CoreError>> agent_list_events(
    const Core& core, contracts::DateTime from, contracts::DateTime to, std::vector<contracts::LocalId> calendar_ids);

}  // namespace quillpost::core
