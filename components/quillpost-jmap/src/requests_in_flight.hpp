#pragma once
// Independent requests of one operation with several in flight, so that a server that spends milliseconds on each
// answer is kept busy on several connections instead of waiting for the client between them.

#include <cstddef>
#include <functional>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/jmap/session.hpp"

namespace quillpost::jmap {

// The requests one operation has in flight at most, whatever the server's maxConcurrentRequests allows.
inline constexpr std::size_t kMaxRequestsInFlight = 8;

// The requests the session lets one operation have in flight: the server's maxConcurrentRequests, within 1 and
// kMaxRequestsInFlight (1 when the server names none).
[[nodiscard]] std::size_t jmap_requests_in_flight(const JmapSession& session);

// Runs `request` for every index below `count`, up to `parallel` at once (at least one), each on a thread of its own;
// `request` is called for different indexes at the same time and must keep what it reads per index. Each answer
// goes to `settle` on the calling thread as soon as it is in, in no promised order; a failure that `settle` answers
// ends the batch: no further request starts, the ones in flight are cancelled through their token and waited for,
// their answers are not settled, and it is the result. Cancelling `cancel` ends the batch the same way, with
// Network "Mail server connection failed" when an index was left unsettled.
[[nodiscard]] contracts::ProviderResult<void> jmap_run_in_flight(
    std::size_t count, std::size_t parallel,
    const std::function<contracts::ProviderResult<void>(std::size_t, const contracts::CancelToken&)>& request,
    const std::function<contracts::ProviderResult<void>(std::size_t, contracts::ProviderResult<void>)>& settle,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
