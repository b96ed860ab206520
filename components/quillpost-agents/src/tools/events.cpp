/*
 * Passes an agent's event draft to the Core's upsert with a fixed invitation flag, which callers
 * have no parameter to change.
 */
#include "tools/events.hpp"

#include "quillpost/core/calendar.hpp"

namespace quillpost::agents {

namespace {

constexpr bool kAgentsSendInvitations = false;

}  // namespace

contracts::runtime::Awaitable<std::expected<contracts::EventDetail, contracts::CoreError>> agent_upsert_event(
    const core::Core& core, contracts::EventDraft draft) {
    co_return co_await core::upsert_event(core, std::move(draft), kAgentsSendInvitations);
}

}  // namespace quillpost::agents
