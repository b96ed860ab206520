#include "quillpost/core/message_download.hpp"

#include "core/store_results.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/sync/message_download.hpp"
#include "quillpost/sync/provider_call.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

// A download failure as the page receives it; a storage step that ended without a result asks for a retry.
CoreError download_error(const sync::SyncError& error) {
    return sync_error_to_core(error, texts::kMessageDownloadStopped);
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> download_message(const Core& core, LocalId message_id) {
    auto reading = core.run_storage(
        [message_id](store::Store& store) { return to_core(store::get_message_row(store, message_id)); });
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (row->body_cached) co_return std::expected<void, CoreError>{};

    auto provider = core.account_sync().scheduled_provider(row->account_id);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    if (!*provider) co_return std::unexpected(new_core_error("Offline", texts::kConnectToDownload, true));

    const sync::ProviderCallScope calls{core.runtime().pool, &core.timers()};
    auto download = sync::download_message_body(core.worker(), calls, std::move(*provider), row->account_id, message_id,
                                                sync::kMaxBodyAdmission);
    auto downloaded = co_await std::move(download);
    if (!downloaded) co_return std::unexpected(download_error(downloaded.error()));
    co_return std::expected<void, CoreError>{};
}

rt::Awaitable<std::expected<contracts::MailDownloadPolicy, CoreError>> read_download_policy(const Core& core,
                                                                                            LocalId account) {
    co_return co_await core.run_storage(
        [account](store::Store& store) { return to_core(store::read_mail_download_policy(store, account)); });
}

rt::Awaitable<std::expected<void, CoreError>> save_download_policy(const Core& core, LocalId account,
                                                                   contracts::MailDownloadPolicy policy) {
    auto saving = core.run_storage([account, policy = std::move(policy)](store::Store& store) {
        return to_core(store::save_mail_download_policy(store, account, policy));
    });
    if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));
    co_return co_await request_account_sync(core, account);
}

}  // namespace quillpost::core
