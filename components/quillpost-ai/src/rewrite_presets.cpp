/*
 * Turns a rewrite request into the chat body for the model. select_rewrite_preset validates the
 * input and looks up the instruction for the chosen preset; rewrite_request_body then joins that
 * instruction, the fixed system prompt and the user's text. The instruction has to be selected
 * first, because the body builder does no validation of its own.
 */
#include "blank_text.hpp"
#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/rewrite.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::ai {

using contracts::JsonValue;
using contracts::protocol_core_error;

namespace {

// The capitalised names are the keys that rewrite_user_content writes, so renaming one means
// changing both places.
constexpr std::string_view kSystemPrompt =
    "You are the local writing assistant in a desktop email client.\n"
    "Rewrite only SELECTION. SURROUNDING is context and must not appear in your output.\n"
    "Only use facts found in SELECTION, SURROUNDING or USER_INSTRUCTION.\n"
    "Never invent names, amounts, dates, commitments, addresses, URLs or attachments.\n"
    "Keep every number, address, URL and square-bracket placeholder from SELECTION exactly.\n"
    "If a fact is missing, use a square-bracket placeholder.\n"
    "Write in LANGUAGE. Apply PRESET_INSTRUCTION without changing the meaning.\n"
    "Return a JSON object with one field, \"text\", containing only the rewritten selection.\n";
// Stops the build when an edit changes the prompt's length, so the number has to be updated along
// with the text.
static_assert(kSystemPrompt.size() == 598);

// Kept as JSON and parsed on each selection. The keys are the values accepted in input.preset.
constexpr std::string_view kPresets = R"({"schema_version":1,"presets":{
"businesslike":"Write more formally and businesslike, with polite distance and no slang.",
"casual":"Write casually and naturally, as between colleagues who know each other.",
"friendlier":"Use warmer, more appreciative and softer phrasing.",
"firmer":"Be firmer and more direct, with clear expectations, while staying professional.",
"angrier":"Express dissatisfaction clearly and assertively. Never insult, swear or threaten.",
"shorter":"Aim for half the length while retaining every key point.",
"longer":"Explain the same content more fully without filler or new facts.",
"clearer":"Use simpler sentences and a clearer structure with the same content.",
"spelling":"Fix spelling, grammar and punctuation only. Change nothing else."}})";

}  // namespace

std::string_view rewrite_system_prompt() noexcept {
    return kSystemPrompt;
}
std::string_view rewrite_presets_text() noexcept {
    return kPresets;
}

std::expected<std::string, contracts::CoreError> select_rewrite_preset(const RewriteInput& input) {
    return select_rewrite_preset(input, kPresets);
}

// Taking the preset text as a parameter lets a caller supply another document; the overload above
// uses the built-in one.
std::expected<std::string, contracts::CoreError> select_rewrite_preset(const RewriteInput& input,
                                                                       std::string_view presets_text) {
    // Limits are in bytes, not characters, and a text of exactly the limit passes. Size is tested
    // first, so the blank scan never walks an oversized selection.
    if (input.selection.size() > kMaxSelectionBytes || input.surrounding.size() > kMaxSurroundingBytes ||
        detail::is_blank(input.selection)) {
        return std::unexpected(protocol_core_error(texts::kSelectUpTo));
    }
    const std::string_view language = input.language;
    if (language != "NL" && language != "EN" && language != "DE" && language != "FR" && language != "ES") {
        return std::unexpected(protocol_core_error(texts::kChooseLanguage));
    }
    // presets and instruction point into this document, so it must stay in scope until the string
    // is copied out by the return.
    auto document = contracts::json::parse_json_value(presets_text);
    const JsonValue* presets = document ? document->find("presets") : nullptr;
    // Catches text that does not parse, a missing "presets" key and one that is not an object, all
    // with the same error.
    if (presets == nullptr || presets->if_object() == nullptr) {
        return std::unexpected(protocol_core_error(texts::kPresetContractInvalid));
    }
    const JsonValue* instruction = presets->find(input.preset);
    // An unknown preset name ends here, for example "polite", which is not among the built-in
    // keys.
    if (instruction == nullptr || instruction->if_string() == nullptr) {
        return std::unexpected(protocol_core_error(texts::kChoosePreset));
    }
    return *instruction->if_string();
}

// Writing the fields as JSON escapes quotes and line breaks, so text in the selection cannot close
// its field and pass for another one.
std::string rewrite_user_content(const RewriteInput& input, std::string_view instruction) {
    JsonValue::Object content{
        {"LANGUAGE", input.language},
        {"PRESET_INSTRUCTION", instruction},
        {"SELECTION", input.selection},
        {"SURROUNDING", input.surrounding},
    };
    return contracts::json::write_json(JsonValue(std::move(content)));
}

std::string rewrite_request_body(const RewriteInput& input, std::string_view instruction) {
    ChatRequest request;
    request.system_prompt = std::string(kSystemPrompt);
    request.user_content = rewrite_user_content(input, instruction);
    // A low temperature keeps the wording close to the source, and max_tokens bounds the length of
    // the reply.
    request.temperature = 0.15;
    request.max_tokens = 1024;
    request.response_format = rewrite_response_format();
    return chat_request_body(request);
}

}  // namespace quillpost::ai
