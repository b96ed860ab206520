/*
 * Connects a message download and an account's download policy to the core: the policy is read and
 * written in storage steps, while the download itself runs through download_message_within. A
 * changed policy is followed by a sync request for the account, so it takes effect on its mail.
 */
#include "quillpost/core/message_download.hpp"

#include "core/store_results.hpp"
#include "quillpost/core/agent_mail.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/sync/message_download.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

// Sets no tighter bound of its own: it passes on the sync layer's kMaxBodyAdmission.
rt::Awaitable<std::expected<void, CoreError>> download_message(const Core& core, LocalId message_id) {
    auto download = download_message_within(core, message_id, sync::kMaxBodyAdmission);
    co_return co_await std::move(download);
}

rt::Awaitable<std::expected<contracts::MailDownloadPolicy, CoreError>> read_download_policy(const Core& core,
                                                                                            LocalId account) {
    auto work = [account](store::Store& store) { return to_core(store::read_mail_download_policy(store, account)); };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<void, CoreError>> save_download_policy(const Core& core, LocalId account,
                                                                   contracts::MailDownloadPolicy policy) {
    auto saving = core.run_storage([account, policy = std::move(policy)](store::Store& store) {
        return to_core(store::save_mail_download_policy(store, account, policy));
    });
    // The sync is requested only once the policy is stored, so it cannot run on the old one. If
    // the request fails, the caller gets its error although the policy stays saved.
    if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));
    co_return co_await request_account_sync(core, account);
}

}  // namespace quillpost::core
