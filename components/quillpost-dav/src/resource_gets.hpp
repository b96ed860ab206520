#pragma once
// The GETs of a synchronisation step with several in flight, each of one resource, so that a server that spends a
// few milliseconds on every answer (or on every new connection, when it closes each one) is kept busy instead of
// waiting for the client between them.
//
// Thread-safety: the GETs run on threads of their own; `admit` and `ends_step` are called on them, one at a time.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "caldav_operations.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "sync_plan.hpp"

namespace quillpost::dav {

// The GETs of one step in flight at most. Two keep a server that spends milliseconds on every answer busy; more
// gain nothing there, and against a server that closes every connection each one more is a TLS handshake beside
// the others: handshakes at once cost the client more, and end in a full handshake more often than one at a time.
// Against Radicale (a thread for each connection, in Python) at 5,000 events: three in flight took 21.6-25.0 ms of
// its CPU per GET against two's 10.6-11.4, the first sync 73-85 against 134-145 events a second; one request at a
// time with the next connection's handshake made meanwhile took 9.2-9.8 ms, but 117-125 events a second.
inline constexpr std::size_t kGetsInFlight = 2;

struct StepGets {
    // The answers of the first results.size() resources, in their order.
    std::vector<contracts::ProviderResult<FetchedResource>> results;
    // The failure that ended the step (one `ends_step` named, or the caller's cancellation); results are then partial.
    std::optional<contracts::ProviderError> failure;
};

// The resources' GETs in their order with up to `parallel` in flight (at least one), each with If-Match of its
// tag. Before the i-th starts, `admit(i)` says whether the step still has room for it: the first refusal ends the
// starts. A failure for which `ends_step` is true, or the caller's cancellation, ends the starts and cancels the
// GETs in flight.
[[nodiscard]] StepGets caldav_get_resources(const CalDavSession& session, std::span<const ResourceToFetch> resources,
                                            std::size_t parallel, const std::function<bool(std::size_t)>& admit,
                                            const std::function<bool(const contracts::ProviderError&)>& ends_step,
                                            const contracts::CancelToken& cancel);

}  // namespace quillpost::dav
