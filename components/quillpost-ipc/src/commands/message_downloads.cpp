// Fetching a message's body now, and the per-account offline download policy: read it, or save a new one, wake the
// account's synchronisation and answer the policy as the store reads it back.

#include "commands/subjects.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/message_download.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::LocalId;
using contracts::MailDownloadPolicy;

CommandTask<void> download(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::download_message(*core, id);
    co_return co_await std::move(work);
}

CommandTask<MailDownloadPolicy> download_policy(CommandCall call, LocalId account) {
    auto core = core_of(call);
    auto work = core::read_download_policy(*core, account);
    co_return co_await std::move(work);
}

CommandTask<MailDownloadPolicy> set_download_policy(CommandCall call, LocalId account, MailDownloadPolicy policy) {
    auto core = core_of(call);
    // A saved policy that no longer reads is replaced rather than blocking every later choice.
    auto saving = core::save_download_policy(*core, account, policy);
    if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));
    auto reading = core::read_download_policy(*core, account);
    co_return co_await std::move(reading);
}

}  // namespace

bool register_message_download_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.download", download>(registry);
    ok = add_typed<"mail.download_policy", download_policy>(registry) && ok;
    ok = add_typed<"mail.set_download_policy", set_download_policy>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
