/*
 * Trims, splits and compares short texts by Unicode characters rather than bytes. The helpers at
 * the top return views into their argument or walk it one character at a time; the public
 * functions build on them and return owned strings or a score. Malformed UTF-8 does not stop a
 * walk, because a bad byte counts as a character of length one.
 */
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "writing/writing.hpp"

namespace quillpost::core {

namespace {

namespace text = contracts::text;

// Each round takes off the byte length of the white space at the end, and a length of 0 stops the
// loop. The result points into the argument's bytes, so those must outlive it.
std::string_view trim_end(std::string_view value) {
    while (std::size_t n = text::trailing_white_space_length(value)) value.remove_suffix(n);
    return value;
}

std::string_view trim(std::string_view value) {
    while (std::size_t n = text::leading_white_space_length(value)) value.remove_prefix(n);
    return trim_end(value);
}

// A malformed byte counts as one character that is neither white space nor a letter.
struct Character {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};

Character character_at(std::string_view value, std::size_t pos) {
    std::size_t next = pos;
    // The decoder moves next past the character: for "é" at position 3 it becomes 5, giving a
    // length of 2. On failure the default length of 1 is returned, which keeps the callers' loops
    // moving.
    if (auto cp = text::decode_utf8(value, next)) return {*cp, next - pos};
    return {};
}

// Digits, full stops and the curly apostrophe are not word characters, so "R2" or "Ann." is not
// taken for a closing name.
bool is_word_character(const Character& c) {
    if (!c.code_point) return false;
    const char32_t cp = *c.code_point;
    return cp == U'-' || cp == U'\'' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

std::size_t count_words(std::string_view value) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < value.size();) {
        const Character c = character_at(value, pos);
        const bool blank = c.code_point && text::is_white_space(*c.code_point);
        // Counts a word where a non-blank follows a blank or the start: "Ann  Lee" gives 2,
        // however many spaces lie between.
        if (!blank && !in_word) ++words;
        in_word = !blank;
        pos += c.length;
    }
    return words;
}

// True for an empty text as well; strip_closing_word has already made sure there is exactly one
// word.
bool all_word_characters(std::string_view value) {
    for (std::size_t pos = 0; pos < value.size();) {
        const Character c = character_at(value, pos);
        if (!is_word_character(c)) return false;
        pos += c.length;
    }
    return true;
}

// Whether some line of the text, trimmed, is not empty.
bool has_non_blank_line(std::string_view head) {
    std::size_t start = 0;
    // The comparison includes the end so that a last line without a line feed is examined too;
    // start then becomes size + 1 and the loop ends.
    while (start <= head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim(line).empty()) return true;
        start = end + 1;
    }
    return false;
}

// The Unicode default full lower-case mapping, Final_Sigma included.
std::string lower(std::string_view value) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<std::int32_t>(value.size())));
    // The root locale keeps the result the same for each user; under Turkish rules "I" would
    // become a dotless "ı" and matches would differ.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string_view domain_label(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos) return {};
    std::string_view domain = address.substr(at + 1);
    domain = domain.substr(0, domain.find('@'));
    return domain.substr(0, domain.find('.'));
}

}  // namespace

// "See you.\n\nAnn\n" becomes "See you.", while "See you.\n\nBest, Ann" keeps its ending because
// that has two words.
std::string strip_closing_word(std::string_view value) {
    const std::string_view whole = trim_end(value);
    const std::size_t pair = whole.rfind("\n\n");
    if (pair == std::string_view::npos) return std::string(whole);
    const std::string_view tail = trim(whole.substr(pair + 2));
    if (count_words(tail) != 1 || !all_word_characters(tail)) return std::string(whole);
    const std::string_view head = whole.substr(0, pair);
    // Without this, a text that is only blank lines and one word would lose its sole content.
    if (!has_non_blank_line(head)) return std::string(whole);
    return std::string(trim_end(head));
}

std::vector<std::string> split_note_points(std::string_view notes) {
    const std::string whole = strip_closing_word(notes);
    std::vector<std::string> points;
    std::size_t start = 0;
    while (start <= whole.size()) {
        // A missing line feed is reported as the largest possible value, so the minimum makes the
        // last line end at the end of the text.
        const std::size_t end = std::min(whole.find('\n', start), whole.size());
        std::string_view line = std::string_view(whole).substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == '>') continue;
        // At most one bullet is removed, and the number check follows it, so "- 12. Call Ann" ends
        // as "Call Ann".
        for (std::string_view bullet : {"- ", "* ", "\u2022 "}) {
            if (line.starts_with(bullet)) {
                line.remove_prefix(bullet.size());
                break;
            }
        }
        // For "12. Call" the mark is at 2, a space follows and only digits precede it, so the
        // number goes. "3.5 km" stays whole because a 5 follows the mark, and "e.g. this" because
        // letters precede it.
        const std::size_t mark = line.find_first_of(".)");
        if (mark != std::string_view::npos && mark > 0 && mark + 1 < line.size() && line[mark + 1] == ' ' &&
            line.substr(0, mark).find_first_not_of("0123456789") == std::string_view::npos) {
            line.remove_prefix(mark + 1);
        }
        line = trim(line);
        if (!line.empty()) points.emplace_back(line);
    }
    return points;
}

std::string lower_case(std::string_view value) {
    return lower(value);
}

std::uint8_t score_recipient_match(std::string_view query, std::string_view name, std::string_view detail,
                                   std::string_view address) {
    const std::string q = lower(trim(query));
    const std::string n = lower(trim(name));
    const std::string d = lower(trim(detail));
    const std::string a = lower(trim(address));
    const std::string_view label = domain_label(a);
    if (q == n || q == d || q == a || q == label) return kRecipientExactMatch;
    if (n.starts_with(q) || d.starts_with(q)) return kRecipientPrefixMatch;
    // An address takes part here but not in the prefix test, so a query that only begins the
    // address scores 55.
    if (n.find(q) != std::string::npos || d.find(q) != std::string::npos || a.find(q) != std::string::npos)
        return kRecipientPartialMatch;
    return 0;
}

}  // namespace quillpost::core
