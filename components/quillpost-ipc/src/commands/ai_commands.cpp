// Local AI: its status and the state changes the settings window makes, the composer's writing assistance, and the
// assistant's execution and rules. Each command reads its argument and awaits one Core operation; the Core owns the
// AI state, the local inference server and the assistant's plans.

#include "commands/subjects.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "quillpost/core/assistant_plan_edits.hpp"
#include "quillpost/core/assistant_planning.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "quillpost/core/local_ai.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;

rt::Awaitable<Answer> status(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(core::local_ai_status(**core));
}

rt::Awaitable<Answer> activate(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto accept = call.arg<bool>("acceptEmbeddingTerms");
    if (!accept) co_return reject(accept.error());
    co_return answer(core::activate_local_ai(**core, *accept));
}

rt::Awaitable<Answer> choice(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto chosen = call.arg<contracts::AiChoice>("choice");
    if (!chosen) co_return reject(chosen.error());
    auto task = core::set_local_ai_choice(**core, *chosen);
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> reminder_claim(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(core::claim_local_ai_reminder(**core));
}

rt::Awaitable<Answer> download_pause(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto task = core::pause_local_ai_download(**core);
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> download_resume(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(core::resume_local_ai_download(**core));
}

rt::Awaitable<Answer> download_cancel(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto task = core::cancel_local_ai_download(**core);
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> deactivate(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto remove = call.arg<bool>("removeModels");
    if (!remove) co_return reject(remove.error());
    auto task = core::deactivate_local_ai(**core, *remove);
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> rewrite_selection(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto input = call.arg<core::RewriteSelectionInput>("input");
    if (!input) co_return reject(input.error());
    auto task = core::rewrite_selection(**core, std::move(*input));
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> compose_instruction(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto input = call.arg<core::ComposeInstructionInput>("input");
    if (!input) co_return reject(input.error());
    auto task = core::compose_with_ai(**core, std::move(*input));
    co_return answer(co_await std::move(task));
}

// The assistant's standing permissions may send mail without asking: only the Settings window, whose label the
// shell gives and no page can choose, may read or change them.
constexpr std::string_view kSettingsWindow = "settings";

[[nodiscard]] std::expected<void, contracts::CoreError> require_settings_window(const CommandCall& call) {
    if (call.window() != kSettingsWindow) {
        return std::unexpected(contracts::CoreError{"Forbidden", std::string(texts::kManageAssistantInSettings), false});
    }
    return {};
}

rt::Awaitable<Answer> assistant_plan(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto input = call.arg<contracts::AssistantPlanInput>("input");
    if (!input) co_return reject(input.error());
    auto task = core::plan_assistant_actions(**core, std::move(*input));
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> assistant_execute(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto input = call.arg<contracts::AssistantExecuteInput>("input");
    if (!input) co_return reject(input.error());
    auto task = core::execute_assistant_request(**core, std::move(*input));
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> assistant_select_account(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto input = call.arg<core::AssistantAccountSelectionInput>("input");
    if (!input) co_return reject(input.error());
    auto task = core::select_assistant_account(**core, std::move(*input));
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> assistant_update_content(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto input = call.arg<core::AssistantMailEditInput>("input");
    if (!input) co_return reject(input.error());
    auto task = core::update_assistant_content(**core, std::move(*input));
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> assistant_rules(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    if (auto allowed = require_settings_window(call); !allowed) co_return reject(allowed.error());
    auto task = core::load_assistant_rules(**core);
    co_return answer(co_await std::move(task));
}

rt::Awaitable<Answer> assistant_update_rules(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto rules = call.arg<contracts::AssistantRules>("rules");
    if (!rules) co_return reject(rules.error());
    if (auto allowed = require_settings_window(call); !allowed) co_return reject(allowed.error());
    auto task = core::change_assistant_rules(**core, std::move(*rules));
    co_return answer(co_await std::move(task));
}

}  // namespace

bool register_ai_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("ai.status", status);
    ok = registry.add_task("ai.activate", activate) && ok;
    ok = registry.add_task("ai.choice", choice) && ok;
    ok = registry.add_task("ai.reminder_claim", reminder_claim) && ok;
    ok = registry.add_task("ai.download_pause", download_pause) && ok;
    ok = registry.add_task("ai.download_resume", download_resume) && ok;
    ok = registry.add_task("ai.download_cancel", download_cancel) && ok;
    ok = registry.add_task("ai.deactivate", deactivate) && ok;
    ok = registry.add_task("ai.rewrite_selection", rewrite_selection) && ok;
    ok = registry.add_task("ai.compose_instruction", compose_instruction) && ok;
    ok = registry.add_task("ai.assistant_plan", assistant_plan) && ok;
    ok = registry.add_task("ai.assistant_execute", assistant_execute) && ok;
    ok = registry.add_task("ai.assistant_select_account", assistant_select_account) && ok;
    ok = registry.add_task("ai.assistant_update_content", assistant_update_content) && ok;
    ok = registry.add_task("ai.assistant_rules", assistant_rules) && ok;
    ok = registry.add_task("ai.assistant_update_rules", assistant_update_rules) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
