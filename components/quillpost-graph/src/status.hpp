#pragma once
// What a Graph answer's status means, apart from the exchange itself: the error of every status that is not a
// success, Graph's own Retry-After rule, and the text of a rejected request.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::graph {

// Graph's waiting time: delay seconds only (an optional "+", digits that fit 64 bits); any other value, an HTTP
// date included, or no header gives 60 seconds, and 0 gives 1.
[[nodiscard]] std::chrono::seconds graph_retry_after(std::optional<std::string_view> header) noexcept;
// As graph_retry_after, except that a delay of 0 stays 0 (the waiting time of a refused write).
[[nodiscard]] std::chrono::seconds graph_write_retry_after(std::optional<std::string_view> header) noexcept;
// Whether the header held a delay of its own (not the default taken for a missing or unreadable one).
[[nodiscard]] bool retry_after_is_delay(std::optional<std::string_view> header) noexcept;

// "Microsoft Graph rejected the request (HTTP <status>[, <code>])": the code only when the body is a JSON error
// object whose "code" is 1 to 128 ASCII letters, digits, "." or "_". `body` is what was read of it (at most 8192
// bytes; the caller passes nothing when a longer one arrived).
[[nodiscard]] contracts::UserText graph_rejected_text(int status, std::optional<std::string_view> body);

// The error of a status outside 200-299 other than 401 (which the request core retries once):
// 403 Auth PermissionDenied, 404 NotFound, 410 Conflict, 429 and 503 Throttled, other 5xx Network, anything else
// Protocol with the rejected-request text.
[[nodiscard]] contracts::ProviderError graph_status_error(int status, std::optional<std::string_view> retry_after,
                                                          std::optional<std::string_view> error_body);

// Most bytes of an error body read for its code.
inline constexpr std::size_t kMaxErrorBodyBytes = 8192;

}  // namespace quillpost::graph
