// Moving and copying a selection of messages into another folder, answered with the background job that carries
// the work (no job for a move that stayed inside Local Folders). Setting categories and follow-up flags is not
// offered yet: both read their arguments and refuse, naming themselves.

#include "commands/subjects.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/ipc/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> move_messages(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto target = call.arg<LocalId>("targetFolderId");
    if (!target) co_return reject(target.error());
    auto job = co_await core::queue_message_move(**core, std::move(*ids), *target);
    co_return answer(job);
}

rt::Awaitable<Answer> copy_messages(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto target = call.arg<LocalId>("targetFolderId");
    if (!target) co_return reject(target.error());
    auto job = co_await core::queue_mail_transfer(**core, std::move(*ids), *target, false);
    co_return answer(job);
}

Answer unavailable(std::string_view refusal) {
    return reject(core::unsupported_core_error(refusal));
}

rt::Awaitable<Answer> set_categories(CommandCall call) {
    for (std::string_view key : {"ids", "add", "remove"}) {
        auto ids = call.arg<std::vector<LocalId>>(key);
        if (!ids) co_return reject(ids.error());
    }
    co_return unavailable(contracts::kNotAvailableYet);
}

rt::Awaitable<Answer> set_followup(CommandCall call) {
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto due = call.optional_arg<std::string>("due");
    if (!due) co_return reject(due.error());
    auto done = call.optional_arg<bool>("done");
    if (!done) co_return reject(done.error());
    co_return unavailable(contracts::kNotAvailableYet);
}

}  // namespace

bool register_message_move_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("messages.move", move_messages);
    ok = registry.add_task("messages.copy", copy_messages) && ok;
    ok = registry.add_task("messages.set_categories", set_categories) && ok;
    ok = registry.add_task("messages.set_followup", set_followup) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
