#pragma once
// The calendar, contact and task tools: list the collections of the covered accounts, list the items of one
// collection, read one item, and create or update one item. Collections and items are covered through their
// account alone; an edit never moves an item to another collection, and agent-made events send no invitations.

#include <cstdint>
#include <expected>

#include "access/handler.hpp"
#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

inline constexpr std::int64_t kMaxAgentEventRangeSeconds = 2'678'400;  // 31 days
inline constexpr std::size_t kMaxAgentEventInstances = 1'000;
inline constexpr std::size_t kCollectionQueryLimit = 4096;
// The task search takes 4,096 bytes: 1,024 characters of at most four bytes each.
inline constexpr std::size_t kTaskQueryLimit = 1024;

// calendars_list, events_list, events_get, events_upsert, addressbooks_list, contacts_list, contacts_get,
// contacts_upsert, tasklists_list, tasks_list, tasks_get and tasks_upsert, after the dispatcher's common checks.
[[nodiscard]] bool is_collection_tool(std::string_view name) noexcept;
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> run_collection_tool(
    const core::Core& core, const ToolDispatch& call);

}  // namespace quillpost::agents
