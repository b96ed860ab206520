// The account wizard's cancellable set-up: new settings or new credentials for an existing account, each run named
// by the page's attempt identifier so that the page can abandon it until saving begins.

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;

rt::Awaitable<Answer> setup(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto settings = call.optional_arg<contracts::AccountSettings>("settings");
    if (!settings) co_return reject(settings.error());
    auto raw_credentials = call.arg<contracts::JsonValue>("credentials");
    if (!raw_credentials) co_return reject(raw_credentials.error());
    auto credentials = contracts::read_credentials(*raw_credentials);
    if (!credentials) co_return reject(call.invalid_args("credentials", credentials.error().text));
    auto attempt = call.arg<std::string>("attemptId");
    if (!attempt) co_return reject(attempt.error());
    auto account = call.optional_arg<contracts::LocalId>("accountId");
    if (!account) co_return reject(account.error());
    auto selection = call.optional_arg<contracts::AccountProfileSelection>("profileSelection");
    if (!selection) co_return reject(selection.error());

    const bool new_account = settings->has_value() && !account->has_value();
    const bool existing_account = !settings->has_value() && account->has_value() && !selection->has_value();
    if (!new_account && !existing_account)
        co_return reject(contracts::protocol_core_error(core::texts::kChooseSetupForm));

    core::AccountSetupRequest request;
    request.settings = std::move(*settings);
    request.credentials = std::move(*credentials);
    request.attempt_id = std::move(*attempt);
    request.account_id = *account;
    request.profile_selection = std::move(*selection);
    auto running = core::setup_account(**core, std::move(request));
    co_return answer(co_await std::move(running));
}

Answer cancel_setup(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) return reject(core.error());
    auto attempt = call.arg<std::string>("attemptId");
    if (!attempt) return reject(attempt.error());
    return answer(core::cancel_account_setup(**core, *attempt));
}

}  // namespace

bool register_account_setup_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("accounts.setup", setup);
    ok = registry.add_inline("accounts.cancel_setup", cancel_setup) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
