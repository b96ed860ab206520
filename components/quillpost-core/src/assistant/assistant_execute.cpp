#include "quillpost/core/assistant_execute.hpp"

#include <utility>

#include "quillpost/ai/assistant_records.hpp"
#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"

namespace quillpost::core {

using contracts::CoreError;

std::string assistant_request_key(std::string_view request_id, std::uint8_t index) {
    std::string key(request_id);
    key += ':';
    key += std::to_string(index);
    return key;
}

contracts::runtime::Awaitable<std::expected<contracts::AssistantReceipt, CoreError>> replay_assistant_receipts(
    Core core, std::string plan_id, std::string request_id, std::optional<std::vector<std::uint8_t>> action_indices) {
    const std::vector<std::uint8_t> places = action_indices ? *action_indices : std::vector<std::uint8_t>{0, 1, 2};
    contracts::AssistantReceipt receipt;
    for (const std::uint8_t place : places) {
        auto work = [key = assistant_request_key(request_id, place)](store::Store& store)
            -> std::expected<std::optional<store::AssistantActionReceipt>, CoreError> {
            auto row = store::get_assistant_action_receipt(store, key);
            if (!row) return std::unexpected(storage_error_to_core(row.error()));
            return std::move(*row);
        };
        auto task = core.run_storage(std::move(work));
        auto row = co_await std::move(task);
        if (!row) co_return std::unexpected(row.error());
        if (!row->has_value()) continue;
        const auto& stored = **row;
        if (stored.plan_id != plan_id) {
            co_return std::unexpected(contracts::protocol_core_error(ai::texts::kRequestKeyOfAnotherPlan));
        }
        std::optional<contracts::AssistantActionOutcome> outcome;
        if (stored.result) {
            if (auto read = ai::read_stored_outcome(*stored.result)) outcome = std::move(*read);
        }
        receipt.outcomes.push_back(outcome ? std::move(*outcome)
                                           : ai::review_required_outcome(
                                                 place, std::string(ai::texts::kPreviousActionMayHaveCompleted)));
    }
    if (receipt.outcomes.empty()) {
        co_return std::unexpected(contracts::protocol_core_error(ai::texts::kAssistantPlanExpired));
    }
    receipt.plan_id = std::move(plan_id);
    receipt.request_id = std::move(request_id);
    co_return receipt;
}

}  // namespace quillpost::core
