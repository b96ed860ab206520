// Opening the composer: a new message, reply or forward; the accounts that can send; and the earlier messages of
// the thread shown below a reply.

#include "commands/subjects.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

CommandTask<contracts::Draft> new_draft(CommandCall call, core::ComposeKind kind, std::optional<LocalId> source,
                                        std::optional<LocalId> account) {
    auto core = core_of(call);
    auto work = core::create_draft(*core, kind, source, account);
    co_return co_await std::move(work);
}

CommandTask<std::vector<contracts::Account>> sending_accounts(CommandCall call) {
    auto core = core_of(call);
    auto work = core::sending_accounts(*core);
    co_return co_await std::move(work);
}

CommandTask<std::vector<contracts::MessageRow>> thread_history(CommandCall call, LocalId source) {
    auto core = core_of(call);
    auto work = core::thread_history(*core, source);
    co_return co_await std::move(work);
}

}  // namespace

bool register_compose_commands(CommandRegistry& registry) {
    bool ok = add_typed<"compose.new", new_draft>(registry);
    ok = add_typed<"compose.accounts", sending_accounts>(registry) && ok;
    ok = add_typed<"compose.thread_history", thread_history>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
