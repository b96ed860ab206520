/*
 * Turns account labels, addresses and signature text into the forms a draft or an address
 * comparison needs. The functions keep no state between calls and return owned strings or a plain
 * bool, so they can be called in any order. Case is folded one byte at a time by a single ASCII
 * helper, which label filtering, address matching and list lowering all share.
 */
#include "address_text.hpp"

#include <array>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/message_detail.hpp"

namespace quillpost::ipc {

namespace {

constexpr std::size_t kLongestSenderName = 100;
constexpr std::array<std::string_view, 6> kGenericLabels{"msn", "mail", "work", "gmail", "outlook", "personal"};

// Independent of the locale. The bytes of a multi-byte UTF-8 character lie outside A to Z, so they
// pass through intact.
char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The loop has no increment of its own: decode_utf8 advances i. Malformed UTF-8 counts as a
// control character, so such a label is refused too.
bool has_control_character(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        auto cp = contracts::text::decode_utf8(text, i);
        if (!cp) return true;
        if (contracts::text::is_control(*cp)) return true;
    }
    return false;
}

}  // namespace

std::string sender_name_from_label(std::string_view label) {
    while (auto n = contracts::text::leading_white_space_length(label)) label.remove_prefix(n);
    while (auto n = contracts::text::trailing_white_space_length(label)) label.remove_suffix(n);
    if (label.empty() || label.size() > kLongestSenderName) return {};
    if (label.find('@') != std::string_view::npos || label.find("://") != std::string_view::npos) return {};
    if (has_control_character(label)) return {};
    // Compares the whole trimmed label: " Work " is refused, "Work mail" is kept.
    for (auto generic : kGenericLabels)
        if (equal_ignoring_ascii_case(label, generic)) return {};
    return std::string(label);
}

std::string format_address_list(std::span<const AddressEntry> entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += ", ";
        // A name that is present but empty counts as none, which avoids " <address>".
        if (entry.name && !entry.name->empty()) {
            out += *entry.name;
            out += " <";
            out += entry.email;
            out += '>';
        } else {
            out += entry.email;
        }
    }
    return out;
}

std::string signature_text_to_html(std::string_view text) {
    if (text.empty()) return {};
    // Escaping must come before the tags are added, or they would be escaped too: "a<b\nc" becomes
    // "<p>a&lt;b<br>c</p>".
    const std::string escaped = contracts::text::escape_html(text);
    std::string out = "<p>";
    for (char c : escaped) {
        if (c == '\n') {
            out += "<br>";
        } else {
            out += c;
        }
    }
    out += "</p>";
    return out;
}

bool is_user_address(std::string_view primary, std::span<const contracts::Identity> identities,
                     std::string_view candidate) {
    if (equal_ignoring_ascii_case(candidate, primary)) return true;
    for (const auto& identity : identities)
        if (equal_ignoring_ascii_case(candidate, identity.email)) return true;
    return false;
}

std::vector<std::string> lowercase_all(std::span<const std::string> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        std::string lowered(text);
        for (char& c : lowered) c = ascii_lower(c);
        out.push_back(std::move(lowered));
    }
    return out;
}

}  // namespace quillpost::ipc
