// The page's Microsoft sign-in: whether it can be offered, and the browser sign-in that adds or reconnects an
// account.

#include <optional>
#include <string>

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

// The answer reuses the `GoogleAvailability` type, so a change to that type reaches both
// providers' commands.
CommandTask<contracts::GoogleAvailability> microsoft_availability(CommandCall call) {
    auto core = core_of(call);
    co_return core::microsoft_availability(*core);
}

// Unlike the Google sign-in, this takes no name, colour, sync window or profile selection, so none
// of these can be passed on from here.
CommandTask<contracts::Account> microsoft_sign_in(CommandCall call, std::optional<LocalId> id,
                                                  std::optional<std::string> hint,
                                                  std::optional<std::string> attempt) {
    auto core = core_of(call);
    // `hint` and `attempt` have the same type, so only their order tells them apart. Both are
    // moved and must not be read afterwards.
    auto work = core::microsoft_oauth_callback(*core, id, std::move(hint), std::move(attempt));
    co_return co_await std::move(work);
}

}  // namespace

// Both names are tried even if the first fails, and the result is true only when both succeed.
bool register_microsoft_sign_in_commands(CommandRegistry& registry) {
    bool ok = add_typed<"accounts.microsoft_availability", microsoft_availability>(registry);
    ok = add_typed<"accounts.microsoft_sign_in", microsoft_sign_in>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
