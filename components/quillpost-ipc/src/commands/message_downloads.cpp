// Fetching a message's body now, and the per-account offline download policy: read it, or save a new one, wake the
// account's synchronisation and answer the policy as the store reads it back.

#include "commands/subjects.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/message_download.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
using contracts::MailDownloadPolicy;

rt::Awaitable<Answer> download(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto id = call.arg<LocalId>("id");
    if (!id) co_return reject(id.error());
    auto downloading = core::download_message(**core, *id);
    auto downloaded = co_await std::move(downloading);
    co_return answer(downloaded);
}

rt::Awaitable<Answer> download_policy(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto reading = core::read_download_policy(**core, *account);
    auto policy = co_await std::move(reading);
    co_return answer(policy);
}

rt::Awaitable<Answer> set_download_policy(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto policy = call.arg<MailDownloadPolicy>("policy");
    if (!policy) co_return reject(policy.error());
    // A saved policy that no longer reads is replaced rather than blocking every later choice.
    auto saving = core::save_download_policy(**core, *account, *policy);
    if (auto saved = co_await std::move(saving); !saved) co_return reject(saved.error());
    auto reading = core::read_download_policy(**core, *account);
    auto read_back = co_await std::move(reading);
    co_return answer(read_back);
}

}  // namespace

bool register_message_download_commands(CommandRegistry& registry) {
    bool ok = registry.add_task("messages.download", download);
    ok = registry.add_task("mail.download_policy", download_policy) && ok;
    ok = registry.add_task("mail.set_download_policy", set_download_policy) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
