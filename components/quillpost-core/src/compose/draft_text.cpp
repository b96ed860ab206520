/*
 * String helpers without state for new drafts: the name check answers with an empty string when a
 * name is unfit as a signature, while the other two accept whatever they are given.
 */
#include "compose/draft_text.hpp"

#include <array>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::core::compose {

namespace {

constexpr std::size_t kLongestSignatureName = 100;
// Words that name a mailbox rather than a person; such a display name is no signature.
constexpr std::array<std::string_view, 6> kGenericLabels{"msn", "mail", "work", "gmail", "outlook", "personal"};

}  // namespace

std::string signature_name(std::string_view name) {
    while (std::size_t n = contracts::text::leading_white_space_length(name)) name.remove_prefix(n);
    while (std::size_t n = contracts::text::trailing_white_space_length(name)) name.remove_suffix(n);
    // The limit counts bytes after trimming, not letters: 60 letters of two bytes each make 120
    // and are refused.
    if (name.empty() || name.size() > kLongestSignatureName || name.find('@') != std::string_view::npos ||
        name.find("://") != std::string_view::npos) {
        return {};
    }
    // The decoder advances the position itself, so the loop has no step of its own.
    for (std::size_t at = 0; at < name.size();) {
        auto c = contracts::text::decode_utf8(name, at);
        if (!c || contracts::text::is_control(*c)) return {};
    }
    // The whole name has to match, so "Work" is refused but "Work Desk" is kept.
    for (std::string_view label : kGenericLabels)
        if (contracts::text::iequals_ascii(name, label)) return {};
    return std::string(name);
}

std::string address_list(const std::vector<contracts::Address>& addresses) {
    std::string out;
    for (const auto& address : addresses) {
        if (!out.empty()) out += ", ";
        if (address.name && !address.name->empty()) {
            out += contracts::text::fill("{} <{}>", *address.name, address.email);
        } else {
            out += address.email;
        }
    }
    return out;
}

std::string html_lines(std::string_view text) {
    // Escaping has to come first; done afterwards, it would turn the inserted line breaks into
    // visible text.
    std::string escaped = contracts::text::escape_html(text);
    std::string out;
    for (char c : escaped) {
        if (c == '\n') {
            out += "<br>";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace quillpost::core::compose
