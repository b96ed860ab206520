// Waking synchronisation and reading every account's sync status; later changes reach the page as "sync:status".

#include <string>

#include "commands/subjects.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/sync_statuses.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;

rt::Awaitable<Answer> now(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.optional_arg<contracts::LocalId>("accountId");
    if (!account) co_return reject(account.error());
    co_return answer(co_await core::request_account_sync(**core, *account));
}

rt::Awaitable<Answer> status(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto statuses = co_await core::account_status_snapshot(**core);
    if (!statuses) co_return reject(statuses.error());
    // The status's own JSON form, which leaves out an absent transfer and warnings.
    std::string json = "[";
    for (const auto& entry : *statuses) {
        if (json.size() > 1) json += ',';
        json += sync::sync_status_json(entry);
    }
    json += ']';
    co_return resolve_json(std::move(json));
}

}  // namespace

bool register_sync_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("sync.now", now);
    ok = registry.add_task("sync.status", status) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
