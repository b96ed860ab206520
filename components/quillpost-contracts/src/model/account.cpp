/*
 * Finds identities by address and judges whether a list of Microsoft scopes is enough for
 * read-only or full use. Scopes are compared with the Graph prefix removed, so the long and short
 * spellings count alike, but case matters.
 */
#include "quillpost/contracts/model/account.hpp"

#include <algorithm>
#include <array>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::contracts {

bool has_matching_identity(std::span<const Identity> identities, std::string_view address) noexcept {
    return std::ranges::any_of(identities, [&](const Identity& i) { return addresses_match(i.email, address); });
}

bool has_exact_identity(std::span<const Identity> identities, std::optional<std::string_view> address) noexcept {
    // A missing address never matches, not even an identity whose email is empty.
    return address.has_value() && find_exact_identity(identities, *address) != nullptr;
}

// Returns the first byte-for-byte match as a pointer into the caller's storage, so it lives no
// longer than that storage.
const Identity* find_exact_identity(std::span<const Identity> identities, std::string_view address) noexcept {
    const auto found = std::ranges::find_if(identities, [&](const Identity& i) { return i.email == address; });
    return found == identities.end() ? nullptr : &*found;
}

namespace {

constexpr std::string_view kGraphResourcePrefix = "https://graph.microsoft.com/";

std::string_view bare_scope(std::string_view scope) noexcept {
    if (scope.starts_with(kGraphResourcePrefix)) scope.remove_prefix(kGraphResourcePrefix.size());
    return scope;
}

bool granted(std::span<const std::string> scopes, std::string_view wanted) noexcept {
    return std::ranges::any_of(scopes, [&](const std::string& s) { return bare_scope(s) == wanted; });
}

}  // namespace

bool microsoft_read_only_grant_passes(std::span<const std::string> scopes) noexcept {
    const bool writes_mail = std::ranges::any_of(scopes, [](const std::string& s) {
        const auto scope = bare_scope(s);
        // Any other Mail. scope fails the read-only check, even Mail.ReadBasic, so a new one is
        // refused by default.
        return scope.starts_with("Mail.") && scope != "Mail.Read";
    });
    return granted(scopes, "Mail.Read") && granted(scopes, "User.Read") && !writes_mail;
}

bool microsoft_full_grant_passes(std::span<const std::string> scopes) noexcept {
    constexpr std::array<std::string_view, 4> kRequired{"Mail.ReadWrite", "Mail.Send", "Calendars.ReadWrite",
                                                        "User.Read"};
    // Extra scopes do no harm here, but Mail.Read does not stand in for Mail.ReadWrite.
    return std::ranges::all_of(kRequired, [&](std::string_view wanted) { return granted(scopes, wanted); });
}

}  // namespace quillpost::contracts
