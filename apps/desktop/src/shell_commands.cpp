#include "shell_commands.hpp"

#include "link_opener.hpp"
#include "notifications/desktop_notifier.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_call.hpp"
#include "quillpost/ipc/typed_command.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

using ipc::CommandCall;

// The link comes from the page: it is checked before anything is started, and the launcher refuses any scheme but
// http, https and mailto once more.
ipc::CommandTask<void> open_external(CommandCall call, std::string url) {
    auto core = ipc::core_of(call);
    auto host = call.state<ShellHost>("shell");
    if (!host) co_return std::unexpected(contracts::protocol_core_error(contracts::UserText(host.error().text)));
    auto opening = open_external_url(
        std::move(url), [host = *host](const std::string& link) { return host->open_external(link); },
        core->runtime().pool);
    co_return co_await std::move(opening);
}

}  // namespace

void register_shell_commands(ipc::CommandRegistry& registry) {
    if (!registry.serves("app.open_external"))
        (void)ipc::add_typed<"app.open_external", open_external, ipc::kUsesCore>(registry);
}

ipc::Answer reminder_fallback_answer(notifications::DesktopNotifier* notifier) {
    return ipc::resolve(notifier == nullptr || !notifier->enabled());
}

}  // namespace quillpost::desktop
