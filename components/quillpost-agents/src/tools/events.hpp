#pragma once
// The one way an agent's event draft reaches the calendar store.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/event_input.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

// Saves the draft (create under its creation token, or update under its revision). Agents never send
// invitations: whatever the draft holds, the save runs with the store's invitation flag false, so no server is
// asked to mail the attendees.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::EventDetail, contracts::CoreError>>
agent_upsert_event(const core::Core& core, contracts::EventDraft draft);

}  // namespace quillpost::agents
