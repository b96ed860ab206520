// The device's preferences, its downloaded-content budget and configuration sharing between the user's devices.

#include <optional>
#include <string>

#include "commands/subjects.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/configuration_settings.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/preferences.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;

rt::Awaitable<Answer> read_settings(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto preferences = co_await core::read_preferences(**core);
    if (!preferences) co_return reject(preferences.error());
    co_return resolve(contracts::JsonValue(std::move(*preferences)));
}

rt::Awaitable<Answer> write_settings(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto patch = call.arg<contracts::JsonValue>("patch");
    if (!patch) co_return reject(patch.error());
    auto saving = core::save_preferences(**core, std::move(*patch));
    co_return answer(co_await std::move(saving));
}

rt::Awaitable<Answer> storage_status(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(co_await core::device_storage_status(**core));
}

rt::Awaitable<Answer> set_cache_limit(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto bytes = call.arg<std::uint64_t>("bytes");
    if (!bytes) co_return reject(bytes.error());
    co_return answer(co_await core::set_device_cache_limit(**core, *bytes));
}

rt::Awaitable<Answer> configuration_status(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(co_await core::configuration_status(**core));
}

rt::Awaitable<Answer> configure(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) co_return reject(enabled.error());
    auto directory = call.optional_arg<std::string>("directory");
    if (!directory) co_return reject(directory.error());
    auto configuring = core::set_configuration_sharing(**core, *enabled, std::move(*directory));
    co_return answer(co_await std::move(configuring));
}

rt::Awaitable<Answer> configuration_sync_now(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    core::wake_configuration_workers(**core);
    co_return resolve_null();
}

}  // namespace

bool register_settings_commands(CommandRegistry& registry) {
    const std::pair<std::string_view, TaskCommand> commands[] = {
        {"settings.get", read_settings},
        {"settings.set", write_settings},
        {"storage.status", storage_status},
        {"storage.set_cache_limit", set_cache_limit},
        {"configuration.status", configuration_status},
        {"configuration.configure", configure},
        {"configuration.sync_now", configuration_sync_now},
    };
    bool ok = true;
    for (const auto& [name, command] : commands) ok = registry.add_task(name, command) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
