/*
 * Parses semantic versions strictly and orders them to decide whether an offered release is newer.
 * Parsing strips the text from the right, build metadata first and pre-release next, until three
 * plain numbers remain. The comparison relies on rules enforced during parsing, above all the
 * absence of leading zeros in numeric identifiers. The functions hold no state, and text that
 * fails to parse never counts as newer.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace quillpost::desktop::updater {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A lone "0" passes but "01" does not. A number beyond 64 bits, such as 18446744073709551616,
// makes from_chars report an error and is refused rather than wrapped.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Keeps empty parts, which lets callers reject them: "1..2" gives "1", "" and "2", and empty text
// gives one empty part. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Numeric identifiers are compared as text, so they may exceed 64 bits: "9" sorts below "10" by
// length, "12" below "15" by characters. Other identifiers compare in ASCII order, with upper case
// before lower case.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros (checked at parse) the longer number is the larger.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The plus sign has to be handled first because build metadata may contain hyphens: in
    // "1.0.0+a-b" the hyphen starts no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        for (const auto part : split(build, '.')) {
            if (!is_identifier(part)) return std::nullopt;
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-rc-1" has
    // the single identifier "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto part : split(text.substr(dash + 1), '.')) {
            // Leading zeros are refused only for all-digit identifiers: "01" fails, "0" and "0a"
            // pass. Build metadata has no such rule.
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0'))
                return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto numbers = split(text, '.');
    if (numbers.size() != 3) return std::nullopt;
    const auto major = numeric_part(numbers[0]);
    const auto minor = numeric_part(numbers[1]);
    const auto patch = numeric_part(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) return std::strong_ordering::equal;
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // The first differing identifier decides, so rc.2 is below rc.10. If the shared ones are
    // equal, the count decides: alpha is below alpha.1.
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer_release(std::string_view running, std::string_view release) {
    const auto current = parse_semantic_version(running);
    const auto offered = parse_semantic_version(release);
    // The offered version goes first, so "greater" means newer. Versions that differ only in build
    // metadata compare equal and are no update.
    return current && offered && compare_precedence(*offered, *current) == std::strong_ordering::greater;
}

}  // namespace quillpost::desktop::updater
