/*
 * Decides whether a candidate message equals an expected one, or is that message with one Received
 * header of a fixed shape put in front. The unchanged message must be the candidate's tail, so
 * what remains before it is the prefix to judge. That prefix is tested for size, then for line
 * form, then word by word, and its closing date goes through parse_rfc2822_date_time.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmime_support.hpp"
#include "header_fields.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/mime/date_time.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::mime {

namespace {

using detail::split_words;

constexpr std::string_view kImportHost = "gmailapi.google.com";
constexpr std::size_t kMinPrefix = 10;
// Bounds the whole prefix, including its final CRLF.
constexpr std::size_t kMaxPrefix = 2048;
// Bounds one line without its CRLF.
constexpr std::size_t kMaxLine = 998;

std::string_view as_text(RawBytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_digits(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts exactly one header field: each line after the first must open with a space or tab, so
// "Received: a\r\n b" passes and "Received: a\r\nTo: b" does not. An empty line fails, which keeps
// the prefix from ending the header block early. A lone CR or LF fails the byte range, since lines
// are split at the full pair.
bool is_folded_header(std::string_view header) {
    std::size_t start = 0;
    bool first = true;
    while (start <= header.size()) {
        std::size_t end = header.find("\r\n", start);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(start, end - start);
        if (line.empty() || line.size() > kMaxLine) return false;
        for (char c : line) {
            auto byte = static_cast<unsigned char>(c);
            if (byte != '\t' && (byte < 32 || byte > 126)) return false;
        }
        if (!first && line.front() != ' ' && line.front() != '\t') return false;
        first = false;
        if (end == header.size()) break;
        start = end + 2;
    }
    return true;
}

}  // namespace

bool is_gmail_api_received_header(RawBytes expected_bytes, RawBytes candidate_bytes) {
    std::string_view expected = as_text(expected_bytes);
    std::string_view candidate = as_text(candidate_bytes);
    // Every string ends with the empty one, so without this test any lone Received header would
    // match an empty message.
    if (expected.empty()) return false;
    if (candidate == expected) return true;
    if (candidate.size() < expected.size() || !candidate.ends_with(expected)) return false;
    std::string_view prefix = candidate.substr(0, candidate.size() - expected.size());
    if (prefix.size() < kMinPrefix || prefix.size() > kMaxPrefix) return false;
    if (!prefix.starts_with("Received: ") || !prefix.ends_with("\r\n")) return false;
    std::string_view header = prefix.substr(0, prefix.size() - 2);
    if (!detail::is_valid_utf8(header) || !is_folded_header(header)) return false;
    std::vector<std::string_view> words = split_words(prefix);
    // Three leading words, six fixed ones and at least one for the date; the indexes below rely on
    // this count.
    if (words.size() < 10) return false;
    static constexpr std::array<std::string_view, 6> kFixed{"named", "unknown", "by", kImportHost, "with", "HTTPREST;"};
    if (words[0] != "Received:" || words[1] != "from" || !is_digits(words[2], 1, 20)) return false;
    for (std::size_t i = 0; i < kFixed.size(); ++i) {
        if (words[3 + i] != kFixed[i]) return false;
    }
    std::string date;
    // Joining the words with single spaces removes any folding inside the date.
    for (std::size_t i = 9; i < words.size(); ++i) {
        if (!date.empty()) date.push_back(' ');
        date.append(words[i]);
    }
    return parse_rfc2822_date_time(date).has_value();
}

}  // namespace quillpost::mime
