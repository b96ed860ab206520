#pragma once
// JSON batching: one POST /$batch of up to 20 requests, each answered with its own status, headers and body, in any
// order; the answers are matched to their requests by the ids given.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph_provider.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "request.hpp"

namespace quillpost::graph {

// Graph takes at most 20 requests in one batch.
inline constexpr std::size_t kBatchRequests = 20;

struct SubRequest {
    std::string method;
    std::string url;  // relative to the version root, as "/me/messages/{id}/move"
    std::optional<contracts::JsonValue> body;
};

struct SubAnswer {
    int status = 0;
    std::optional<std::string> retry_after;
    // The body as the batch carries it: JSON as it stands, any other content as a string of its base64.
    contracts::JsonValue body;
};

// The path and query of the URL under the version root, as "/me/messages/{id}/move".
[[nodiscard]] contracts::ProviderResult<std::string> relative_to_root(const GraphProvider& provider,
                                                                      contracts::ProviderResult<contracts::Url> full);

// How a batch is sent. A batch of writes is never sent twice by the call: a 401 rejects its token and answers
// SignInRequired, and an answer past the limit is an invalid answer. A batch of reads may be repeated: a 401 is sent
// once more with a new token, and an answer past the limit is TooLarge, so that the caller can ask for less.
struct BatchOptions {
    std::uint64_t limit = kMaxJsonBytes;
    bool reads = false;
};

// One POST /$batch of at most 20 requests; each answer where its request is.
[[nodiscard]] contracts::ProviderResult<std::vector<SubAnswer>> send_batch(const GraphProvider& provider,
                                                                           std::span<const SubRequest> requests,
                                                                           const contracts::CancelToken& cancel,
                                                                           BatchOptions options = {});

// The requests of one batch of a sequence: those from `first` on, `size` of them (at most 20).
struct BatchSlice {
    std::size_t first = 0;
    std::size_t size = 0;
};

// The i-th request of a sequence, and what the caller does with a batch's answers (each where its request is in the
// slice): true to go on with the next batch, false to end the sequence there, an error to end the call with it.
using BatchRequestOf = std::function<contracts::ProviderResult<SubRequest>(std::size_t)>;
using BatchAnswerTaker =
    std::function<contracts::ProviderResult<bool>(BatchSlice, contracts::ProviderResult<std::vector<SubAnswer>>)>;

// `requests` requests, 20 to a batch (the callers count no batches), the batches one after the other, each answer
// handed to `take` in order. The mailbox still gets one batch at a time, but the next is on its way while `take`
// reads the answer before it, unless that answer names a step that asks to wait (throttled, signed out, the service
// failing): then it goes only once `take` went on. A sequence that ends early waits for the batch on its way and
// drops its answer. For reads, and for writes that may go a batch further than a failed one (moves into Deleted
// Items).
[[nodiscard]] contracts::ProviderResult<void> send_batches(const GraphProvider& provider, std::size_t requests,
                                                           const BatchRequestOf& request_of,
                                                           const BatchAnswerTaker& take,
                                                           const contracts::CancelToken& cancel,
                                                           BatchOptions options = {});

// Whether a batch's answer, as it came, names a step whose status passes (passes below).
[[nodiscard]] bool names_passing_failure(std::string_view text);

// The error of a sub-request's status.
[[nodiscard]] contracts::ProviderError sub_error(const SubAnswer& answer);

// Whether a sub-request's failure passes (a sign-in to renew, throttling, a busy or failing service): the whole call
// is tried again then, instead of the message failing for good.
[[nodiscard]] inline bool passes(int status) {
    return status == 401 || status == 429 || status >= 500;
}

}  // namespace quillpost::graph
