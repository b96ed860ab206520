/*
 * Runs a batch of indexed requests on a few worker threads while the calling thread settles their
 * answers. Workers draw indexes from a shared counter and queue each answer under one mutex; the
 * caller swaps the queue out and settles without the lock, so settling needs no locking of its own
 * against the workers. A failed settle or the caller's cancellation stops the drawing of indexes,
 * and the batch returns after every worker has finished.
 */
#include "requests_in_flight.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

// What the request threads hand to the calling thread.
struct Handover {
    contracts::Mutex mutex;
    std::condition_variable ready;
    std::size_t next QUILLPOST_GUARDED_BY(mutex) = 0;  // the next request to start
    // Workers that have not left their loop; at 0 no further answer can arrive.
    std::size_t running QUILLPOST_GUARDED_BY(mutex) = 0;
    std::deque<std::pair<std::size_t, ProviderResult<void>>> done QUILLPOST_GUARDED_BY(mutex);
};

[[nodiscard]] ProviderError cancelled() {
    return map_http_error(contracts::http::HttpFailure{contracts::http::HttpFailureKind::Cancelled});
}

}  // namespace

// A limit of 4 gives 4, 20 gives 8 and 0 gives 1. A value not held as an unsigned integer also
// falls back to 1.
std::size_t jmap_requests_in_flight(const JmapSession& session) {
    auto core = session.capabilities.find(std::string(capability::kCore));
    if (core == session.capabilities.end()) return 1;
    const auto* limit = core->second.find("maxConcurrentRequests");
    const auto* number = limit != nullptr ? limit->if_number() : nullptr;
    if (number == nullptr) return 1;
    const auto* count = std::get_if<std::uint64_t>(&number->storage());
    if (count == nullptr || *count == 0) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*count, kMaxRequestsInFlight));
}

ProviderResult<void> jmap_run_in_flight(
    std::size_t count, std::size_t parallel,
    const std::function<ProviderResult<void>(std::size_t, const contracts::CancelToken&)>& request,
    const std::function<ProviderResult<void>(std::size_t, ProviderResult<void>)>& settle,
    const contracts::CancelToken& cancel) {
    // No more threads than requests: 3 requests with 8 allowed use 3. The inner max keeps the
    // upper bound at 1 for an empty batch, as clamp needs its bounds in order; that batch then
    // succeeds without a call.
    const std::size_t threads = std::clamp<std::size_t>(parallel, 1, std::max<std::size_t>(count, 1));
    if (threads == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (cancel.stop_requested()) return std::unexpected(cancelled());
            if (auto settled = settle(i, request(i, cancel)); !settled) return settled;
        }
        return {};
    }

    // The requests stop with the caller's cancellation and with the first failure of the batch.
    std::stop_source stop;
    // Runs at once if the caller has already cancelled. Declared after the stop source it refers
    // to, so it is unregistered before that source is destroyed.
    std::stop_callback forward(cancel, [&stop] { stop.request_stop(); });
    Handover handover;
    auto work = [&] {
        const contracts::CancelToken token = stop.get_token();
        for (;;) {
            std::size_t index = 0;
            {
                contracts::MutexLock lock(handover.mutex);
                // The check and the increment share one lock, so an index goes to one worker only.
                if (handover.next >= count || token.stop_requested()) break;
                index = handover.next++;
            }
            auto answer = request(index, token);
            contracts::MutexLock lock(handover.mutex);
            handover.done.emplace_back(index, std::move(answer));
            handover.ready.notify_all();
        }
        contracts::MutexLock lock(handover.mutex);
        // Counted down after the worker's last answer was queued, so a caller that sees 0 also
        // sees every answer.
        --handover.running;
        handover.ready.notify_all();
    };
    std::vector<std::jthread> workers;
    {
        contracts::MutexLock lock(handover.mutex);
        // Set in full before the first thread starts; counted up by the workers instead, it could
        // still be 0 at the caller's first look and end the batch early.
        handover.running = threads;
    }
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back(work);

    std::optional<ProviderError> failure;
    std::size_t settled = 0;
    for (;;) {
        std::deque<std::pair<std::size_t, ProviderResult<void>>> arrived;
        bool finished = false;
        {
            contracts::MutexLock lock(handover.mutex);
            while (handover.done.empty() && handover.running > 0) lock.wait(handover.ready);
            // Emptied and compared with the running count under the same lock: if that is 0, this
            // swap took the last answers.
            arrived.swap(handover.done);
            finished = handover.running == 0;
        }
        for (auto& [index, answer] : arrived) {
            if (failure) continue;  // in after the batch failed: left unsettled, as unread
            if (auto ok = settle(index, std::move(answer)); !ok) {
                failure = std::move(ok.error());
                // The loop goes on after this, to drain and wait for the workers still in flight.
                stop.request_stop();
                continue;
            }
            ++settled;
        }
        if (finished) break;
    }
    workers.clear();
    if (failure) return std::unexpected(std::move(*failure));
    // Stopped by the caller between two requests: what was not settled was not read.
    if (settled < count) return std::unexpected(cancelled());
    return {};
}

}  // namespace quillpost::jmap
