#pragma once
// The small subset of HTTP/1.1 that the loopback endpoint and the stdio bridge speak to each other: a buffered
// line reader with byte limits, the endpoint's strict request-head parser and header check, and the response
// writer. Internal: brings in Boost.Asio.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

#include "quillpost/contracts/runtime/timers.hpp"

namespace quillpost::agents::transport {

using contracts::runtime::Awaitable;
using tcp = boost::asio::ip::tcp;

inline constexpr std::size_t kHeadLimit = 8192;
inline constexpr std::uint64_t kRequestBodyLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kResponseBodyLimit = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds kRequestReadTime{5};
// A request's head must be complete this soon after its read began; its body may take the rest of the 5 seconds.
inline constexpr std::chrono::seconds kRequestHeadTime{2};
inline constexpr std::chrono::seconds kConnectionTime{60};
// Connections that presented a valid grant token, served at once.
inline constexpr std::size_t kConnectionPermits = 16;
// How long a connection ended to make room for a newer one may take to accept its busy answer.
inline constexpr std::chrono::milliseconds kEndedAnswerTime{100};
// The pause before an accept that found no free descriptor is tried again, when no unproven connection is left to
// end.
inline constexpr std::chrono::milliseconds kDescriptorWait{50};
// What a closing connection still reads and drops of a request it refused, so that its answer is not lost to a
// reset: at most this much, for at most that long.
inline constexpr std::uint64_t kDrainLimit = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds kDrainTime{2};

// Reads a socket through one 8 KiB buffer. Bytes past what a caller consumed stay for the next read.
class BufferedReader {
  public:
    explicit BufferedReader(tcp::socket& socket) noexcept : socket_(socket) {}

    // The next line with its line feed, the last partial line at the end of input, none at the end; fails with
    // "Agent message exceeds the size limit" when the line, line feed included, would pass `limit`, or with the
    // socket's error text.
    Awaitable<std::expected<std::optional<std::string>, std::string>> read_line(std::size_t limit);
    // Exactly `count` bytes; an early end of input fails.
    Awaitable<std::expected<std::string, std::string>> read_exact(std::size_t count);

  private:
    // False at the end of input.
    Awaitable<std::expected<bool, std::string>> fill();

    tcp::socket& socket_;
    std::array<char, 8192> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

struct AgentHttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string, std::less<>> headers;  // names lower-cased, values trimmed
    std::uint64_t content_length = 0;  // as the head announced it; 0 without the header
    std::string body;                  // empty until read_agent_http_body read it
};

// One request's head, strictly: CRLF line ends, a single-space request line of HTTP/1.1, header names of letters,
// digits and "-", no control character in a value, no repeated name, a head of at most 8192 bytes, no transfer
// encoding, a content length of at most 8 MiB. The failure is the broken rule's text. The body is left unread: a
// caller that has proven nothing is refused on its head alone, so that no one makes the endpoint hold a body before
// its token is checked.
Awaitable<std::expected<AgentHttpRequest, std::string>> parse_agent_http_head(BufferedReader& reader);
// The body of a head parse_agent_http_head read: exactly its content length in bytes, into `request.body`; an end
// of input before that fails.
Awaitable<std::expected<void, std::string>> read_agent_http_body(BufferedReader& reader, AgentHttpRequest& request);

// True when Host is exactly the bound address and neither Origin nor Proxy-Authorization is present.
[[nodiscard]] bool check_agent_request_headers(const AgentHttpRequest& request, std::string_view bound_host);

struct AgentHttpResponse {
    std::uint16_t status = 200;
    contracts::JsonValue body;
    bool keep_alive = false;
    bool without_body = false;  // an answer of no content (202 to a message that needs none)
    std::optional<std::string> written;  // the body already written as compact JSON, sent in place of `body`
};

// The head and the body as they go on the wire; a body above 16 MiB becomes the 413 answer.
[[nodiscard]] std::pair<std::string, std::string> render_agent_http_response(const AgentHttpResponse& response);

// Writes the head, then the body.
Awaitable<std::expected<void, std::error_code>> write_agent_http_response(tcp::socket& socket,
                                                                          const AgentHttpResponse& response);

// Ends a connection after its last answer: no more is sent, what the peer still sends is read and dropped within
// kDrainLimit and kDrainTime (a close with unread bytes would reset the connection and could lose the answer), and
// the socket is closed.
Awaitable<void> close_after_answer(tcp::socket& socket, contracts::runtime::Timers& timers);

// Writes all of the text.
Awaitable<std::expected<void, std::error_code>> write_all(tcp::socket& socket, std::string_view text);

}  // namespace quillpost::agents::transport
