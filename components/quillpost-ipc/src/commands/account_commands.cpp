// The accounts window's commands on accounts themselves: the list and counters, adding a checked account, the three
// kinds of edits, an identity's signature, removal and reconnection.

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/core/account_changes.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::Account;
using contracts::LocalId;

// The handlers here share one shape. The call is taken by value, so it lives in the coroutine
// frame, and the core handle stays there across the await because the work was made from *core.
CommandTask<std::vector<Account>> list_accounts(CommandCall call) {
    auto core = core_of(call);
    auto work = core::list_accounts(*core);
    co_return co_await std::move(work);
}

CommandTask<contracts::AccountStatistics> account_statistics(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::account_statistics(*core, id);
    co_return co_await std::move(work);
}

CommandTask<Account> add_account(CommandCall call, contracts::AccountSettings settings,
                                 contracts::Credentials credentials,
                                 std::optional<contracts::AccountProfileSelection> selection) {
    auto core = core_of(call);
    auto work = core::add_checked_account(*core, std::move(settings), std::move(credentials), std::move(selection));
    co_return co_await std::move(work);
}

CommandTask<Account> update_account(CommandCall call, LocalId id, contracts::JsonValue raw) {
    auto core = core_of(call);
    // The patch arrives as raw JSON and is read before any work is created, so a malformed one
    // ends the command with its error and no update begins.
    auto patch = core::read_account_patch(raw);
    if (!patch) co_return std::unexpected(std::move(patch.error()));
    auto work = core::update_account_with_patch(*core, id, std::move(*patch));
    co_return co_await std::move(work);
}

// The identity is picked out by the account id together with the email address.
CommandTask<Account> set_signature(CommandCall call, LocalId account, std::string email, std::string text) {
    auto core = core_of(call);
    auto work = core::set_identity_signature(*core, account, std::move(email), std::move(text));
    co_return co_await std::move(work);
}

CommandTask<void> remove_account(CommandCall call, LocalId id) {
    auto core = core_of(call);
    // Despite the handler's name this calls begin_account_removal; core::remove_account belongs to
    // cancel_transfers_and_remove below. The core:: qualifier matters, since a function of that
    // name exists in this namespace as well.
    auto work = core::begin_account_removal(*core, id);
    co_return co_await std::move(work);
}

// The user agreed to end the account's unfinished transfers: they are cancelled and settled, then it is marked.
CommandTask<void> cancel_transfers_and_remove(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::remove_account(*core, id);
    co_return co_await std::move(work);
}

CommandTask<void> reconnect(CommandCall call, LocalId id) {
    auto core = core_of(call);
    // Reconnecting takes only the account id and goes through the account's lifecycle refresh; no
    // new credentials are passed.
    auto work = core::refresh_account_lifecycle(*core, id);
    co_return co_await std::move(work);
}

}  // namespace

// Each later add_typed stands to the left of && ok so that it runs even after an earlier one has
// failed; the other way round, && would skip it. The result is true only if all eight
// registrations succeeded, and the ones that did succeed are not undone here.
bool register_account_commands(CommandRegistry& registry) {
    bool ok = add_typed<"accounts.list", list_accounts>(registry);
    ok = add_typed<"accounts.statistics", account_statistics>(registry) && ok;
    ok = add_typed<"accounts.add", add_account>(registry) && ok;
    ok = add_typed<"accounts.update", update_account>(registry) && ok;
    ok = add_typed<"accounts.set_signature", set_signature>(registry) && ok;
    ok = add_typed<"accounts.remove", remove_account>(registry) && ok;
    ok = add_typed<"accounts.cancel_transfers_and_remove", cancel_transfers_and_remove>(registry) && ok;
    ok = add_typed<"accounts.reconnect", reconnect>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
