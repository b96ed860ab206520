#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/date_time.hpp"

namespace quillpost::mime {

namespace {

// The header block's fields, unfolded, one at a time in their order; stops at the blank line that ends the block.
class HeaderFields {
  public:
    explicit HeaderFields(std::string_view raw) : rest_(raw) {}

    // The next field as name and value; none at the end of the block.
    std::optional<std::pair<std::string, std::string>> next() {
        while (!rest_.empty()) {
            std::string_view line = take_line();
            if (line.empty()) {
                rest_ = {};
                return std::nullopt;
            }
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') continue;
            std::string value(line.substr(colon + 1));
            while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t')) {
                value += ' ';
                value += take_line();
            }
            return std::pair{std::string(line.substr(0, colon)), std::move(value)};
        }
        return std::nullopt;
    }

  private:
    std::string_view take_line() {
        const auto end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    std::string_view rest_;
};

}  // namespace

std::optional<contracts::DateTime> message_arrival_time(std::string_view raw) {
    // Only the header block is read, and only so far: a message file with a huge header block is not a date source.
    constexpr std::size_t kHeaderLimit = 256 * 1024;
    HeaderFields fields(raw.substr(0, kHeaderLimit));
    std::optional<contracts::DateTime> date;
    while (auto field = fields.next()) {
        const auto& [name, value] = *field;
        if (contracts::text::iequals_ascii(name, "Received")) {
            // The topmost Received field is the last hop: the date after its last semicolon is when it arrived.
            const auto semicolon = value.rfind(';');
            if (semicolon == std::string::npos) continue;
            if (auto arrived = parse_rfc2822_date_time(std::string_view(value).substr(semicolon + 1))) {
                return arrived->utc;
            }
        } else if (!date && contracts::text::iequals_ascii(name, "Date")) {
            if (auto written = parse_rfc2822_date_time(value)) date = written->utc;
        }
    }
    return date;
}

}  // namespace quillpost::mime
