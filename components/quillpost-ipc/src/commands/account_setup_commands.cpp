// The account wizard's cancellable set-up: new settings or new credentials for an existing account, each run named
// by the page's attempt identifier so that the page can abandon it until saving begins.

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;

// Answers two wizard forms through one command, telling them apart by which optional arguments are
// present. The parameters are taken by value because the coroutine may suspend in the final await,
// and a reference to a caller's string could be gone by then.
CommandTask<contracts::Account> setup(CommandCall call, std::optional<contracts::AccountSettings> settings,
                                      contracts::Credentials credentials, std::string attempt,
                                      std::optional<LocalId> account,
                                      std::optional<contracts::AccountProfileSelection> selection) {
    auto core = core_of(call);
    // Settings without an account mean a new account, and a profile selection may come along. An
    // account without settings means new credentials for it, and a selection is then refused. Both
    // together, or neither, match no form: with settings and an account given, both flags are
    // false and the call ends before any request is built.
    const bool new_account = settings.has_value() && !account.has_value();
    const bool existing_account = !settings.has_value() && account.has_value() && !selection.has_value();
    if (!new_account && !existing_account)
        co_return std::unexpected(contracts::protocol_core_error(core::texts::kChooseSetupForm));

    core::AccountSetupRequest request;
    request.settings = std::move(settings);
    request.credentials = std::move(credentials);
    request.attempt_id = std::move(attempt);
    // Empty for a new account, set for an existing one; the check above guarantees that exactly
    // one of settings and account_id holds a value.
    request.account_id = account;
    request.profile_selection = std::move(selection);
    auto work = core::setup_account(*core, std::move(request));
    co_return co_await std::move(work);
}

// A plain function, not a coroutine, so its answer is ready on return. It finds the run by the
// attempt text, which must equal the one given to setup.
[[nodiscard]] std::expected<bool, contracts::CoreError> cancel_setup(CommandCall call, std::string attempt) {
    return core::cancel_account_setup(*core_of(call), attempt);
}

}  // namespace

bool register_account_setup_commands(CommandRegistry& registry) {
    bool ok = add_typed<"accounts.setup", setup>(registry);
    ok = add_typed<"accounts.cancel_setup", cancel_setup>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
