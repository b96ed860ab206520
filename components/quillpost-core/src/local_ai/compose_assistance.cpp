// compose_with_ai: the request checks, the conversation and style samples, the prompt, one exchange with the local
// model under the request queue's permit, and the checks of the answer against the facts the model was given.
// Text from received mail goes only into the user message as data; the system prompt is fixed.

#include <algorithm>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/compose.hpp"
#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "local_ai/compose_context.hpp"
#include "quillpost/core/local_ai.hpp"
#include "writing/writing.hpp"

#include "verified_model.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::JsonValue;
namespace atexts = ai::texts;

namespace {

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// Strips white space from both ends, repeating until the helpers answer 0. The result is a view
// into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view text) {
    while (const auto n = contracts::text::leading_white_space_length(text)) text.remove_prefix(n);
    while (const auto n = contracts::text::trailing_white_space_length(text)) text.remove_suffix(n);
    return text;
}
bool blank(std::string_view text) {
    return trim(text).empty();
}

constexpr std::string_view kModes[] = {"suggest_subject", "suggested_reply", "expand_notes", "instruction"};
constexpr std::string_view kLanguages[] = {"NL", "EN", "DE", "FR", "ES"};

// Returns a view of a literal, valid without an owner. A value outside the four cases is written
// as New.
std::string_view kind_name(ComposeKind kind) {
    switch (kind) {
        case ComposeKind::New:
            return "New";
        case ComposeKind::Reply:
            return "Reply";
        case ComposeKind::ReplyAll:
            return "ReplyAll";
        case ComposeKind::Forward:
            return "Forward";
    }
    return "New";
}

// Choice and phase must both hold: AI switched on while its models are not ready does not pass.
bool models_ready(const contracts::AiStatus& status) {
    return status.choice == contracts::AiChoice::Enabled && status.phase == contracts::AiPhase::ModelsReady;
}

}  // namespace

// Needs no store, model or permit, so a faulty request is refused before it waits for anything.
// The vector returned holds the note points for "expand_notes"; in the other modes it is empty,
// which is a success.
std::expected<std::vector<std::string>, CoreError> check_compose_request(const ComposeInstructionInput& input) {
    const bool known_mode = std::find(std::begin(kModes), std::end(kModes), input.mode) != std::end(kModes);
    // Only "instruction" must carry an instruction that is not blank. The limits are inclusive and
    // text sizes count bytes, not characters; a desired length of 1 or 5 passes, 0 or 6 is
    // refused.
    if (!known_mode || (input.mode == "instruction" && blank(input.instruction)) ||
        input.instruction.size() > ai::kMaxInstructionBytes || input.subject.size() > ai::kMaxSubjectBytes ||
        input.existing_text.size() > ai::kMaxExistingTextBytes || input.recipients.size() > ai::kMaxRecipients ||
        input.desired_length < 1 || input.desired_length > 5) {
        return refuse(atexts::kEnterInstruction);
    }
    if (std::find(std::begin(kLanguages), std::end(kLanguages), input.language) == std::end(kLanguages)) {
        return refuse(atexts::kChooseLanguage);
    }
    if (input.kind != ComposeKind::New && !input.source_id) return refuse(atexts::kChooseMessageToAnswer);
    if (input.mode == "suggested_reply" && input.kind == ComposeKind::New) {
        return refuse(atexts::kReplyNeedsConversation);
    }
    std::vector<std::string> points;
    if (input.mode == "expand_notes") {
        // compose_with_ai uses these same points for the prompt and for the coverage check, so
        // both work from one list.
        points = split_note_points(input.existing_text);
        if (points.empty() || points.size() > ai::kMaxNotePoints) return refuse(atexts::kEnterPoints);
    }
    // A subject can be drawn from the draft or from the source conversation; one of the two is
    // enough.
    if (input.mode == "suggest_subject" && blank(input.existing_text) && !input.source_id) {
        return refuse(atexts::kWriteBeforeSubject);
    }
    return points;
}

// The inputs are taken by value so that they live in the coroutine's frame across its suspensions.
rt::Awaitable<std::expected<ComposeInstructionResult, CoreError>> compose_with_ai(Core core,
                                                                                  ComposeInstructionInput input) {
    auto points = check_compose_request(input);
    if (!points) co_return std::unexpected(std::move(points.error()));
    if (auto ready = core.local_ai_ready(); !ready) co_return std::unexpected(ready.error());
    const auto ai_state = core.ai_state();
    const auto runtime = core.ai_runtime();
    // Checked before the permit is asked for, so a request made while AI is off or not ready is
    // refused without queueing.
    if (!models_ready(ai::ai_status_snapshot(*ai_state))) co_return refuse(atexts::kActivateFirst);

    // Held to the end, whatever the outcome.
    auto permit = co_await ai::take_request_permit(*runtime);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    // Taken anew, as the state may have changed during the wait for the permit. Its hardware tier
    // serves both the thread budget and the model start below.
    const auto status = ai::ai_status_snapshot(*ai_state);
    auto verified = verified_language_model_path(*ai_state);
    if (!verified) co_return std::unexpected(std::move(verified.error()));
    const auto model_path = std::move(*verified);

    // Each awaited operation is made first and then awaited: temporaries inside a co_await expression are not
    // safe with this compiler.
    auto context_task = build_thread_context(core, input.source_id, input.account_id);
    auto context = co_await std::move(context_task);
    if (!context) co_return std::unexpected(std::move(context.error()));
    // A source was named but yielded no conversation: refused, rather than written as if there
    // were none. A new message without a source goes on with an empty context.
    if (input.source_id && context->empty()) co_return refuse(atexts::kDownloadConversation);
    const auto thread = ai::fit_thread_to_budget(*context, status.hardware.tier);

    std::vector<std::string> style;
    // Style samples are collected by recipient; without recipients the style stays empty and the
    // request goes on.
    if (!input.recipients.empty()) {
        auto samples_task = collect_style_samples(core, input.account_id, input.recipients);
        auto samples = co_await std::move(samples_task);
        if (!samples) co_return std::unexpected(std::move(samples.error()));
        style = std::move(*samples);
    }

    auto preferences = co_await read_preferences(core);
    if (!preferences) co_return std::unexpected(std::move(preferences.error()));
    // A missing key answers a default-constructed value, so the type tests below treat an unset
    // preference like one of the wrong type.
    const auto preference = [&](std::string_view key) {
        const auto found = preferences->find(key);
        return found != preferences->end() ? found->second : JsonValue();
    };
    // The value is held in a local because if_string points into it; a preference that is no
    // string gives an empty text.
    const auto text_preference = [&](std::string_view key) {
        const auto value = preference(key);
        return value.if_string() != nullptr ? *value.if_string() : std::string();
    };

    ai::ComposePromptValues values;
    const JsonValue language_pref = preference("ai.writing_language");
    const JsonValue mirror_pref = preference("ai.mirror_reply_language");
    // On unless the preference is the boolean false: unset or of another type counts as on.
    const bool mirror = mirror_pref.if_bool() == nullptr || *mirror_pref.if_bool();
    // The first match wins: a fixed language preference, the thread when mirroring, the existing
    // text, the instruction, then the request's own language. With "auto", mirroring off and a
    // draft present, the thread branch is passed over and EXISTING_TEXT decides, even in a reply.
    if (language_pref.if_string() != nullptr && *language_pref.if_string() != "auto") {
        values.language = "the user's explicit request, otherwise " + *language_pref.if_string();
    } else if (mirror && !context->empty()) {
        values.language = "the language of the user's explicit request, otherwise the newest email in THREAD";
    } else if (!blank(input.existing_text)) {
        values.language = "the language of the user's explicit request, otherwise EXISTING_TEXT";
    } else if (!blank(input.instruction)) {
        values.language = "the language of USER_INSTRUCTION";
    } else {
        values.language = input.language;
    }

    std::string_view system_prompt = ai::compose_general_prompt();
    values.user_instruction = input.instruction;
    values.existing_text = input.existing_text;
    if (input.mode == "suggested_reply") {
        values.user_instruction = ai::suggested_reply_instruction();
    } else if (input.mode == "expand_notes") {
        system_prompt = ai::compose_expansion_prompt();
        // Rebuilt from the checked points, one to a line, in place of the raw notes: two points
        // become two lines with no newline after the last.
        values.existing_text.clear();
        for (const auto& point : *points) {
            if (!values.existing_text.empty()) values.existing_text += '\n';
            values.existing_text += point;
        }
    } else if (input.mode == "suggest_subject") {
        system_prompt = ai::compose_subject_prompt();
    }
    values.kind = kind_name(input.kind);
    values.length_guidance = ai::length_guidance(input.desired_length);
    values.recipients = input.recipients;
    values.style_examples = std::move(style);
    values.subject = input.subject;
    values.thread = thread;
    values.greeting = preference("ai.writing_greeting");
    values.instruction = preference("ai.writing_instruction");
    values.signoff = preference("ai.writing_signoff");
    values.tone = preference("ai.writing_tone");

    const bool subject_mode = input.mode == "suggest_subject";
    ai::ChatRequest request;
    request.system_prompt = std::string(system_prompt);
    request.user_content = ai::compose_user_message(values);
    // A subject gets the lower temperature and a fixed cap of 120 tokens; the desired length sets
    // the cap only in the other modes.
    request.temperature = subject_mode ? 0.2 : 0.35;
    request.max_tokens = subject_mode ? 120 : ai::length_max_tokens(input.desired_length);
    request.response_format = ai::rewrite_response_format();

    // The facts a draft may rely on; style samples are not among them.
    std::string grounding = input.instruction + ' ' + input.subject + ' ' + input.existing_text + ' ';
    // A space goes between recipients but not before the first. The separators between fields keep
    // the last word of one from joining the first word of the next.
    for (std::size_t i = 0; i < input.recipients.size(); ++i) grounding += (i ? " " : "") + input.recipients[i];
    grounding += ' ' + text_preference("ai.writing_instruction") + ' ' + text_preference("ai.writing_greeting") + ' ' +
                 text_preference("ai.writing_signoff") + ' ';
    for (std::size_t i = 0; i < context->size(); ++i) grounding += (i ? " " : "") + (*context)[i].text;

    auto endpoint_task = ai::ensure_local_llm(runtime, model_path, status.hardware.tier);
    auto endpoint = co_await std::move(endpoint_task);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    auto exchange_task =
        ai::exchange_chat(*runtime, *endpoint, ai::chat_request_body(request), ai::ChatCaller::Compose);
    auto content = co_await std::move(exchange_task);
    if (!content) co_return std::unexpected(std::move(content.error()));
    auto answer = ai::read_rewrite_json(*content);
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    // Tidied before the checks, so that they judge the very text that is returned. A failed check
    // ends the request with its error; the model is not asked again.
    const std::string proposed = subject_mode ? std::string(trim(answer->text)) : strip_closing_word(answer->text);
    if (auto checked = ai::check_draft_grounding(grounding, proposed); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    if (input.mode == "expand_notes") {
        if (auto checked = ai::check_notes_coverage(*points, proposed); !checked) {
            co_return std::unexpected(std::move(checked.error()));
        }
    }
    if (subject_mode) {
        if (auto checked = ai::check_subject_answer(proposed, input.subject); !checked) {
            co_return std::unexpected(std::move(checked.error()));
        }
    }
    // The user may have switched AI off while the model was working; the finished draft is then
    // dropped. Only the choice matters here, since the model has already answered.
    if (ai::ai_status_snapshot(*ai_state).choice != contracts::AiChoice::Enabled) {
        co_return refuse(atexts::kDisabledDuringComposition);
    }
    // The count is that of the thread as fitted to the budget, not of the whole context.
    co_return ComposeInstructionResult{proposed, static_cast<std::uint32_t>(thread.size())};
}

}  // namespace quillpost::core
