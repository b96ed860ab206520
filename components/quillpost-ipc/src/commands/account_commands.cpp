// The accounts window's commands on accounts themselves: the list and counters, adding a checked account, the three
// kinds of edits, an identity's signature, removal and reconnection.

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/core/account_changes.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::LocalId;

rt::Awaitable<Answer> list(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    co_return answer(co_await core::list_accounts(**core));
}

rt::Awaitable<Answer> statistics(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::account_statistics(**core, *id));
}

rt::Awaitable<Answer> add(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto settings = call.arg<contracts::AccountSettings>("settings");
    if (!settings) co_return reject(settings.error());
    auto raw_credentials = call.arg<contracts::JsonValue>("credentials");
    if (!raw_credentials) co_return reject(raw_credentials.error());
    auto credentials = contracts::read_credentials(*raw_credentials);
    if (!credentials) co_return reject(call.invalid_args("credentials", credentials.error().text));
    auto selection = call.optional_arg<contracts::AccountProfileSelection>("profileSelection");
    if (!selection) co_return reject(selection.error());
    auto adding =
        core::add_checked_account(**core, std::move(*settings), std::move(*credentials), std::move(*selection));
    co_return answer(co_await std::move(adding));
}

rt::Awaitable<Answer> update(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto raw = call.arg<contracts::JsonValue>("patch");
    if (!raw) co_return reject(raw.error());
    auto patch = core::read_account_patch(*raw);
    if (!patch) co_return reject(patch.error());
    auto updating = core::update_account_with_patch(**core, *id, std::move(*patch));
    co_return answer(co_await std::move(updating));
}

rt::Awaitable<Answer> set_signature(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto email = call.arg<std::string>("identityEmail");
    if (!email) co_return reject(email.error());
    auto text = call.arg<std::string>("signatureText");
    if (!text) co_return reject(text.error());
    auto saving = core::set_identity_signature(**core, *account, std::move(*email), std::move(*text));
    co_return answer(co_await std::move(saving));
}

rt::Awaitable<Answer> remove(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::begin_account_removal(**core, *id));
}

// The user agreed to end the account's unfinished transfers: they are cancelled and settled, then it is marked.
rt::Awaitable<Answer> cancel_transfers_and_remove(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto removing = core::remove_account(**core, *id);
    co_return answer(co_await std::move(removing));
}

rt::Awaitable<Answer> reconnect(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return answer(co_await core::refresh_account_lifecycle(**core, *id));
}

}  // namespace

bool register_account_commands(CommandRegistry& registry) {
    const std::pair<std::string_view, TaskCommand> commands[] = {
        {"accounts.list", list},
        {"accounts.statistics", statistics},
        {"accounts.add", add},
        {"accounts.update", update},
        {"accounts.set_signature", set_signature},
        {"accounts.remove", remove},
        {"accounts.cancel_transfers_and_remove", cancel_transfers_and_remove},
        {"accounts.reconnect", reconnect},
    };
    bool ok = true;
    for (const auto& [name, command] : commands) ok = registry.add_task(name, command) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
