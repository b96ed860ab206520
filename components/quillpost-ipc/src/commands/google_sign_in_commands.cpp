// The page's Google sign-in: whether this build offers it, the browser sign-in that adds or reconnects a Gmail
// account, and the sign-in that grants the permission to delete mail for good.

#include <optional>
#include <string>

#include "commands/subjects.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::Account;
using contracts::LocalId;

CommandTask<contracts::GoogleAvailability> google_availability(CommandCall call) {
    auto core = core_of(call);
    // Answered directly from the Core without awaiting anything, so asking does not start a
    // sign-in.
    co_return core::google_availability(*core);
}

// An `id` means reconnecting that account, and its absence means adding a new one. Both cases run
// through the same call and answer with the account.
CommandTask<Account> google_sign_in(CommandCall call, std::optional<LocalId> id, std::string name, std::string colour,
                                    contracts::SyncWindow window, std::optional<std::string> hint,
                                    std::optional<contracts::AccountProfileSelection> selection,
                                    std::optional<std::string> attempt) {
    auto core = core_of(call);
    // The request is filled by position, so this order must match the fields of
    // `GoogleSignInRequest`. `name` and `colour` are both strings, as `hint` and `attempt` are
    // both optional strings; swapping either pair would still compile.
    auto work = core::google_sign_in(
        *core, core::GoogleSignInRequest{id, std::move(name), std::move(colour), std::move(window), std::move(hint),
                                         std::move(selection), std::move(attempt)});
    co_return co_await std::move(work);
}

CommandTask<void> google_authorize_deletion(CommandCall call, LocalId id, std::optional<std::string> attempt) {
    auto core = core_of(call);
    // The id is required here, since permission is granted for an account that already exists.
    // Success carries no value, so the caller receives no updated account.
    auto work = core::authorize_google_deletion(*core, id, std::move(attempt));
    co_return co_await std::move(work);
}

}  // namespace

// One false makes the result false, yet the later names are still registered.
bool register_google_sign_in_commands(CommandRegistry& registry) {
    bool ok = add_typed<"accounts.google_availability", google_availability>(registry);
    ok = add_typed<"accounts.google_sign_in", google_sign_in>(registry) && ok;
    ok = add_typed<"accounts.google_authorize_deletion", google_authorize_deletion>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
