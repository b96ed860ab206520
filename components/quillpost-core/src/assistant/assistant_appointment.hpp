#pragma once
// The appointment branch of executing an approved assistant action.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/assistant_execution.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core::detail {

inline constexpr std::size_t kMaxAppointmentLocationBytes = 500;
// The entry of a choice's attendee list that leaves the planned attendee at that place out.
inline constexpr std::string_view kRemovedAttendee = "__remove__";

// The action left for the user's review with the message, as an answer of the action rather than a failure.
[[nodiscard]] std::expected<contracts::AssistantActionOutcome, contracts::CoreError> review(const AssistantActionRun& run,
                                                                                           const contracts::UserText& message);

// Checks, claims under the request key (which becomes the event's creation token), creates the appointment in the
// chosen writable calendar, invites the kept attendees, and resolves the receipt.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantActionOutcome, contracts::CoreError>>
execute_create_event(Core core, AssistantActionRun run);

}  // namespace quillpost::core::detail
