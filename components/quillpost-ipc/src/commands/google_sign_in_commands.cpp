// The page's Google sign-in: whether this build offers it, the browser sign-in that adds or reconnects a Gmail
// account, and the sign-in that grants the permission to delete mail for good.

#include <optional>
#include <string>

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/google_sign_in.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> google_availability(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return resolve(core::google_availability(**core));
}

rt::Awaitable<Answer> google_sign_in(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.optional_arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto name = call.arg<std::string>("displayName");
    if (!name) co_return reject(name.error());
    auto colour = call.arg<std::string>("colour");
    if (!colour) co_return reject(colour.error());
    auto window = call.arg<contracts::SyncWindow>("syncWindow");
    if (!window) co_return reject(window.error());
    auto hint = call.optional_arg<std::string>("loginHint");
    if (!hint) co_return reject(hint.error());
    auto selection = call.optional_arg<contracts::AccountProfileSelection>("profileSelection");
    if (!selection) co_return reject(selection.error());
    auto sign_in = core::google_sign_in(
        **core, core::GoogleSignInRequest{*id, std::move(*name), std::move(*colour), std::move(*window),
                                          std::move(*hint), std::move(*selection)});
    auto account = co_await std::move(sign_in);
    co_return answer(account);
}

rt::Awaitable<Answer> google_authorize_deletion(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto authorize = core::authorize_google_deletion(**core, *id);
    auto authorized = co_await std::move(authorize);
    co_return answer(authorized);
}

}  // namespace

bool register_google_sign_in_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("accounts.google_availability", google_availability);
    ok = registry.add_task("accounts.google_sign_in", google_sign_in) && ok;
    ok = registry.add_task("accounts.google_authorize_deletion", google_authorize_deletion) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
