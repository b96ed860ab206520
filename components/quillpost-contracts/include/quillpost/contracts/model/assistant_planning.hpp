#pragma once
// What the page sends to have the assistant plan one instruction.

#include <optional>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

struct AssistantPlanInput {
    // As typed; kept untrimmed in the plan.
    std::string instruction;
    // Chosen by the page for this request; keys the execution receipts later.
    std::string request_id;
    // The message or draft selected when asking.
    std::optional<LocalId> source_message_id;
    std::optional<LocalId> account_hint;
    std::optional<LocalId> calendar_hint;
    // A time-zone database name, such as "Europe/Amsterdam".
    std::string timezone;
    friend bool operator==(const AssistantPlanInput&, const AssistantPlanInput&) = default;
};
QUILLPOST_RECORD(AssistantPlanInput,
                 (instruction, request_id, source_message_id, account_hint, calendar_hint, timezone))

}  // namespace quillpost::contracts
