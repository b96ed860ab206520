// The device's preferences, its downloaded-content budget and configuration sharing between the user's devices.

#include <optional>
#include <string>

#include "commands/subjects.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/configuration_settings.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/preferences.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::ConfigurationStatus;
using contracts::ContentCacheStatus;
using contracts::JsonValue;

// Unlike its neighbours this command unwraps the result, because the preferences are turned into a
// JsonValue before they are answered; an error therefore needs its own return.
CommandTask<JsonValue> read_settings(CommandCall call) {
    auto core = core_of(call);
    auto work = core::read_preferences(*core);
    auto preferences = co_await std::move(work);
    if (!preferences) co_return std::unexpected(std::move(preferences.error()));
    co_return JsonValue(std::move(*preferences));
}

// `patch` is moved on whole. No key or value is looked at here, so whatever is refused is refused
// by core::save_preferences.
CommandTask<void> write_settings(CommandCall call, JsonValue patch) {
    auto core = core_of(call);
    auto work = core::save_preferences(*core, std::move(patch));
    co_return co_await std::move(work);
}

CommandTask<ContentCacheStatus> storage_status(CommandCall call) {
    auto core = core_of(call);
    auto work = core::device_storage_status(*core);
    co_return co_await std::move(work);
}

// `bytes` goes on as given, zero included; no lower or upper bound is applied at this level. The
// answer has the same type as that of storage.status.
CommandTask<ContentCacheStatus> set_cache_limit(CommandCall call, std::uint64_t bytes) {
    auto core = core_of(call);
    auto work = core::set_device_cache_limit(*core, bytes);
    co_return co_await std::move(work);
}

CommandTask<ConfigurationStatus> configuration_status(CommandCall call) {
    auto core = core_of(call);
    auto work = core::configuration_status(*core);
    co_return co_await std::move(work);
}

// A missing directory stays nullopt and is thus distinct from an empty string. The pairing of
// `enabled` with `directory` is not checked here either, for example sharing switched on without a
// directory.
CommandTask<ConfigurationStatus> configure(CommandCall call, bool enabled, std::optional<std::string> directory) {
    auto core = core_of(call);
    auto work = core::set_configuration_sharing(*core, enabled, std::move(directory));
    co_return co_await std::move(work);
}

// Awaits nothing: success says that the workers were woken, not that they have finished or even
// begun a synchronisation. Their outcome is not part of this answer.
CommandTask<void> configuration_sync_now(CommandCall call) {
    auto core = core_of(call);
    core::wake_configuration_workers(*core);
    co_return std::expected<void, contracts::CoreError>{};
}

}  // namespace

// Three name prefixes are served from here: settings, storage and configuration. False means that
// at least one name was refused, while those accepted before or after it stay registered.
bool register_settings_commands(CommandRegistry& registry) {
    bool ok = add_typed<"settings.get", read_settings>(registry);
    ok = add_typed<"settings.set", write_settings>(registry) && ok;
    ok = add_typed<"storage.status", storage_status>(registry) && ok;
    ok = add_typed<"storage.set_cache_limit", set_cache_limit>(registry) && ok;
    ok = add_typed<"configuration.status", configuration_status>(registry) && ok;
    ok = add_typed<"configuration.configure", configure>(registry) && ok;
    ok = add_typed<"configuration.sync_now", configuration_sync_now>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
