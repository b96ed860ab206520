#include "quillpost/sync/message_download.hpp"

#include <optional>
#include <span>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"
#include "quillpost/sync/body_steps.hpp"
#include "quillpost/sync/permits.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::ProviderError;

namespace {

SyncError too_large(std::uint64_t limit) { return SyncError(ProviderError(ProviderError::TooLarge{limit})); }

}  // namespace

rt::Awaitable<SyncResult<void>> download_message_body(store::StorageWorker worker, ProviderCallScope calls,
                                                      std::shared_ptr<contracts::AccountProvider> provider,
                                                      LocalId account, LocalId message, std::uint64_t admission_limit,
                                                      std::shared_ptr<rt::FairSemaphore> gate) {
    if (admission_limit == 0 || admission_limit > kMaxBodyAdmission) {
        co_return std::unexpected(SyncError(store::StoreError::invalid(texts::kInvalidAdmissionLimit)));
    }
    auto check = [message, account](store::Store& store) { return check_download_account(store, message, account); };
    auto row = co_await run_storage_step(worker, std::move(check));
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (row->body_cached) co_return SyncResult<void>{};
    // Refused before any permit or server traffic, so an oversized message never evicts other bodies.
    if (row->size > admission_limit) co_return std::unexpected(too_large(admission_limit));

    if (!gate) gate = body_download_permits();
    auto permit = co_await gate->acquire();
    auto recheck = [message](store::Store& store) { return check_body_cached(store, message); };
    auto cached = co_await run_storage_step(worker, std::move(recheck));
    if (!cached) co_return std::unexpected(std::move(cached.error()));
    if (*cached) co_return SyncResult<void>{};  // another download stored it while this one waited

    if (provider->mail() == nullptr) {
        co_return std::unexpected(SyncError(ProviderError(ProviderError::Unsupported{texts::kMailFacet})));
    }
    auto remote = row->remote;
    auto fetch = [provider, remote](const contracts::CancelToken& cancel) {
        return provider->mail()->fetch_raw_message(remote, cancel);
    };
    auto raw = co_await call_provider<contracts::MessageBytes>(calls, std::move(fetch));
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    if (raw->size() > admission_limit) co_return std::unexpected(too_large(admission_limit));

    // The permit travels into the step, which gives it back when it ends, also when it is dropped unrun.
    auto store_body = [row = std::move(*row), raw = std::move(*raw), permit = std::optional(std::move(permit))](
                          store::Store& store) mutable -> SyncResult<bool> {
        const auto bytes = raw.bytes();
        const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return store_downloaded_body(store, row, view, std::move(*permit));
    };
    auto stored = co_await run_storage_step(worker, std::move(store_body));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return SyncResult<void>{};
}

}  // namespace quillpost::sync
