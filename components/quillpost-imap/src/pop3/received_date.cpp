/*
 * Finds an arrival date by walking header lines from the top, gathering each folded field into one
 * string and testing it once the next field begins. Relays add their Received field at the top, so
 * the first usable date is normally the latest hop.
 */
#include "pop3/received_date.hpp"

#include <string>

#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::imap {
namespace {

using contracts::text::iequals_ascii;
using contracts::text::trim_ascii_whitespace;

std::optional<mime::ZonedDateTime> received_date_of(std::string_view field) {
    if (field.size() < 9 || !iequals_ascii(field.substr(0, 9), "received:")) return std::nullopt;
    // The last semicolon counts, because an earlier one may stand inside a comment of the field.
    const auto semicolon = field.rfind(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    return mime::parse_rfc2822_date_time(trim_ascii_whitespace(field.substr(semicolon + 1)));
}

}  // namespace

std::optional<mime::ZonedDateTime> received_header_date(std::string_view header) {
    std::string field;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find('\n', start);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(start, end - start);
        if (end < header.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            field.push_back(' ');
            field.append(trim_ascii_whitespace(line));
            continue;
        }
        // A field is complete only when the next one starts. On the first line field is still
        // empty and gives no date.
        if (auto date = received_date_of(field)) return date;
        field.assign(line);
    }
    // The last field has no successor to trigger the test in the loop.
    return received_date_of(field);
}

}  // namespace quillpost::imap
