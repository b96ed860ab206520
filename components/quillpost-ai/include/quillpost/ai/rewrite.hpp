#pragma once
// Rewriting a selection with the local model in one of nine presets, and the fact check that refuses an answer
// which invents or drops a number, address, link or placeholder.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::ai {

class AiState;
class AiRuntime;

struct RewriteInput {
    std::string selection;
    std::string surrounding;
    std::string language;
    std::string preset;
    friend bool operator==(const RewriteInput&, const RewriteInput&) = default;
};
QUILLPOST_RECORD(RewriteInput, (selection, surrounding, language, preset))

struct RewriteResult {
    std::string text;
    bool changed = false;
    friend bool operator==(const RewriteResult&, const RewriteResult&) = default;
};
QUILLPOST_RECORD(RewriteResult, (text, changed))

inline constexpr std::size_t kMaxSelectionBytes = 16'000;
inline constexpr std::size_t kMaxSurroundingBytes = 8'000;
inline constexpr std::size_t kMaxRewriteBytes = 24'000;

// The system prompt of every rewrite (eight lines, 598 bytes).
[[nodiscard]] std::string_view rewrite_system_prompt() noexcept;
// The presets document built into the application.
[[nodiscard]] std::string_view rewrite_presets_text() noexcept;

// Checks the input and answers the preset's instruction.
[[nodiscard]] std::expected<std::string, contracts::CoreError> select_rewrite_preset(const RewriteInput& input);
// As select_rewrite_preset, reading the given presets document.
[[nodiscard]] std::expected<std::string, contracts::CoreError> select_rewrite_preset(const RewriteInput& input,
                                                                                     std::string_view presets_text);

// The words of the text that carry a number, an address, a link or a placeholder, in order, repeats kept.
[[nodiscard]] std::vector<std::string> extract_facts(std::string_view text);
// The rewrite keeps exactly the selection's facts (membership, not count or order).
[[nodiscard]] std::expected<void, contracts::CoreError> check_rewrite_facts(std::string_view selection,
                                                                            std::string_view rewrite);

// The user content of a rewrite request: {"LANGUAGE","PRESET_INSTRUCTION","SELECTION","SURROUNDING"}, compact.
[[nodiscard]] std::string rewrite_user_content(const RewriteInput& input, std::string_view instruction);
// The whole request body of a rewrite.
[[nodiscard]] std::string rewrite_request_body(const RewriteInput& input, std::string_view instruction);

[[nodiscard]] contracts::runtime::Awaitable<std::expected<RewriteResult, contracts::CoreError>> rewrite_with_ai(
    RewriteInput input, std::shared_ptr<AiState> ai, std::shared_ptr<AiRuntime> runtime);

}  // namespace quillpost::ai
