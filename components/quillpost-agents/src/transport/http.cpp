/*
 * Reads an HTTP request from a socket in two stages and writes the answer back, with failures
 * returned as values. A caller runs parse_agent_http_head first, may judge the result with
 * check_agent_request_headers, then passes the same BufferedReader to read_agent_http_body,
 * because that reader may already hold the first bytes of the body. Answers go through render_body
 * and then render_head, since the body settles both the status and the length that the head
 * states. close_after_answer belongs after the last write, as it shuts the sending side.
 */
#include "transport/http.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::agents::transport {

namespace {

namespace asio = boost::asio;
// Makes each awaited socket operation yield an (error, byte count) tuple instead of throwing,
// which is why the results below are unpacked and the error tested by hand.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kInvalidRequestLine = "Invalid HTTP request";
constexpr std::string_view kMissingRequest = "Missing HTTP request";
constexpr std::string_view kIncompleteHeaders = "Incomplete HTTP headers";
constexpr std::string_view kInvalidHeaders = "Invalid HTTP headers";
constexpr std::string_view kInvalidHeader = "Invalid HTTP header";
constexpr std::string_view kInvalidHeaderName = "Invalid HTTP header name";
// Shared by two rules: a control character in a value and a header name seen twice.
constexpr std::string_view kInvalidOrRepeated = "Invalid or repeated HTTP header";
constexpr std::string_view kTransferEncoding = "Transfer encoding is not supported";
constexpr std::string_view kInvalidContentLength = "Invalid content length";
constexpr std::string_view kTooLarge = "Agent request exceeds the size limit";
// The least room offered to a direct read in read_exact, so that the first such read, with little
// or nothing gathered yet, is not tiny.
constexpr std::size_t kDirectReadStep = 64 * 1024;

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

std::string_view cut_line_ends(std::string_view line) {
    while (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    return line;
}

// Each helper call gives a length to cut, and the loops repeat until it is 0. Text of nothing but
// white space ends up empty, so a header may have an empty value.
std::string_view trim_white_space(std::string_view text) {
    for (std::size_t n = contracts::text::leading_white_space_length(text); n != 0;
         n = contracts::text::leading_white_space_length(text)) {
        text.remove_prefix(n);
    }
    for (std::size_t n = contracts::text::trailing_white_space_length(text); n != 0;
         n = contracts::text::trailing_white_space_length(text)) {
        text.remove_suffix(n);
    }
    return text;
}

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A status not listed gets "Error": 404 would go out as "HTTP/1.1 404 Error". A new status needs
// its own case to be named properly.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 202:
            return "Accepted";
        case 413:
            return "Payload Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace

// Expects free space after the unread bytes. Both callers call it once they have consumed
// everything held; with 8192 unread bytes the read would have zero room and could make no
// progress.
Awaitable<std::expected<bool, std::string>> BufferedReader::fill() {
    if (begin_ != 0) {
        // Moves the unread bytes to the front so that the whole remainder of the buffer is free.
        // Copying forwards is sound although the ranges may overlap, because the target starts
        // before the source.
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        // Must come before begin_ is cleared: with begin_ 100 and end_ 150, the 50 unread bytes
        // end at 50.
        end_ -= begin_;
        begin_ = 0;
    }
    auto [error, read] = co_await socket_.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
                                                          kNoThrow);
    // End of input is kept apart from an error because the callers differ: read_line hands over
    // what it has, read_exact fails.
    if (error == asio::error::eof) co_return false;
    if (error) co_return std::unexpected(error.message());
    end_ += read;
    co_return true;
}

// Gathers the line in its own string, since fill reuses the buffer between rounds and a line may
// span several reads.
Awaitable<std::expected<std::optional<std::string>, std::string>> BufferedReader::read_line(std::size_t limit) {
    std::string line;
    for (;;) {
        // Taken anew each round: fill moves and overwrites the bytes that an older view would
        // point at.
        const std::string_view pending(buffer_.data() + begin_, end_ - begin_);
        const auto feed = pending.find('\n');
        const std::size_t piece = feed == std::string_view::npos ? pending.size() : feed + 1;
        // Checked before the piece is taken, so the line never grows past the limit. A line of
        // exactly `limit` bytes passes.
        if (line.size() + piece > limit) co_return failure(texts::kMessageTooLarge);
        line.append(pending.substr(0, piece));
        begin_ += piece;
        if (feed != std::string_view::npos) co_return std::optional<std::string>(std::move(line));
        auto more = co_await fill();
        if (!more) co_return std::unexpected(std::move(more.error()));
        if (!*more) {
            if (line.empty()) co_return std::optional<std::string>();
            co_return std::optional<std::string>(std::move(line));
        }
    }
}

Awaitable<std::expected<std::string, std::string>> BufferedReader::read_exact(std::size_t count) {
    std::string out;
    // The reservation is capped at 8 MiB, so a larger count does not claim its full size in
    // advance.
    out.reserve(std::min<std::size_t>(count, kRequestBodyLimit));
    while (out.size() < count) {
        // Bytes already buffered come first, as they precede whatever the socket still holds.
        // Taking at most what is missing leaves the following bytes for the next read.
        if (begin_ != end_) {
            const std::size_t take = std::min(count - out.size(), end_ - begin_);
            out.append(buffer_.data() + begin_, take);
            begin_ += take;
            continue;
        }
        const std::size_t have = out.size();
        // A rest below 8192 bytes goes through the buffer, which may also pick up bytes beyond
        // `count` and keep them. A larger rest is read directly, with room never above what is
        // missing. For 200000 bytes and full reads, the rooms are 65536, 65536 and 68928.
        if (count - have < buffer_.size()) {
            auto more = co_await fill();
            if (!more) co_return std::unexpected(std::move(more.error()));
            if (!*more) co_return failure(texts::kShortBody);
            continue;
        }
        // A large rest (an answer of tens of kilobytes) is read straight into the string, as much as the socket
        // holds at each read, rather than through the buffer 8 KiB at a time. Each read is given room for at most
        // what has arrived so far or 64 KiB, whatever length the peer announced.
        out.resize(have + std::min(count - have, std::max(have, kDirectReadStep)));
        auto [error, read] =
            co_await socket_.async_read_some(asio::buffer(out.data() + have, out.size() - have), kNoThrow);
        // Cuts off the room the read left unfilled. Without this the loop would count those zero
        // bytes as received content.
        out.resize(have + read);
        if (error == asio::error::eof) co_return failure(texts::kShortBody);
        if (error) co_return std::unexpected(error.message());
    }
    co_return out;
}

Awaitable<std::expected<AgentHttpRequest, std::string>> parse_agent_http_head(BufferedReader& reader) {
    std::size_t used = 0;
    auto first = co_await reader.read_line(kHeadLimit);
    if (!first) co_return std::unexpected(std::move(first.error()));
    if (!*first) co_return failure(kMissingRequest);
    const std::string& request_line = **first;
    used += request_line.size();
    // A last line cut short by the end of input is returned by read_line without its line end, and
    // is refused here.
    if (!contracts::text::is_valid_utf8(request_line) || !request_line.ends_with("\r\n")) {
        co_return failure(kInvalidRequestLine);
    }
    AgentHttpRequest request;
    {
        const std::string_view text = cut_line_ends(request_line);
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        // Splits at every single space, so two spaces in a row yield an empty extra part and the
        // count of three fails.
        for (;;) {
            const auto space = text.find(' ', start);
            parts.push_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        if (parts.size() != 3 || parts[2] != "HTTP/1.1") co_return failure(kInvalidRequestLine);
        request.method = std::string(parts[0]);
        request.target = std::string(parts[1]);
    }

    for (;;) {
        // All lines share one budget: after a request line of 100 bytes, 8092 remain. The
        // subtraction cannot wrap, because read_line refuses a line longer than what is left.
        auto next = co_await reader.read_line(kHeadLimit - used);
        if (!next) co_return std::unexpected(std::move(next.error()));
        if (!*next) co_return failure(kIncompleteHeaders);
        const std::string& line = **next;
        used += line.size();
        // The blank line ends the head and must be tested first, as it would otherwise fail for
        // lack of a colon.
        if (line == "\r\n") break;
        if (!contracts::text::is_valid_utf8(line) || line.size() < 2 || !line.ends_with("\r\n")) {
            co_return failure(kInvalidHeaders);
        }
        const std::string_view text = cut_line_ends(line);
        // The first colon divides the line, so "Host: a:80" gives the value "a:80". A space before
        // the colon falls into the name and is refused there.
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) co_return failure(kInvalidHeader);
        const std::string_view name = text.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_character)) {
            co_return failure(kInvalidHeaderName);
        }
        const std::string_view value = trim_white_space(text.substr(colon + 1));
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            // Bytes from 0x80 up pass, so UTF-8 text is allowed in values, while a tab between two
            // words is refused.
            if (byte < 0x20U || byte == 0x7FU) co_return failure(kInvalidOrRepeated);
        }
        // Lower-casing before the insert makes "Host" and "HOST" the same name, and lets later
        // lookups use lower-case literals.
        auto [at, inserted] = request.headers.emplace(contracts::text::to_ascii_lower(name), std::string(value));
        if (!inserted) co_return failure(kInvalidOrRepeated);
    }

    if (request.headers.contains("transfer-encoding")) co_return failure(kTransferEncoding);
    if (const auto length = request.headers.find("content-length"); length != request.headers.end()) {
        const std::string& digits = length->second;
        std::uint64_t count = 0;
        bool valid = !digits.empty();
        for (const char c : digits) {
            // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
            // digit 5 gives exactly UINT64_MAX and passes, while 6 is refused. Such a number fails
            // as invalid, not as too large.
            if (c < '0' || c > '9' || count > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
                valid = false;
                break;
            }
            count = count * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!valid) co_return failure(kInvalidContentLength);
        // 8388608 is accepted and 8388609 refused. This bound also keeps the later conversion to
        // size_t lossless.
        if (count > kRequestBodyLimit) co_return failure(kTooLarge);
        request.content_length = count;
    }
    co_return request;
}

Awaitable<std::expected<void, std::string>> read_agent_http_body(BufferedReader& reader, AgentHttpRequest& request) {
    if (request.content_length == 0) co_return std::expected<void, std::string>();
    auto body = co_await reader.read_exact(static_cast<std::size_t>(request.content_length));
    if (!body) co_return std::unexpected(std::move(body.error()));
    request.body = std::move(*body);
    co_return std::expected<void, std::string>();
}

// The host comparison is exact, including case and port; only the white space around the value was
// trimmed during parsing.
bool check_agent_request_headers(const AgentHttpRequest& request, std::string_view bound_host) {
    const auto host = request.headers.find("host");
    return host != request.headers.end() && host->second == bound_host && !request.headers.contains("origin") &&
           !request.headers.contains("proxy-authorization");
}

namespace {

// Owns nothing: `text` points into the response, the caller's scratch string or a literal, so the
// first two must outlive it.
struct RenderedBody {
    std::string_view text;
    std::uint16_t status = 200;
};

// The body as it goes on the wire and the status it goes with: the text already written, else `scratch` filled from
// the value; above 16 MiB, the fixed 413 answer.
RenderedBody render_body(const AgentHttpResponse& response, std::string& scratch) {
    std::string_view body;
    if (response.written) {
        body = *response.written;
    } else if (!response.without_body) {
        scratch.reserve(128);
        contracts::json::write_json_to(scratch, response.body);
        body = scratch;
    }
    // Replaces the status along with the body, which is why render_head takes the status from here
    // and not from the response. A body of exactly 16 MiB still passes.
    if (body.size() > kResponseBodyLimit) return {R"({"error":"Agent response exceeds the size limit"})", 413};
    return {body, response.status};
}

// Content-Length is written even for an empty body, as 0, so the peer knows where the answer ends
// on a kept connection.
std::string render_head(const AgentHttpResponse& response, const RenderedBody& body) {
    std::string head =
        "HTTP/1.1 " + std::to_string(body.status) + " " + std::string(reason_phrase(body.status)) + "\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + std::to_string(body.text.size()) + "\r\n";
    head += response.keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "Cache-Control: no-store\r\n\r\n";
    return head;
}

}  // namespace

std::pair<std::string, std::string> render_agent_http_response(const AgentHttpResponse& response) {
    std::string scratch;
    const RenderedBody body = render_body(response, scratch);
    // The body is copied because `scratch`, which it may point into, ends with this call.
    return {render_head(response, body), std::string(body.text)};
}

namespace {

Awaitable<void> drain(tcp::socket& socket) {
    std::array<char, 8192> dropped{};
    std::uint64_t total = 0;
    // The total is tested before each read, so the last one may pass the limit by up to 8191
    // bytes. End of input arrives as an error and also stops the loop.
    while (total < kDrainLimit) {
        auto [error, read] = co_await socket.async_read_some(asio::buffer(dropped), kNoThrow);
        if (error) co_return;
        total += read;
    }
}

}  // namespace

Awaitable<void> close_after_answer(tcp::socket& socket, contracts::runtime::Timers& timers) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // When the sending side could not be shut, draining is skipped and the socket is closed at
    // once.
    if (!ignored) {
        auto draining = drain(socket);
        auto timeout = timers.limit_for(kDrainTime);
        co_await contracts::runtime::first_of(std::move(draining), std::move(timeout));
    }
    socket.close(ignored);
}

// Only a view is held, so the caller must keep the text alive until the await completes.
// async_write repeats partial writes until all is sent or an error occurs.
Awaitable<std::expected<void, std::error_code>> write_all(tcp::socket& socket, std::string_view text) {
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(text.data(), text.size()), kNoThrow);
    if (error) co_return std::unexpected(std::error_code(error));
    co_return std::expected<void, std::error_code>();
}

Awaitable<std::expected<void, std::error_code>> write_agent_http_response(tcp::socket& socket,
                                                                          const AgentHttpResponse& response) {
    // A body already written goes out from where it lies, never copied.
    std::string scratch;
    // `scratch` and `head` are locals of the coroutine and so survive its suspension while the
    // write still reads from them; the response must likewise stay alive until then.
    const RenderedBody body = render_body(response, scratch);
    const std::string head = render_head(response, body);
    // Head and body leave in one gathered write: two small writes would wait on the peer's delayed acknowledgement.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body.text.data(), body.text.size())};
    auto [error, written] = co_await asio::async_write(socket, parts, kNoThrow);
    if (error) co_return std::unexpected(std::error_code(error));
    co_return std::expected<void, std::error_code>();
}

}  // namespace quillpost::agents::transport
