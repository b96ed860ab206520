// An account's automatic replies, straight from and to its server.

#include "commands/subjects.hpp"
#include "quillpost/core/automatic_replies.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;
using contracts::OofSettings;

// Whatever the Core reads, or the error it meets, is passed on as it is; no copy of the settings
// is kept here between calls.
CommandTask<OofSettings> get_automatic_replies(CommandCall call, LocalId account) {
    auto core = core_of(call);
    auto work = core::read_automatic_replies(*core, account);
    co_return co_await std::move(work);
}

// Takes a whole OofSettings rather than single changes. Success carries no value, so a page
// wanting the resulting state has to call oof.get afterwards.
CommandTask<void> set_automatic_replies(CommandCall call, LocalId account, OofSettings settings) {
    auto core = core_of(call);
    auto work = core::write_automatic_replies(*core, account, std::move(settings));
    co_return co_await std::move(work);
}

}  // namespace

// The second binding is attempted even when the first fails.
bool register_automatic_reply_commands(CommandRegistry& registry) {
    bool ok = add_typed<"oof.get", get_automatic_replies>(registry);
    ok = add_typed<"oof.set", set_automatic_replies>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
