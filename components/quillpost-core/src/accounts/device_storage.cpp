// The device's content budget and an account's mail download policy, as the page reads them.

#include "quillpost/core/accounts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/mail/download_policy.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

rt::Awaitable<std::expected<contracts::ContentCacheStatus, CoreError>> device_storage_status(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) -> std::expected<contracts::ContentCacheStatus, CoreError> {
            auto status = store::read_content_budget(store);
            if (!status) return std::unexpected(storage_error_to_core(status.error()));
            if (!*status) return std::unexpected(unsupported_core_error(texts::kDeviceContentBudget));
            return std::move(**status);
        });
}

rt::Awaitable<std::expected<contracts::MailDownloadPolicy, CoreError>> mail_download_policy(
    const Core& core, contracts::LocalId account) {
    co_return co_await core.run_storage(
        [account](store::Store& store) -> std::expected<contracts::MailDownloadPolicy, CoreError> {
            auto policy = store::read_mail_download_policy(store, account);
            if (!policy) return std::unexpected(storage_error_to_core(policy.error()));
            return std::move(*policy);
        });
}

}  // namespace quillpost::core
