// Local AI: its status and the state changes the settings window makes, and the composer's writing assistance.
// Each command reads its argument and awaits one Core operation; the Core owns the AI state and the local
// inference server.

#include "commands/subjects.hpp"
#include "quillpost/core/local_ai.hpp"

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
    return ok;
}

}  // namespace quillpost::ipc::commands
