// The badge numbers of the unified folders, for every account or for the accounts of one profile.

#include <cstdint>
#include <optional>

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

CommandTask<std::int64_t> unread_count(CommandCall call, std::optional<LocalId> profile) {
    auto core = core_of(call);
    auto work = core::count_unified_unread(*core, profile);
    co_return co_await std::move(work);
}

CommandTask<store::records::UnifiedFolderCounts> folder_counts(CommandCall call, std::optional<LocalId> profile) {
    auto core = core_of(call);
    auto work = core::count_unified_folders(*core, profile);
    co_return co_await std::move(work);
}

}  // namespace

bool register_unified_count_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.unread_count", unread_count>(registry);
    ok = add_typed<"messages.folder_counts", folder_counts>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
