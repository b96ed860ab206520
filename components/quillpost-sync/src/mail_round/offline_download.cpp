#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/sync/body_steps.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "quillpost/sync/message_download.hpp"
#include "quillpost/sync/permits.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::ProviderError;

namespace {

// The body of one candidate is set aside for good: later batches no longer choose it and the ones after it get
// their turn.
rt::Awaitable<SyncResult<void>> set_aside(const store::StorageWorker& worker, LocalId message, std::uint64_t bytes) {
    return run_storage_step(worker, [message, bytes](store::Store& store) {
        return from_store(store::set_aside_oversized_body(store, message, bytes));
    });
}

[[nodiscard]] bool too_large(const SyncError& error) {
    return error.is_provider(contracts::ProviderErrorKind::TooLarge);
}

}  // namespace

void report_download_progress(StatusPublisher& status, std::string_view name, std::uint64_t done, std::uint64_t total) {
    std::optional<double> progress;
    if (total != 0) progress = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    status.report_progress(contracts::text::fill(texts::kDownloadingTemplate, name, done, total), progress);
}

rt::Awaitable<SyncResult<std::uint64_t>> download_offline_batch(RoundContext& round, std::uint64_t batch_size) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(round.calls.timers->clock().now().time_since_epoch()).count();
    const auto account = round.account_id;
    const auto size = static_cast<std::uint32_t>(batch_size);
    auto plan_step = run_storage_step(round.worker, [account, size, now](store::Store& store) {
        return plan_offline_download(store, account, size, now);
    });
    auto plan = co_await std::move(plan_step);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    std::uint64_t done = plan->statistics.cached_messages;
    const std::uint64_t total = plan->statistics.messages;
    const std::uint64_t candidates = plan->batch.size();
    const auto& permits = offline_download_permits();

    for (auto& row : plan->batch) {
        const auto folder_id = row.folder_id;
        auto path_step = run_storage_step(
            round.worker, [folder_id](store::Store& store) { return read_folder_path(store, folder_id); });
        auto path = co_await std::move(path_step);
        if (!path) co_return std::unexpected(std::move(path.error()));
        report_download_progress(round.status, *path, done, total);

        auto permit = co_await permits->acquire();
        const auto message = row.id;
        auto check_step = run_storage_step(round.worker, [account, message, now](store::Store& store) {
            return check_offline_download(store, account, message, now);
        });
        auto wanted = co_await std::move(check_step);
        if (!wanted) co_return std::unexpected(std::move(wanted.error()));
        if (!*wanted) co_return std::uint64_t{0};  // the permit goes back as the batch ends
        if (round.provider->mail() == nullptr) {
            co_return std::unexpected(
                SyncError(ProviderError(ProviderError::Unsupported{std::string(texts::kMailSynchronization)})));
        }

        auto fetch = [provider = round.provider, remote = row.remote](const contracts::CancelToken& cancel) {
            return provider->mail()->fetch_raw_message(remote, cancel);
        };
        auto raw = co_await call_provider<contracts::MessageBytes>(round.calls, std::move(fetch));
        // A provider stops reading at its own limit and answers TooLarge; a body past this limit that still came
        // whole is refused the same way. Either way the message waits no longer in front of the others.
        if ((!raw && too_large(raw.error())) || (raw && raw->size() > kMaxBodyAdmission)) {
            const std::uint64_t found = raw ? raw->size() : kMaxBodyAdmission + 1;
            permit.release();
            auto aside = set_aside(round.worker, message, found);
            if (auto ok = co_await std::move(aside); !ok) co_return std::unexpected(std::move(ok.error()));
            continue;
        }
        if (!raw) co_return std::unexpected(std::move(raw.error()));

        const std::uint64_t downloaded = raw->size();
        auto store_body = [row = std::move(row), raw = std::move(*raw),
                           permit = std::optional(std::move(permit))](store::Store& store) mutable -> SyncResult<bool> {
            const auto bytes = raw.bytes();
            const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            return store_offline_body(store, row, view, std::move(*permit));
        };
        auto store_step = run_storage_step(round.worker, std::move(store_body));
        auto stored = co_await std::move(store_step);
        if (!stored) {
            if (!stored.error().is_store(store::StoreErrorKind::CacheLimit)) {
                co_return std::unexpected(std::move(stored.error()));
            }
            auto defer_step = run_storage_step(round.worker, [message, downloaded](store::Store& store) {
                return defer_offline_body(store, message, downloaded);
            });
            auto deferred = co_await std::move(defer_step);
            if (!deferred) co_return std::unexpected(std::move(deferred.error()));
            co_return std::uint64_t{0};
        }
        if (*stored) ++done;
        report_download_progress(round.status, *path, done, total);
    }
    co_return candidates;
}

}  // namespace quillpost::sync
