// The badge numbers of the unified folders, for every account or for the accounts of one profile.

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/mail_list.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<Answer> unread_count(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto profile = call.optional_arg<LocalId>("profileId");
    if (!profile) co_return reject(profile.error());
    auto work = core::count_unified_unread(**core, *profile);
    auto counted = co_await std::move(work);
    co_return answer(counted);
}

rt::Awaitable<Answer> folder_counts(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto profile = call.optional_arg<LocalId>("profileId");
    if (!profile) co_return reject(profile.error());
    auto work = core::count_unified_folders(**core, *profile);
    auto counted = co_await std::move(work);
    co_return answer(counted);
}

}  // namespace

bool register_unified_count_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("messages.unread_count", unread_count);
    ok = registry.add_task("messages.folder_counts", folder_counts) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
