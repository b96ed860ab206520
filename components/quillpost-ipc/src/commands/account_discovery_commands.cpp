// Proposed settings for a new account before any account exists: discovery from an address, the fixed iCloud Mail
// settings, the check of an Exchange URL the user typed, and the workspace service's discovery alone. They read and
// write nothing of the store; the Core lends its blocking pool and the network discovery looks at.

#include "commands/subjects.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::ProbeResult;

// Discovery lends the Core's blocking pool and network.
CommandTask<ProbeResult> probe(CommandCall call, std::string email) {
    auto core = core_of(call);
    auto work = core::discover_account_settings(*core, std::move(email));
    co_return co_await std::move(work);
}

CommandTask<ProbeResult> icloud_settings(CommandCall, std::string email) {
    co_return core::icloud_account_settings(email);
}

CommandTask<ProbeResult> probe_exchange(CommandCall call, std::string email, std::string url) {
    auto core = core_of(call);
    auto work = core::probe_exchange_settings(*core, std::move(email), std::move(url));
    co_return co_await std::move(work);
}

CommandTask<ProbeResult> probe_workspace(CommandCall call, std::string email) {
    auto core = core_of(call);
    auto work = core::probe_workspace_settings(*core, std::move(email));
    co_return co_await std::move(work);
}

}  // namespace

bool register_account_discovery_commands(CommandRegistry& registry) {
    bool ok = add_typed<"accounts.probe", probe, kUsesCore>(registry);
    ok = add_typed<"accounts.icloud_settings", icloud_settings>(registry) && ok;
    ok = add_typed<"accounts.probe_exchange", probe_exchange, kUsesCore>(registry) && ok;
    ok = add_typed<"accounts.probe_workspace", probe_workspace, kUsesCore>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
