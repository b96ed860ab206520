/*
 * Builds and splits the ids that name JMAP objects and checks stored references before use.
 * jmap_remote_ref wraps the text of qualified_jmap_id, and parse_jmap_remote_id reverses it,
 * cutting by the byte length and not at the next colon. resolve_remote_item chains the form check,
 * the split and a lookup in the session's accounts, in that order.
 */
#include "identifiers.hpp"

#include <charconv>

#include "errors.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/jmap/session.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::ProviderResult;

// The decoder moves `pos` on. The bytes C3 89 decode to one letter and pass, although 0x89 alone
// lies in the control range; as a stray byte it would count.
bool holds_control(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp) {
            // Steps just one byte past the bad position, so that a control character right behind
            // it is still seen.
            pos = start + 1;
            if (is_c0_or_c1(static_cast<unsigned char>(text[start]))) return true;
            continue;
        }
        if (is_c0_or_c1(*cp)) return true;
    }
    return false;
}

std::string qualified_jmap_id(std::string_view account_id, std::string_view object_id) {
    std::string id = "j1:";
    id += std::to_string(account_id.size());
    id += ':';
    id += account_id;
    id += ':';
    id += object_id;
    return id;
}

contracts::RemoteRef jmap_remote_ref(contracts::LocalId account, std::string_view jmap_account,
                                     std::string_view object_id) {
    return contracts::RemoteRef{account, qualified_jmap_id(jmap_account, object_id), std::nullopt};
}

namespace {

// A cut between two UTF-8 characters: the byte there is no continuation byte.
bool on_character_boundary(std::string_view text, std::size_t pos) noexcept {
    // Continuation bytes have the top bits 10. The end of the text counts as a boundary.
    return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace

// For "j1:3:a:b:7" the digits are "3", the text after them is "a:b:7", the account is its first 3
// bytes "a:b", and the tail ":7" leaves the object "7".
ProviderResult<JmapObjectName> parse_jmap_remote_id(std::string_view remote_id, std::string_view default_account) {
    if (!remote_id.starts_with("j1:")) return JmapObjectName{default_account, remote_id};
    auto invalid = [] { return std::unexpected(protocol(texts::kInvalidRemoteId)); };
    std::string_view rest = remote_id.substr(3);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return invalid();
    std::string_view digits = rest.substr(0, colon);
    // from_chars takes no plus sign, so one is removed here; "++3" still fails.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return invalid();
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // Refuses trailing characters as in "3x" and a length that overflows 64 bits.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return invalid();
    std::string_view after = rest.substr(colon + 1);
    // Has to precede the cuts below, which rely on the length being within the text.
    if (length == 0 || length > after.size()) return invalid();
    if (!on_character_boundary(after, length)) return invalid();
    std::string_view account = after.substr(0, length);
    std::string_view tail = after.substr(length);
    // The tail needs its colon and at least one byte, so an empty object id is refused.
    if (tail.size() < 2 || tail.front() != ':') return invalid();
    return JmapObjectName{account, tail.substr(1)};
}

ProviderResult<void> check_remote_item_id(contracts::LocalId account, const contracts::RemoteRef& ref) {
    // Tested first, so a foreign reference is a permission error even when its id is malformed
    // too.
    if (ref.account_id != account) return std::unexpected(permission_denied());
    if (ref.remote_id.empty() || ref.remote_id.size() > kMaxRemoteIdBytes || holds_control(ref.remote_id)) {
        return std::unexpected(protocol(texts::kInvalidRemoteItemId));
    }
    return {};
}

ProviderResult<JmapObjectName> resolve_remote_item(contracts::LocalId account, const JmapSession& session,
                                                   const contracts::RemoteRef& ref) {
    if (auto checked = check_remote_item_id(account, ref); !checked) return std::unexpected(checked.error());
    auto name = parse_jmap_remote_id(ref.remote_id, session.account_id);
    if (!name) return name;
    if (session.find_account(name->account_id) == nullptr) return std::unexpected(permission_denied());
    return name;
}

// One bad or foreign id fails the whole batch. The results are copies and do not depend on the
// input.
ProviderResult<std::vector<std::string>> remote_ids_for_account(const std::vector<std::string>& remote_ids,
                                                                std::string_view default_account,
                                                                std::string_view wanted_account) {
    std::vector<std::string> ids;
    ids.reserve(remote_ids.size());
    for (const auto& remote_id : remote_ids) {
        auto name = parse_jmap_remote_id(remote_id, default_account);
        if (!name) return std::unexpected(name.error());
        if (name->account_id != wanted_account) return std::unexpected(permission_denied());
        ids.emplace_back(name->object_id);
    }
    return ids;
}

JmapReference parse_jmap_reference(std::string_view id) noexcept {
    if (id.starts_with('#')) return CreationReference{id.substr(1)};
    return id;
}

}  // namespace quillpost::jmap
