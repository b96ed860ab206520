#pragma once
// HTTP to the local inference server on 127.0.0.1, as the runtime, the exchange and the speed test need it. The
// application's implementation runs the shared HTTP client on the blocking pool (http_local.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::ai {

struct LocalRequest {
    std::string method = "GET";
    std::uint16_t port = 0;
    std::string path;
    // Sent as "Authorization: Bearer <key>"; never logged.
    std::optional<std::string> bearer;
    // Sent with "Content-Type: application/json" when not empty.
    std::string json_body;
    // The whole request, from connecting to the last byte of the answer.
    std::chrono::milliseconds timeout{120'000};
    // A larger answer body is not read further.
    std::size_t body_limit = 1U << 20;
};

struct LocalAnswer {
    int status = 0;
    std::string body;
    // False when the body broke off or timed out after the head arrived.
    bool body_complete = true;
    // The body went past the request's limit; `body` then holds only what fit.
    bool too_large = false;
};

// No answer head arrived: refused connection, transport failure or time-out.
struct LocalNoAnswer {};

class LocalHttp {
  public:
    virtual ~LocalHttp() = default;
    virtual contracts::runtime::Awaitable<std::expected<LocalAnswer, LocalNoAnswer>> send(LocalRequest request) = 0;
};

}  // namespace quillpost::ai
