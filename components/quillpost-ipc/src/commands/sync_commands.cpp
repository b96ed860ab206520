// Waking synchronisation and reading every account's sync status; later changes reach the page as "sync:status".

#include <cmath>
#include <optional>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

CommandTask<void> sync_now(CommandCall call, std::optional<contracts::LocalId> account) {
    auto core = core_of(call);
    auto work = core::request_account_sync(*core, account);
    co_return co_await std::move(work);
}

CommandTask<std::vector<sync::SyncStatus>> sync_statuses(CommandCall call) {
    auto core = core_of(call);
    auto work = core::account_status_snapshot(*core);
    auto statuses = co_await std::move(work);
    if (!statuses) co_return std::unexpected(std::move(statuses.error()));
    // As the status's own JSON form has it: a progress that is not a finite number is none.
    for (auto& entry : *statuses)
        if (entry.progress && !std::isfinite(*entry.progress)) entry.progress.reset();
    co_return std::move(*statuses);
}

}  // namespace

bool register_sync_commands(CommandRegistry& registry) {
    bool ok = add_typed<"sync.now", sync_now>(registry);
    ok = add_typed<"sync.status", sync_statuses>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
