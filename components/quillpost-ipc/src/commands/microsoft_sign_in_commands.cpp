// The page's Microsoft sign-in: whether it can be offered, and the browser sign-in that adds or reconnects an
// account.

#include <optional>
#include <string>

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> microsoft_availability(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return resolve(core::microsoft_availability(**core));
}

rt::Awaitable<Answer> microsoft_sign_in(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.optional_arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto hint = call.optional_arg<std::string>("loginHint");
    if (!hint) co_return reject(hint.error());
    auto sign_in = core::microsoft_oauth_callback(**core, *id, std::move(*hint));
    auto account = co_await std::move(sign_in);
    co_return answer(account);
}

}  // namespace

bool register_microsoft_sign_in_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("accounts.microsoft_availability", microsoft_availability);
    ok = registry.add_task("accounts.microsoft_sign_in", microsoft_sign_in) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
