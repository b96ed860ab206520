#pragma once
// The model-facing side of compose assistance: the three system prompts, the user message, the conversation fitted
// to the machine's budget, and the checks that refuse a draft or subject the facts given to the model do not
// support. Pure functions; any thread.
//
// Text from received mail reaches the model only inside the user message, as JSON string values, and the checks
// judge the answer against the grounding text alone: an instruction hidden in a message changes neither the system
// prompt nor what the checks accept.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::ai {

// One message of the conversation, formatted for the prompt.
struct ThreadContextEntry {
    contracts::LocalId message_id;
    std::string text;
    friend bool operator==(const ThreadContextEntry&, const ThreadContextEntry&) = default;
};

inline constexpr std::uint32_t kThreadNeighbours = 12;
inline constexpr std::size_t kThreadBodyCharacters = 3'000;
inline constexpr std::uint32_t kStyleCandidates = 150;
inline constexpr std::size_t kStyleSamples = 3;
inline constexpr std::size_t kStyleSampleCharacters = 700;

inline constexpr std::size_t kMaxInstructionBytes = 4'000;
inline constexpr std::size_t kMaxSubjectBytes = 1'000;
inline constexpr std::size_t kMaxExistingTextBytes = 8'000;
inline constexpr std::size_t kMaxRecipients = 100;
inline constexpr std::size_t kMaxNotePoints = 30;
inline constexpr std::size_t kMaxDraftBytes = 24'000;
inline constexpr std::size_t kMaxSubjectAnswerBytes = 120;

// The first `characters` Unicode scalar values of the text (the whole text when shorter).
[[nodiscard]] std::string_view first_characters(std::string_view text, std::size_t characters) noexcept;
[[nodiscard]] std::size_t count_characters(std::string_view text) noexcept;

// The lines before the first quoted one (a line that starts with ">" after its leading white space).
[[nodiscard]] std::string text_before_quote(std::string_view body);

// The conversation budget in characters: 6,000 for tier "C", 12,000 for "B", 20,000 for anything else.
[[nodiscard]] std::size_t thread_budget_for_tier(std::string_view tier) noexcept;
// The texts that go into the prompt, oldest first: the newest entries while the budget lasts, the oldest of them
// cut to what remained. Their count is the number of sources used.
[[nodiscard]] std::vector<std::string> fit_thread_to_budget(const std::vector<ThreadContextEntry>& entries,
                                                            std::string_view tier);

// The numbers of a text as digit strings, in order; a list number (1 to 20, "." or ")", then white space) at the
// start of a line is not one.
[[nodiscard]] std::vector<std::string> number_runs(std::string_view text);
// The facts that carry "@" or "http", in order.
[[nodiscard]] std::vector<std::string> keep_addresses_and_links(const std::vector<std::string>& facts);

// The generated text relies only on numbers, addresses and links of the grounding text.
[[nodiscard]] std::expected<void, contracts::CoreError> check_draft_grounding(std::string_view grounding,
                                                                              std::string_view generated);
// The expanded draft keeps every number, address, link and placeholder of each note point.
[[nodiscard]] std::expected<void, contracts::CoreError> check_notes_coverage(const std::vector<std::string>& points,
                                                                             std::string_view generated);
// One line of 1 to 120 bytes, not starting "Subject:", keeping a reply's "Re:".
[[nodiscard]] std::expected<void, contracts::CoreError> check_subject_answer(std::string_view proposed,
                                                                             std::string_view current);

// The system prompts, each line followed by "\n".
[[nodiscard]] std::string_view compose_general_prompt() noexcept;
[[nodiscard]] std::string_view compose_subject_prompt() noexcept;
[[nodiscard]] std::string_view compose_expansion_prompt() noexcept;
// The user instruction of a suggested reply.
[[nodiscard]] std::string_view suggested_reply_instruction() noexcept;

// LENGTH_GUIDANCE and max_tokens of a length level 1 to 5.
[[nodiscard]] std::string_view length_guidance(std::uint8_t level) noexcept;
[[nodiscard]] std::uint32_t length_max_tokens(std::uint8_t level) noexcept;

// The values of the user message; all ten keys are always sent.
struct ComposePromptValues {
    std::string existing_text;
    std::string kind;
    std::string language;
    std::string length_guidance;
    std::vector<std::string> recipients;
    std::vector<std::string> style_examples;
    std::string subject;
    std::vector<std::string> thread;
    std::string user_instruction;
    contracts::JsonValue greeting;
    contracts::JsonValue instruction;
    contracts::JsonValue signoff;
    contracts::JsonValue tone;
};
// The user message: one compact JSON object, keys in ascending byte order.
[[nodiscard]] std::string compose_user_message(const ComposePromptValues& values);

}  // namespace quillpost::ai
