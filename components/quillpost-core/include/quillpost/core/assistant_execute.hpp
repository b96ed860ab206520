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

}  // namespace quillpost::core
