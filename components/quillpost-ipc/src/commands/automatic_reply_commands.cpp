// An account's automatic replies, straight from and to its server.

#include "commands/subjects.hpp"
#include "quillpost/core/automatic_replies.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> get(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("accountId");
    if (!account) co_return reject(account.error());
    co_return answer(co_await core::read_automatic_replies(**core, *account));
}

rt::Awaitable<Answer> set(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("accountId");
    if (!account) co_return reject(account.error());
    auto settings = call.arg<contracts::OofSettings>("settings");
    if (!settings) co_return reject(settings.error());
    auto writing = core::write_automatic_replies(**core, *account, std::move(*settings));
    co_return answer(co_await std::move(writing));
}

}  // namespace

bool register_automatic_reply_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("oof.get", get);
    ok = registry.add_task("oof.set", set) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
