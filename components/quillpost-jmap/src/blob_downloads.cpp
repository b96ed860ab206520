#include "blob_downloads.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "quillpost/contracts/mutex.hpp"

namespace quillpost::jmap {
namespace {

using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::ProviderResult;

[[nodiscard]] bool message_failure(const ProviderError& error) {
    return error.kind() == ProviderErrorKind::NotFound || error.kind() == ProviderErrorKind::TooLarge;
}

// What the transfer threads hand to the calling thread.
struct Handover {
    contracts::Mutex mutex;
    std::condition_variable ready;
    std::size_t next QUILLPOST_GUARDED_BY(mutex) = 0;  // the next download to start
    std::size_t running QUILLPOST_GUARDED_BY(mutex) = 0;
    std::deque<std::pair<std::size_t, ProviderResult<std::string>>> done QUILLPOST_GUARDED_BY(mutex);
};

}  // namespace

std::size_t jmap_parallel_downloads(const JmapSession& session) {
    auto core = session.capabilities.find(std::string(capability::kCore));
    if (core == session.capabilities.end()) return 1;
    const auto* limit = core->second.find("maxConcurrentRequests");
    const auto* number = limit != nullptr ? limit->if_number() : nullptr;
    if (number == nullptr) return 1;
    const auto* count = std::get_if<std::uint64_t>(&number->storage());
    if (count == nullptr || *count == 0) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*count, kMaxParallelDownloads));
}

ProviderResult<void> jmap_download_blobs(const JmapConnection& connection, std::span<const BlobDownload> downloads,
                                         std::size_t parallel,
                                         const std::function<void(std::size_t, ProviderResult<std::string>)>& deliver,
                                         const contracts::CancelToken& cancel) {
    const std::size_t threads = std::clamp<std::size_t>(parallel, 1, std::max<std::size_t>(downloads.size(), 1));
    if (threads == 1) {
        for (const auto& download : downloads) {
            auto bytes =
                jmap_download_message(connection, download.account_id, download.blob_id, download.size, cancel);
            if (!bytes && !message_failure(bytes.error())) return std::unexpected(std::move(bytes.error()));
            deliver(download.index, std::move(bytes));
        }
        return {};
    }

    // The transfers stop with the caller's cancellation and with the first failure of the batch.
    std::stop_source stop;
    std::stop_callback forward(cancel, [&stop] { stop.request_stop(); });
    Handover handover;
    auto transfer = [&] {
        const contracts::CancelToken token = stop.get_token();
        for (;;) {
            std::size_t position = 0;
            {
                contracts::MutexLock lock(handover.mutex);
                if (handover.next >= downloads.size() || token.stop_requested()) break;
                position = handover.next++;
            }
            const auto& download = downloads[position];
            auto bytes = jmap_download_message(connection, download.account_id, download.blob_id, download.size, token);
            contracts::MutexLock lock(handover.mutex);
            handover.done.emplace_back(download.index, std::move(bytes));
            handover.ready.notify_all();
        }
        contracts::MutexLock lock(handover.mutex);
        --handover.running;
        handover.ready.notify_all();
    };
    std::vector<std::jthread> workers;
    {
        contracts::MutexLock lock(handover.mutex);
        handover.running = threads;
    }
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back(transfer);

    std::optional<ProviderError> failure;
    std::size_t answered = 0;
    for (;;) {
        std::deque<std::pair<std::size_t, ProviderResult<std::string>>> arrived;
        bool finished = false;
        {
            contracts::MutexLock lock(handover.mutex);
            while (handover.done.empty() && handover.running > 0) lock.wait(handover.ready);
            arrived.swap(handover.done);
            finished = handover.running == 0;
        }
        for (auto& [index, bytes] : arrived) {
            if (failure) continue;  // read after the batch failed: left undelivered, as unread
            if (!bytes && !message_failure(bytes.error())) {
                failure = std::move(bytes.error());
                stop.request_stop();
                continue;
            }
            deliver(index, std::move(bytes));
            ++answered;
        }
        if (finished) break;
    }
    workers.clear();
    if (failure) return std::unexpected(std::move(*failure));
    // Stopped by the caller between two transfers: what was not delivered was not read.
    if (answered < downloads.size()) {
        return std::unexpected(map_http_error(contracts::http::HttpFailure{contracts::http::HttpFailureKind::Cancelled}));
    }
    return {};
}

}  // namespace quillpost::jmap
