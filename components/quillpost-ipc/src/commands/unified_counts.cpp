// The badge numbers of the unified folders, for every account or for the accounts of one profile.

#include "quillpost/store/mail/unified_counts.hpp"
#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/sync/core_errors.hpp"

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
    auto work =
        (*core)->run_storage([profile = *profile](store::Store& store) -> std::expected<std::int64_t, CoreError> {
            auto count = store::count_unified_inbox_unread(store, profile);
            if (!count) return std::unexpected(sync::storage_error_to_core(count.error()));
            return *count;
        });
    auto counted = co_await std::move(work);
    co_return answer(counted);
}

rt::Awaitable<Answer> folder_counts(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto profile = call.optional_arg<LocalId>("profileId");
    if (!profile) co_return reject(profile.error());
    auto work = (*core)->run_storage(
        [profile = *profile](store::Store& store) -> std::expected<store::records::UnifiedFolderCounts, CoreError> {
            auto counts = store::count_unified_folders(store, profile);
            if (!counts) return std::unexpected(sync::storage_error_to_core(counts.error()));
            return *counts;
        });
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
