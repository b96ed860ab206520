// Local AI: its status and the state changes the settings window makes, the composer's writing assistance, and the
// assistant's execution and rules. Each command reads its argument and awaits one Core operation; the Core owns the
// AI state, the local inference server and the assistant's plans.

#include "commands/subjects.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "quillpost/core/assistant_plan_edits.hpp"
#include "quillpost/core/assistant_planning.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "quillpost/core/local_ai.hpp"
#include "texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::AiStatus;
using contracts::AssistantPlan;
using contracts::AssistantRules;

// The AI state lives in the Core: every command here is bound with kUsesCore or takes it by its signature.

CommandTask<AiStatus> ai_status(CommandCall call) {
    // Held as a local of the coroutine, so it stays alive until the command has answered.
    auto core = core_of(call);
    co_return core::local_ai_status(*core);
}

// The Core's answer comes back directly here, with nothing to await; accept is handed on
// unchanged, so a refusal by the user is also decided in the Core.
CommandTask<AiStatus> activate(CommandCall call, bool accept) {
    auto core = core_of(call);
    co_return core::activate_local_ai(*core, accept);
}

CommandTask<AiStatus> choice(CommandCall call, contracts::AiChoice chosen) {
    auto core = core_of(call);
    // The operation is created first and awaited in the next statement. Its result, value or
    // error, becomes the command's own answer without being unpacked.
    auto work = core::set_local_ai_choice(*core, chosen);
    co_return co_await std::move(work);
}

// Answers a bare bool rather than an AiStatus, so a page that also needs the current state has to
// ask ai.status for it.
CommandTask<bool> reminder_claim(CommandCall call) {
    auto core = core_of(call);
    co_return core::claim_local_ai_reminder(*core);
}

CommandTask<AiStatus> download_pause(CommandCall call) {
    auto core = core_of(call);
    auto work = core::pause_local_ai_download(*core);
    co_return co_await std::move(work);
}

// Unlike pausing and cancelling, which are awaited, resuming gets its status from a direct call
// and answers without suspending.
CommandTask<AiStatus> download_resume(CommandCall call) {
    auto core = core_of(call);
    co_return core::resume_local_ai_download(*core);
}

CommandTask<AiStatus> download_cancel(CommandCall call) {
    auto core = core_of(call);
    auto work = core::cancel_local_ai_download(*core);
    co_return co_await std::move(work);
}

// The remove flag travels to the Core as it came; one command therefore serves both ways of
// switching off, and the returned status describes the outcome.
CommandTask<AiStatus> deactivate(CommandCall call, bool remove) {
    auto core = core_of(call);
    auto work = core::deactivate_local_ai(*core, remove);
    co_return co_await std::move(work);
}

CommandTask<ai::RewriteResult> rewrite_selection(CommandCall call, ai::RewriteInput input) {
    auto core = core_of(call);
    // Translates between two sets of types: the command speaks ai::RewriteInput and
    // ai::RewriteResult, the Core its own input and result. The braces fill the Core's input by
    // position, so the order selection, surrounding, language, preset must match its declaration;
    // swapped strings would still compile.
    auto work = core::rewrite_selection(
        *core, core::RewriteSelectionInput{std::move(input.selection), std::move(input.surrounding),
                                           std::move(input.language), std::move(input.preset)});
    auto rewritten = co_await std::move(work);
    // The two result types differ, so the expected cannot be returned whole as in the other
    // commands. The error is moved across by hand, and this test must come before rewritten is
    // dereferenced below.
    if (!rewritten) co_return std::unexpected(std::move(rewritten.error()));
    // Only the text is moved out; the changed flag is read from the same result afterwards, which
    // the move leaves untouched.
    co_return ai::RewriteResult{std::move(rewritten->text), rewritten->changed};
}

// Needs no translation, unlike rewrite_selection, because the Core's own input and result types
// are the command's types.
CommandTask<core::ComposeInstructionResult> compose_instruction(CommandCall call, core::ComposeInstructionInput input) {
    auto core = core_of(call);
    auto work = core::compose_with_ai(*core, std::move(input));
    co_return co_await std::move(work);
}

// The assistant's standing permissions may send mail without asking: only the Settings window, whose label the
// shell gives and no page can choose, may read or change them.
constexpr std::string_view kSettingsWindow = "settings";

// Succeeds only on an exact match of the window label; any other label gives a Forbidden error. It
// may take the call by reference because it finishes before its caller can suspend. It merely
// reports, so a caller must test the result and return the error itself.
[[nodiscard]] std::expected<void, contracts::CoreError> require_settings_window(const CommandCall& call) {
    if (call.window() != kSettingsWindow) {
        return std::unexpected(contracts::CoreError{"Forbidden", texts::kManageAssistantInSettings, false});
    }
    return {};
}

// Planning has no window check, so a page outside Settings can use it; the same holds for
// executing, selecting an account and editing content. Only the two rules commands below are
// restricted.
CommandTask<AssistantPlan> assistant_plan(CommandCall call, contracts::AssistantPlanInput input) {
    auto core = core_of(call);
    auto work = core::plan_assistant_actions(*core, std::move(input));
    co_return co_await std::move(work);
}

CommandTask<contracts::AssistantReceipt> assistant_execute(CommandCall call, contracts::AssistantExecuteInput input) {
    auto core = core_of(call);
    auto work = core::execute_assistant_request(*core, std::move(input));
    co_return co_await std::move(work);
}

// Answers with an AssistantPlan, as planning and content edits do, so the page can replace the
// plan it shows with the one returned.
CommandTask<AssistantPlan> assistant_select_account(CommandCall call, core::AssistantAccountSelectionInput input) {
    auto core = core_of(call);
    auto work = core::select_assistant_account(*core, std::move(input));
    co_return co_await std::move(work);
}

CommandTask<AssistantPlan> assistant_update_content(CommandCall call, core::AssistantMailEditInput input) {
    auto core = core_of(call);
    auto work = core::update_assistant_content(*core, std::move(input));
    co_return co_await std::move(work);
}

CommandTask<AssistantRules> assistant_rules(CommandCall call) {
    auto core = core_of(call);
    // Tested before the load is created, so a refused window causes no read of the rules and
    // receives only the error.
    if (auto allowed = require_settings_window(call); !allowed) co_return std::unexpected(std::move(allowed.error()));
    auto work = core::load_assistant_rules(*core);
    co_return co_await std::move(work);
}

CommandTask<AssistantRules> assistant_update_rules(CommandCall call, AssistantRules rules) {
    auto core = core_of(call);
    // The check has to stay ahead of change_assistant_rules: placed after the await, it would
    // refuse the answer when the change had already been made.
    if (auto allowed = require_settings_window(call); !allowed) co_return std::unexpected(std::move(allowed.error()));
    auto work = core::change_assistant_rules(*core, std::move(rules));
    co_return co_await std::move(work);
}

}  // namespace

// Binds the page's command names to the functions above. The name is a template argument, fixed at
// compile time, and is what a page calls, so renaming one here breaks its callers. The result is
// true only if every binding succeeded.
bool register_ai_commands(CommandRegistry& registry) {
    bool ok = add_typed<"ai.status", ai_status, kUsesCore>(registry);
    ok = add_typed<"ai.activate", activate, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.choice", choice, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.reminder_claim", reminder_claim, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.download_pause", download_pause, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.download_resume", download_resume, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.download_cancel", download_cancel, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.deactivate", deactivate, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.rewrite_selection", rewrite_selection, kUsesCore>(registry) && ok;
    ok = add_typed<"ai.compose_instruction", compose_instruction>(registry) && ok;
    ok = add_typed<"ai.assistant_plan", assistant_plan>(registry) && ok;
    ok = add_typed<"ai.assistant_execute", assistant_execute>(registry) && ok;
    ok = add_typed<"ai.assistant_select_account", assistant_select_account>(registry) && ok;
    ok = add_typed<"ai.assistant_update_content", assistant_update_content>(registry) && ok;
    ok = add_typed<"ai.assistant_rules", assistant_rules>(registry) && ok;
    ok = add_typed<"ai.assistant_update_rules", assistant_update_rules>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
