#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the browser's redirect at the end of an interactive
// sign-in. It speaks only the little of HTTP/1.1 a redirect needs and is strict about it: one request per
// connection, a bounded number of connections at a time (the oldest idle one gives way to a newcomer), loopback peers
// only, a bounded head read under a deadline, the exact Host the redirect named, and fixed answers. What the query must hold (state, code) is the caller's rule.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::sign_in {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The query's name and value pairs, form-decoded ("+" is a space, then percent escapes); none when a name occurs
// twice.
[[nodiscard]] std::optional<QueryPairs> read_callback_query(std::string_view query);
// The value of the pair of that name, if any.
[[nodiscard]] const std::string* query_value(const QueryPairs& pairs, std::string_view name);

enum class CallbackVerdict { Code, Denied, Invalid };
struct CallbackOutcome {
    CallbackVerdict verdict = CallbackVerdict::Invalid;
    std::string code;  // with Code only
};

struct CallbackRules {
    // The exact value the Host header must have ("localhost:<port>" or "127.0.0.1:<port>").
    std::string host;
    // The redirect URI the browser was sent to: the target must resolve to its origin and path.
    std::string redirect_uri;
    // The verdict on the query (state and code); called only for a request that passed everything else.
    std::function<CallbackOutcome(const QueryPairs&)> judge_query;
    // The body of the 200 answer to a Code or Denied, in the user's language.
    std::string accepted_body;
    // Whether bytes after the head's blank line (a body, a pipelined request) are passed over; when not, they make
    // the request invalid, and so does a request longer than the head limit.
    bool bytes_after_head_allowed = true;
    // The body of the 400 answer, in the user's language.
    std::string invalid_body = std::string(sign_in_texts::kInvalidCallbackBody);
};

struct CallbackLimits {
    std::size_t max_request_bytes = 8192;
    std::size_t read_chunk = 1024;
    std::chrono::milliseconds read_deadline{2000};
    std::chrono::milliseconds write_deadline{1000};
};

// The verdict on the bytes of one request (its head up to the first CR LF CR LF; the rest is ignored).
[[nodiscard]] CallbackOutcome judge_callback_request(std::string_view request, const CallbackRules& rules);

// The fixed answer: 200 with `accepted_body`, or 400 with `invalid_body`.
[[nodiscard]] std::string callback_answer(bool accepted, std::string_view accepted_body,
                                          std::string_view invalid_body = sign_in_texts::kInvalidCallbackBody);

// A digest comparison of a received state with the attempt's, so the comparison does not tell how much matched.
[[nodiscard]] bool same_state(std::string_view received, std::string_view expected);

class LoopbackListener {
  public:
    // Bound to 127.0.0.1 on a port the system chooses; none when it cannot be bound.
    [[nodiscard]] static std::unique_ptr<LoopbackListener> open(const contracts::runtime::Executor& executor);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;

    // Serves connections side by side, each within its own read and write deadlines, until one carries a Code or a
    // Denied; an Invalid request is answered 400 and the wait goes on. Of connections whose heads are still coming, at
    // most 64 are kept: a newcomer closes the oldest of them. None when accepting fails (but for want of descriptors,
    // when the oldest is closed and the accept tried again). However the
    // wait ends (the caller's deadline included), the connections still open are closed; the listener itself
    // closes when it is destroyed.
    [[nodiscard]] contracts::runtime::Awaitable<std::optional<CallbackOutcome>> wait_for_callback(
        CallbackRules rules, contracts::runtime::Timers& timers, CallbackLimits limits = {});

  private:
    struct State;
    explicit LoopbackListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillpost::core::sign_in
