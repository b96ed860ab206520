/*
 * Judges account settings and credentials by their form alone, without contacting a server.
 * check_account_settings turns host name entries into placeholder URLs and passes the result to
 * validate_account_setup, which applies the URL rules to every endpoint. check_account_credentials
 * runs prepare_password_secret and discards the secret, so a password that passes the check can
 * also be prepared. The first problem found ends a check with its own message.
 */
#include "quillpost/sync/scheduler/setup_checks.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

using contracts::AccountKind;
using contracts::CoreError;

// The "+starttls" schemes count as TLS although such a connection opens in plain text and is
// upgraded afterwards.
constexpr std::array<std::string_view, 6> kTlsSchemes{"imaps", "imap+starttls", "pop3s",
                                                       "pop3+starttls", "smtps", "smtp+starttls"};
constexpr std::string_view kWebScheme = "https";

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// Text that is not UTF-8 counts as containing a control character.
bool has_control(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp || contracts::text::is_control(*cp)) return true;
    }
    return false;
}

// Ties each plain scheme to its own key and kind. For an IMAP account "imap" passes under imap_url
// but not under smtp_url, where only "smtp" does.
bool plain_scheme_allowed(AccountKind kind, std::string_view key, std::string_view scheme) {
    if (kind == AccountKind::Imap && key == "imap_url" && scheme == "imap") return true;
    if (kind == AccountKind::Pop3 && key == "pop3_url" && scheme == "pop3") return true;
    return (kind == AccountKind::Imap || kind == AccountKind::Pop3) && key == "smtp_url" && scheme == "smtp";
}

bool safe_url(const contracts::Url& url, AccountKind kind, std::string_view key, bool allow_unencrypted) {
    const auto& scheme = url.scheme();
    const bool tls = scheme == kWebScheme ||
                     std::find(kTlsSchemes.begin(), kTlsSchemes.end(), scheme) != kTlsSchemes.end();
    // The allowance relaxes the scheme test and nothing else: a plain URL must still carry no
    // credentials, query or fragment, and must name a host.
    if (!tls && !(allow_unencrypted && plain_scheme_allowed(kind, key, scheme))) return false;
    if (url.has_credentials()) return false;
    if (url.query() || url.fragment()) return false;
    return url.has_host();
}

}  // namespace

std::expected<void, CoreError> validate_account_setup(const contracts::AccountSettings& settings) {
    if (settings.kind == AccountKind::Local) return refuse(texts::kLocalFoldersExist);
    if (settings.email.find('@') == std::string::npos || has_control(settings.email))
        return refuse(contracts::kEnterValidEmail);
    // The allowance travels among the endpoints, so it is worked out before the loop and holds for
    // every URL whatever the map's order.
    const auto allowance = settings.endpoints.find("allow_unencrypted");
    const bool allow_unencrypted = allowance != settings.endpoints.end() && allowance->second == "true" &&
                                   (settings.kind == AccountKind::Imap || settings.kind == AccountKind::Pop3);
    for (const auto& [key, value] : settings.endpoints) {
        if (key == "allow_unencrypted") {
            // An allowance that grants nothing is refused, not ignored: "false" fails on an IMAP
            // account, and so does "true" on a CalDAV one.
            if (!allow_unencrypted) return refuse(texts::kInvalidUnencryptedAllowance);
            continue;
        }
        auto url = contracts::Url::parse(value);
        if (!url) return refuse(texts::kInvalidServerUrl);
        if (!safe_url(*url, settings.kind, key, allow_unencrypted)) return refuse(texts::kServerUrlsMustUseTls);
    }
    return {};
}

std::expected<void, CoreError> check_account_settings(const contracts::AccountSettings& settings) {
    // The copy is rewritten for checking only; the caller's settings keep their host names.
    auto copy = settings;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kHosts{
        {{"imap_host", "imap"}, {"pop3_host", "pop3"}, {"smtp_host", "smtp"}}};
    for (const auto& [key, protocol] : kHosts) {
        auto found = copy.endpoints.find(std::string(key));
        if (found == copy.endpoints.end()) continue;
        copy.endpoints.erase(found);
        const bool fits = (settings.kind == AccountKind::Imap && (protocol == "imap" || protocol == "smtp")) ||
                          (settings.kind == AccountKind::Pop3 && (protocol == "pop3" || protocol == "smtp"));
        if (!fits) return refuse(texts::kHostnameKindMismatch);
        // The user's host name is the provider's to try; only the form of the settings is checked here.
        copy.endpoints.insert_or_assign(std::string(protocol) + "_url",
                                        std::string(protocol) + "s://placeholder.invalid:443");
    }
    return validate_account_setup(copy);
}

std::expected<std::optional<std::string>, CoreError> prepare_password_secret(const contracts::Credentials& credentials) {
    if (std::holds_alternative<contracts::CredentialsNone>(credentials)) return std::optional<std::string>();
    if (std::holds_alternative<contracts::CredentialsBearer>(credentials))
        return std::unexpected(contracts::core_error_from_provider(
            contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kOAuthAccountSetup})));
    // The other two kinds have returned by now. A new alternative in Credentials needs its own
    // branch above, since std::get throws when the variant holds something else.
    const auto& password = std::get<contracts::CredentialsPassword>(credentials);
    // The trimmed view only decides whether the name is blank. A name of two spaces is refused,
    // while " ann " passes and is written with its spaces.
    std::string_view name = password.username;
    std::size_t cut = 0;
    while ((cut = contracts::text::leading_white_space_length(name)) != 0) name.remove_prefix(cut);
    while ((cut = contracts::text::trailing_white_space_length(name)) != 0) name.remove_suffix(cut);
    if (name.empty() || has_control(password.username) || password.password.empty())
        return refuse(texts::kEnterUsernameAndPassword);
    // Written by hand in the field order the vault's reader expects; the JSON writer refuses secrets by design.
    return std::optional<std::string>(R"({"version":1,"username":)" + contracts::json::write_json(password.username) +
                                      R"(,"password":)" + contracts::json::write_json(password.password) + "}");
}

std::expected<void, CoreError> check_account_credentials(const contracts::Credentials& credentials) {
    auto secret = prepare_password_secret(credentials);
    if (!secret) return std::unexpected(std::move(secret.error()));
    // An empty optional means there are no credentials to store. Preparing accepts that, but this
    // check demands a username and password.
    if (!*secret) return refuse(texts::kEnterUsernameAndPassword);
    return {};
}

}  // namespace quillpost::sync
