#pragma once
// Local AI as the bridge reaches it: the AI state and the local inference server that the Core owns, the state
// operations with the server stopped around them, rewriting a selection and compose assistance. Brings in
// Boost.Asio through core.hpp; no header of the AI component.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

struct ComposeInstructionInput {
    std::string mode;
    std::string instruction;
    ComposeKind kind = ComposeKind::New;
    std::optional<contracts::LocalId> source_id;
    contracts::LocalId account_id;
    std::string subject;
    std::vector<std::string> recipients;
    std::string existing_text;
    std::string language;
    std::uint8_t desired_length = 0;
    friend bool operator==(const ComposeInstructionInput&, const ComposeInstructionInput&) = default;
};
QUILLPOST_RECORD(ComposeInstructionInput, (mode, instruction, kind, source_id, account_id, subject, recipients,
                                           existing_text, language, desired_length))

struct ComposeInstructionResult {
    std::string text;
    std::uint32_t sources_used = 0;
    friend bool operator==(const ComposeInstructionResult&, const ComposeInstructionResult&) = default;
};
QUILLPOST_RECORD(ComposeInstructionResult, (text, sources_used))

struct RewriteSelectionInput {
    std::string selection;
    std::string surrounding;
    std::string language;
    std::string preset;
    friend bool operator==(const RewriteSelectionInput&, const RewriteSelectionInput&) = default;
};
QUILLPOST_RECORD(RewriteSelectionInput, (selection, surrounding, language, preset))

struct RewriteSelectionResult {
    std::string text;
    bool changed = false;
    friend bool operator==(const RewriteSelectionResult&, const RewriteSelectionResult&) = default;
};
QUILLPOST_RECORD(RewriteSelectionResult, (text, changed))

// The status with `runtime_available` looked up afresh; the stored status is not changed.
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> local_ai_status(const Core& core);
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> activate_local_ai(const Core& core,
                                                                                         bool accept_embedding_terms);
[[nodiscard]] std::expected<bool, contracts::CoreError> claim_local_ai_reminder(const Core& core);
[[nodiscard]] std::expected<contracts::AiStatus, contracts::CoreError> resume_local_ai_download(const Core& core);
// The change first; the server is stopped only when it succeeded, and the status of the change is answered.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AiStatus, contracts::CoreError>>
set_local_ai_choice(Core core, contracts::AiChoice choice);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AiStatus, contracts::CoreError>>
pause_local_ai_download(Core core);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AiStatus, contracts::CoreError>>
cancel_local_ai_download(Core core);
// The server is stopped first, in every state.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AiStatus, contracts::CoreError>>
deactivate_local_ai(Core core, bool remove_models);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<RewriteSelectionResult, contracts::CoreError>>
rewrite_selection(Core core, RewriteSelectionInput input);
// The request checks of compose assistance, in order; the note points of mode "expand_notes" (empty otherwise).
[[nodiscard]] std::expected<std::vector<std::string>, contracts::CoreError> check_compose_request(
    const ComposeInstructionInput& input);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<ComposeInstructionResult, contracts::CoreError>>
compose_with_ai(Core core, ComposeInstructionInput input);

}  // namespace quillpost::core

namespace quillpost::contracts::json {
template <>
struct RecordTraits<core::ComposeInstructionInput> {
    static constexpr bool refuses_unknown_keys = true;
};
}  // namespace quillpost::contracts::json
