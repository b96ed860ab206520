// Proposed settings for a new account before any account exists: discovery from an address, the fixed iCloud Mail
// settings, and the check of an Exchange URL the user typed. They read and write nothing of the store; the Core
// lends its blocking pool and the network discovery looks at.

#include "commands/subjects.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;

rt::Awaitable<Answer> probe(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto email = call.arg<std::string>("email");
    if (!email) co_return reject(email.error());
    auto discovery = core::discover_account_settings(**core, std::move(*email));
    co_return answer(co_await std::move(discovery));
}

rt::Awaitable<Answer> icloud_settings(CommandCall call) {
    auto email = call.arg<std::string>("email");
    if (!email) co_return reject(email.error());
    co_return answer(core::icloud_account_settings(*email));
}

rt::Awaitable<Answer> probe_exchange(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto email = call.arg<std::string>("email");
    if (!email) co_return reject(email.error());
    auto url = call.arg<std::string>("ewsUrl");
    if (!url) co_return reject(url.error());
    auto check = core::probe_exchange_settings(**core, std::move(*email), std::move(*url));
    co_return answer(co_await std::move(check));
}

}  // namespace

bool register_account_discovery_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("accounts.probe", probe);
    ok = registry.add_task("accounts.icloud_settings", icloud_settings) && ok;
    ok = registry.add_task("accounts.probe_exchange", probe_exchange) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
