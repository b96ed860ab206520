#pragma once
// Executing an approved assistant plan and answering a request whose plan is gone: every action ever started has a
// receipt under its request key, so a repeated or late request is answered from the receipts and never acts twice.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/assistant_execution.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// The request id, ":", and the action's place in decimal.
[[nodiscard]] std::string assistant_request_key(std::string_view request_id, std::uint8_t index);

// The stored outcomes of the request's actions (the given places in their order, else 0, 1 and 2): a receipt
// without a readable outcome (still claimed, or ended uncertain) answers "review required", because the action
// may have taken effect; a receipt of another plan refuses the request; no receipt at all means the plan expired.
// Reads only.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantReceipt, contracts::CoreError>>
replay_assistant_receipts(Core core, std::string plan_id, std::string request_id,
                          std::optional<std::vector<std::uint8_t>> action_indices);

// One action of a plan as the execution hands it over: everything it reads, copied.
struct AssistantActionRun {
    std::string request_key;
    std::optional<contracts::AssistantActionChoice> choice;
    std::string plan_id;
    std::string instruction;
    std::uint64_t rule_generation = 0;
    contracts::AssistantAction action;
    contracts::AssistantRules rules;
    std::uint8_t index = 0;
    bool approve_once = false;
};

// Carries out one action, or answers why it needs the user's review. Summaries, searches and questions change
// nothing and keep no receipt. A mail or an appointment is checked in full first, then claimed under its request
// key, then written (and a mail possibly sent), then its receipt resolved with the outcome: nothing is written
// unless the claim was made now, so a repeated request never acts twice. A mail is sent without the user's
// approval only when the instruction itself asks to send now and the rules allow this account, these recipients
// and another send today; nothing the model or a message wrote counts as permission.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantActionOutcome, contracts::CoreError>>
execute_assistant_actions(Core core, AssistantActionRun run);

inline constexpr std::size_t kPlanIdBytes = 48;
inline constexpr std::size_t kMaxActionChoices = 3;
inline constexpr std::size_t kMaxChoiceAttendees = 20;
inline constexpr std::size_t kMaxChoiceAddressBytes = 254;

// The checks of a request before anything is read: "Invalid assistant plan request" for a plan id other than 48
// hexadecimal digits, a request id outside 16 to 256 bytes or with a control character, more than three choices,
// action places other than one to three distinct ones of 0 to 2, or a choice over its limits; "Choose each
// assistant action only once" for two choices of one action.
[[nodiscard]] std::expected<void, contracts::CoreError> check_execute_request(
    const contracts::AssistantExecuteInput& input);

// Executes the approved actions of a plan in the plan's order, one receipt per action that changes data, all under
// the assistant lock. A request whose plan is gone or expired, and every action that already has a receipt, is
// answered from the receipts. A failed action becomes a "review required" outcome and never stops the next one.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantReceipt, contracts::CoreError>>
execute_assistant_request(Core core, contracts::AssistantExecuteInput input);

}  // namespace quillpost::core
