// The device's content budget, as the page reads and sets it, and an account's mail download policy.

#include "quillpost/store/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/mail/download_policy.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

// Reads the budget in one storage step. The read answers in two layers: a failed read becomes a
// storage error, while a read that worked but found no budget becomes the unsupported error, so
// callers can tell the two apart.
rt::Awaitable<std::expected<contracts::ContentCacheStatus, CoreError>> device_storage_status(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) -> std::expected<contracts::ContentCacheStatus, CoreError> {
            auto status = store::read_content_budget(store);
            if (!status) return std::unexpected(storage_error_to_core(status.error()));
            if (!*status) return std::unexpected(unsupported_core_error(store::texts::kDeviceContentBudget));
            return std::move(**status);
        });
}

rt::Awaitable<std::expected<contracts::ContentCacheStatus, CoreError>> set_device_cache_limit(const Core& core,
                                                                                            std::uint64_t bytes) {
    // The closure takes bytes by value, since it is handed to run_storage and must not refer back
    // to this call's parameters.
    auto setting = core.run_storage([bytes](store::Store& store) -> std::expected<void, CoreError> {
        auto set = store::set_content_budget(store, bytes);
        if (!set) return std::unexpected(storage_error_to_core(set.error()));
        return {};
    });
    if (auto set = co_await std::move(setting); !set) co_return std::unexpected(std::move(set.error()));
    // The sync is asked for after the limit has been stored, and with no account named. An error
    // from this step therefore leaves the new limit in place.
    if (auto woken = co_await request_account_sync(core, std::nullopt); !woken)
        co_return std::unexpected(std::move(woken.error()));
    // The answer is read back from the store, so it shows the status held there and not an echo of
    // the number passed in.
    co_return co_await device_storage_status(core);
}

rt::Awaitable<std::expected<contracts::MailDownloadPolicy, CoreError>> mail_download_policy(
    const Core& core, contracts::LocalId account) {
    auto work = [account](store::Store& store) -> std::expected<contracts::MailDownloadPolicy, CoreError> {
        auto policy = store::read_mail_download_policy(store, account);
        if (!policy) return std::unexpected(storage_error_to_core(policy.error()));
        return std::move(*policy);
    };
    co_return co_await core.run_storage(std::move(work));
}

}  // namespace quillpost::core
