#pragma once
// The settings window's agent-connection commands (agents.*, served as "agents_…"): each is refused from any window
// but "settings",
// then reads this run's agent access from the managed state ("runtime") and hands over to the agent access server's
// management operations. Brings in Boost.Asio.

#include "quillpost/ipc/command_registry.hpp"

namespace quillpost::desktop {

// False when a registration was refused (an assembly fault).
[[nodiscard]] bool register_agent_commands(ipc::CommandRegistry& registry);

}  // namespace quillpost::desktop
