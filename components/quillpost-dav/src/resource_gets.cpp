#include "resource_gets.hpp"

#include <algorithm>
#include <stop_token>
#include <thread>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/url.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

[[nodiscard]] ProviderResult<FetchedResource> get_one(const CalDavSession& session, const ResourceToFetch& resource,
                                                      const contracts::CancelToken& cancel) {
    auto url = contracts::Url::parse(resource.url);
    if (!url) return std::unexpected(contracts::protocol_error(texts::kInvalidCalDavResourceUrl));
    return caldav_get_resource(session, *url, resource.etag, cancel);
}

// What the workers share; each of them touches it only under `mutex`.
struct SharedGets {
    contracts::Mutex mutex;
    std::size_t next QUILLPOST_GUARDED_BY(mutex) = 0;                  // the next resource to start
    bool closed QUILLPOST_GUARDED_BY(mutex) = false;                   // no further one starts
    std::optional<ProviderError> failure QUILLPOST_GUARDED_BY(mutex);  // the failure that ended the step
    std::vector<std::optional<ProviderResult<FetchedResource>>> answers QUILLPOST_GUARDED_BY(mutex);
};

}  // namespace

StepGets caldav_get_resources(const CalDavSession& session, std::span<const ResourceToFetch> resources,
                              std::size_t parallel, const std::function<bool(std::size_t)>& admit,
                              const std::function<bool(const ProviderError&)>& ends_step,
                              const contracts::CancelToken& cancel) {
    StepGets gets;
    SharedGets shared;
    {
        contracts::MutexLock lock(shared.mutex);
        shared.answers.resize(resources.size());
    }

    // The GETs in flight stop with the caller's cancellation and with the failure that ends the step.
    std::stop_source stop;
    std::stop_callback forward(cancel, [&stop] { stop.request_stop(); });
    auto transfer = [&] {
        const contracts::CancelToken token = stop.get_token();
        for (;;) {
            std::size_t position = 0;
            {
                contracts::MutexLock lock(shared.mutex);
                if (shared.closed || shared.next >= resources.size() || token.stop_requested() || !admit(shared.next)) {
                    shared.closed = true;
                    break;
                }
                position = shared.next++;
            }
            auto answer = get_one(session, resources[position], token);
            contracts::MutexLock lock(shared.mutex);
            // The first failure that ends the step is its answer; the GETs it cuts off report only their cancellation.
            if (!answer && !shared.failure && ends_step(answer.error())) {
                shared.failure = answer.error();
                shared.closed = true;
                stop.request_stop();
            }
            shared.answers[position] = std::move(answer);
        }
    };
    {
        const std::size_t threads = std::clamp<std::size_t>(parallel, 1, std::max<std::size_t>(resources.size(), 1));
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) workers.emplace_back(transfer);
    }  // joined here

    contracts::MutexLock lock(shared.mutex);
    gets.failure = std::move(shared.failure);
    // Cancelled between two GETs: what was not started was not read.
    if (!gets.failure && cancel.stop_requested()) {
        gets.failure = caldav_network_error(contracts::http::HttpFailure{contracts::http::HttpFailureKind::Cancelled});
    }
    gets.results.reserve(shared.next);
    for (std::size_t i = 0; i < shared.next; ++i) gets.results.push_back(std::move(*shared.answers[i]));
    return gets;
}

}  // namespace quillpost::dav
