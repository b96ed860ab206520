#include "shell_commands.hpp"

#include "link_opener.hpp"
#include "notifications/desktop_notifier.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_call.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

namespace rt = contracts::runtime;
using ipc::Answer;
using ipc::CommandCall;

rt::Awaitable<Answer> open_external(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return ipc::reject(core.error());
    auto host = call.state<ShellHost>("shell");
    if (!host) co_return ipc::reject(host.error());
    auto url = call.arg<std::string>("url");
    if (!url) co_return ipc::reject(url.error());
    auto opening = open_external_url(
        std::move(*url), [host = *host](const std::string& link) { return host->open_external(link); },
        (*core)->runtime().pool);
    auto opened = co_await std::move(opening);
    co_return ipc::answer(opened);
}

}  // namespace

void register_shell_commands(ipc::CommandRegistry& registry) {
    const std::pair<std::string_view, ipc::TaskCommand> commands[] = {
        {"app.open_external", open_external},
    };
    for (const auto& [name, command] : commands) {
        if (!registry.serves(name)) (void)registry.add_task(name, command);
    }
}

ipc::Answer reminder_fallback_answer(notifications::DesktopNotifier* notifier) {
    return ipc::resolve(notifier == nullptr || !notifier->enabled());
}

}  // namespace quillpost::desktop
