// Opening the composer: a new message, reply or forward; the accounts that can send; and the earlier messages of
// the thread shown below a reply.

#include "commands/subjects.hpp"
#include "quillpost/core/compose.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<Answer> new_draft(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto kind = call.arg<core::ComposeKind>("kind");
    if (!kind) co_return reject(kind.error());
    auto source = call.optional_arg<LocalId>("sourceId");
    if (!source) co_return reject(source.error());
    auto account = call.optional_arg<LocalId>("accountId");
    if (!account) co_return reject(account.error());
    auto draft = co_await core::create_draft(**core, *kind, *source, *account);
    co_return answer(draft);
}

rt::Awaitable<Answer> sending_accounts(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto accounts = co_await core::sending_accounts(**core);
    co_return answer(accounts);
}

rt::Awaitable<Answer> thread_history(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto source = call.arg<LocalId>("sourceId");
    if (!source) co_return reject(source.error());
    auto work = core::thread_history(**core, *source);
    auto rows = co_await std::move(work);
    co_return answer(rows);
}

}  // namespace

bool register_compose_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("compose.new", new_draft);
    ok = registry.add_task("compose.accounts", sending_accounts) && ok;
    ok = registry.add_task("compose.thread_history", thread_history) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
