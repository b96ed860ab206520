// Account profiles: every command answers the whole profile state after its one store operation.

#include "commands/subjects.hpp"
#include "quillpost/core/account_profiles.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> get(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(co_await core::account_profiles(**core));
}

rt::Awaitable<Answer> save(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto input = call.arg<contracts::AccountProfileInput>("input");
    if (!input) co_return reject(input.error());
    auto saving = core::save_profile(**core, std::move(*input));
    co_return answer(co_await std::move(saving));
}

rt::Awaitable<Answer> reorder(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto ids = call.arg<std::vector<LocalId>>("ids");
    if (!ids) co_return reject(ids.error());
    auto reordering = core::reorder_profiles(**core, std::move(*ids));
    co_return answer(co_await std::move(reordering));
}

rt::Awaitable<Answer> select(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.optional_arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::select_profile(**core, *id));
}

rt::Awaitable<Answer> remove(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::delete_profile(**core, *id));
}

}  // namespace

bool register_profile_commands(CommandRegistry& registry) {
    const std::pair<std::string_view, TaskCommand> commands[] = {
        {"profiles.get", get},         {"profiles.save", save},     {"profiles.reorder", reorder},
        {"profiles.select", select},   {"profiles.delete", remove},
    };
    bool ok = true;
    for (const auto& [name, command] : commands) ok = registry.add_task(name, command) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
