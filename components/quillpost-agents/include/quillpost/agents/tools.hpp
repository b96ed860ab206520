#pragma once
// The agent tools over the Core: the grant scope check, the permission check, the catalogue and the dispatcher,
// for the agent access server. Brings in the Core (and with it Boost.Asio).

#include <expected>
#include <memory>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

class AgentTools;

// Whether the grant may still be used: not revoked, every account it names still listed, and its profile (when it
// has one) still there, still holding those accounts and still the same profile of the shared configuration.
// Forbidden, naming no reason, when not; errors of the reads pass on.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> resolve_grant_scope(
    const core::Core& core, const Grant& grant);

// The 31 tools of the catalogue over this Core.
[[nodiscard]] std::shared_ptr<AgentTools> core_agent_tools(core::Core core);

}  // namespace quillpost::agents
