#include "shell_commands.hpp"

#include "link_opener.hpp"
#include "notifications/desktop_notifier.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/command_call.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/core/errors.hpp"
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

rt::Awaitable<Answer> write_settings(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return ipc::reject(core.error());
    auto patch = call.arg<contracts::JsonValue>("patch");
    if (!patch) co_return ipc::reject(patch.error());
    auto saving = (*core)->run_storage(
        [patch = std::move(*patch)](store::Store& store) -> std::expected<void, contracts::CoreError> {
            auto saved = store::save_setting(store, patch);
            if (!saved) return std::unexpected(core::storage_error_to_core(saved.error()));
            return {};
        });
    auto saved = co_await std::move(saving);
    co_return ipc::answer(saved);
}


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
        {"accounts.list", list_accounts},
        {"settings.get", read_settings},
        {"settings.set", write_settings},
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
