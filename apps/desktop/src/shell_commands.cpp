#include "shell_commands.hpp"

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/support/external_link.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_call.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

namespace rt = contracts::runtime;
using ipc::Answer;
using ipc::CommandCall;

rt::Awaitable<Answer> list_accounts(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return ipc::reject(core.error());
    auto accounts = co_await core::list_accounts(**core);
    co_return ipc::answer(accounts);
}

rt::Awaitable<Answer> read_settings(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return ipc::reject(core.error());
    auto preferences = co_await core::read_preferences(**core);
    if (!preferences) co_return ipc::reject(preferences.error());
    co_return ipc::resolve(contracts::JsonValue(std::move(*preferences)));
}

rt::Awaitable<Answer> open_external(CommandCall call) {
    auto host = call.state<ShellHost>("shell");
    if (!host) co_return ipc::reject(host.error());
    auto url = call.arg<std::string>("url");
    if (!url) co_return ipc::reject(url.error());
    auto checked = contracts::check_external_link(*url);
    if (!checked) co_return ipc::reject(checked.error());
    auto opened = (*host)->open_external(checked->href());
    if (!opened) co_return ipc::reject(contracts::protocol_core_error(texts::kLinkNotOpened));
    co_return ipc::resolve_null();
}

}  // namespace

void register_shell_commands(ipc::CommandRegistry& registry) {
    const std::pair<std::string_view, ipc::TaskCommand> commands[] = {
        {"accounts.list", list_accounts},
        {"settings.get", read_settings},
        {"app.open_external", open_external},
    };
    for (const auto& [name, command] : commands) {
        if (!registry.serves(name)) (void)registry.add_task(name, command);
    }
}

}  // namespace quillpost::desktop
