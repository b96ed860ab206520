// Fetching a message's body now, and the per-account offline download policy: read it, or save a new one, wake the
// account's synchronisation and answer the policy as the store reads it back.

#include "commands/subjects.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/message_download.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/sync/core_errors.hpp"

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

rt::Awaitable<std::expected<MailDownloadPolicy, CoreError>> read_policy(const core::Core& core, LocalId account) {
    auto reading = core.run_storage([account](store::Store& store) -> std::expected<MailDownloadPolicy, CoreError> {
        auto policy = store::read_mail_download_policy(store, account);
        if (!policy) return std::unexpected(sync::storage_error_to_core(policy.error()));
        return std::move(*policy);
    });
    co_return co_await std::move(reading);
}

rt::Awaitable<Answer> download_policy(CommandCall call) {
    auto core = call.state<core::Core>("core");
    if (!core) co_return reject(core.error());
    auto account = call.arg<LocalId>("account");
    if (!account) co_return reject(account.error());
    auto reading = read_policy(**core, *account);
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
    auto saving = (*core)->run_storage(
        [account = *account, policy = *policy](store::Store& store) -> std::expected<void, CoreError> {
            auto saved = store::save_mail_download_policy(store, account, policy);
            if (!saved) return std::unexpected(sync::storage_error_to_core(saved.error()));
            return {};
        });
    if (auto saved = co_await std::move(saving); !saved) co_return reject(saved.error());
    // The policy stays saved when the wake-up is refused (an account removed on another device).
    auto waking = core::request_account_sync(**core, *account);
    if (auto woken = co_await std::move(waking); !woken) co_return reject(woken.error());
    auto reading = read_policy(**core, *account);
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
