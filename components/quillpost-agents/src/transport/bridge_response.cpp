/*
 * Reads one HTTP/1.1 answer and returns its body as JSON text, checking the status line, the head,
 * the length and the body in that order and stopping at the first failure. The status line and the
 * headers draw on one shared byte budget. After a success the reader stands just behind the body,
 * so a further answer can be read from the same connection.
 */
#include "transport/bridge_response.hpp"

#include <vector>

#include "quillpost/agents/bridge_client.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::agents::transport {

namespace {

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Removes only a full CRLF. A line holding just a line feed therefore does not end the head; it
// has no colon and is refused as a header.
std::string_view without_line_end(std::string_view line) {
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    return line;
}

}  // namespace

Awaitable<std::expected<std::string, std::string>> read_bridge_response(BufferedReader& reader) {
    std::size_t used = 0;
    auto status = co_await reader.read_line(kHeadLimit);
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (!*status) co_return failure(texts::kClosedConnection);
    used += (*status)->size();
    if (!contracts::text::is_valid_utf8(**status)) co_return failure(texts::kInvalidResponse);
    {
        const std::string_view line = without_line_end(**status);
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        for (;;) {
            const auto space = line.find(' ', start);
            // Empty parts are kept, so two spaces after the version make the code empty and the
            // line is refused. "HTTP/1.1 200 OK" gives three parts; "HTTP/1.1 200" gives two and
            // is refused as well.
            parts.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        // Tested before the general refusal, which would otherwise report a busy server as a
        // denial.
        if (parts.size() >= 3 && parts[0] == "HTTP/1.1" && parts[1] == "503") co_return failure(texts::kHttpBusy);
        if (parts.size() < 3 || parts[0] != "HTTP/1.1" || parts[1] != "200") co_return failure(texts::kDenied);
    }
    std::optional<std::uint64_t> length;
    for (;;) {
        // Each line may use only what the earlier ones left, which bounds the whole head and not
        // just a single line.
        auto next = co_await reader.read_line(kHeadLimit - used);
        if (!next) co_return std::unexpected(std::move(next.error()));
        if (!*next) co_return failure(texts::kIncompleteResponse);
        const std::string& line = **next;
        used += line.size();
        if (line == "\r\n") break;
        if (!contracts::text::is_valid_utf8(line)) co_return failure(texts::kInvalidResponse);
        const std::string_view text = without_line_end(line);
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) co_return failure(texts::kInvalidResponse);
        const std::string_view name = text.substr(0, colon);
        if (contracts::text::iequals_ascii(name, "content-length")) {
            // A second length is refused even if it repeats the first.
            if (length) co_return failure(texts::kRepeatedLength);
            const std::string_view value = contracts::text::trim_ascii_whitespace(text.substr(colon + 1));
            std::uint64_t count = 0;
            bool valid = !value.empty();
            for (const char c : value) {
                const auto digit = static_cast<std::uint64_t>(c - '0');
                // Tests for overflow before multiplying. With 1844674407370955161 read so far, a
                // final 5 gives exactly UINT64_MAX and passes, while for a 6 the bound is one
                // lower and the length is refused. A character that is no digit stops at the first
                // two tests, so its wrapped digit value is not used.
                if (c < '0' || c > '9' || count > (UINT64_MAX - digit) / 10) {
                    valid = false;
                    break;
                }
                count = count * 10 + digit;
            }
            if (!valid) co_return failure(texts::kInvalidLength);
            length = count;
        } else if (contracts::text::iequals_ascii(name, "transfer-encoding")) {
            // Content-Length is the only way this reader finds the end of a body.
            co_return failure(texts::kUnsupportedEncoding);
        }
    }
    // Checked before the body is read, so an oversized length never leads to a read. A length of 0
    // passes here, but an empty body then fails as JSON.
    if (!length || *length > kBridgeResponseLimit) co_return failure(texts::kInvalidResponseSize);
    auto body = co_await reader.read_exact(static_cast<std::size_t>(*length));
    if (!body) co_return std::unexpected(std::move(body.error()));
    // The endpoint writes its answers in the very form the agent is given them: such a body goes on as it came,
    // without being read into a value and written again; any other is.
    if (contracts::json::is_written_json(*body)) co_return std::move(*body);
    auto value = contracts::json::parse_json_value(*body);
    if (!value) co_return failure(texts::kInvalidJsonResponse);
    co_return contracts::json::write_json(*value);
}

}  // namespace quillpost::agents::transport
