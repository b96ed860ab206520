// The registration text, the scope sets, the stored grant with its entry name, and the check of a token answer.

#include <algorithm>

#include "google_oauth/google_oauth.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::google {

namespace {

// The one protocol error for a text or answer that breaks a rule of form; it does not tell the
// caller which rule.
contracts::CoreError invalid() {
    return contracts::protocol_core_error(sign_in_texts::kGoogleInvalid);
}

std::string scope(std::string_view name) {
    return std::string(kScopePrefix) + std::string(name);
}

bool client_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Read from the object named installed. The two addresses are only compared in
// parse_google_client_config and do not reach ClientConfig.
struct Installed {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::optional<std::string> auth_uri;
    std::optional<std::string> token_uri;
};
QUILLPOST_RECORD(Installed, (client_id, client_secret, auth_uri, token_uri))
struct Config {
    Installed installed;
};
QUILLPOST_RECORD(Config, (installed))

bool scope_matches(const std::string& granted, const std::string& required) {
    // For mail the match runs one way: a grant of the full-mail scope answers a need for
    // gmail.modify, but gmail.modify does not answer a need for full mail. The short name email
    // and userinfo.email stand for each other both ways.
    if (granted == required) return true;
    static const std::string user_email = scope("userinfo.email");
    static const std::string gmail_modify = scope("gmail.modify");
    if (required == user_email && granted == "email") return true;
    if (required == "email" && granted == user_email) return true;
    return required == gmail_modify && granted == kFullMailScope;
}

}  // namespace

const std::vector<std::string>& standard_scopes() {
    static const std::vector<std::string> scopes{"openid",
                                                 scope("userinfo.email"),
                                                 scope("gmail.modify"),
                                                 scope("calendar.calendarlist.readonly"),
                                                 scope("calendar.events"),
                                                 scope("contacts"),
                                                 scope("tasks")};
    return scopes;
}

const std::vector<std::string>& deletion_scopes() {
    // Copies the seven standard scopes and appends full mail inside the initialiser of the static,
    // so the shared list is complete before a caller gets a reference to it.
    static const std::vector<std::string> scopes = [] {
        auto all = standard_scopes();
        all.emplace_back(kFullMailScope);
        return all;
    }();
    return scopes;
}

bool is_standard_scope_set(const std::vector<std::string>& scopes) {
    // Compares element by element, so the same scopes in another order, or with one repeated, do
    // not count as the standard set.
    return scopes == standard_scopes();
}

bool visible_ascii(std::string_view text, std::size_t max) {
    if (text.empty() || text.size() > max) return false;
    // A byte from 0x80 up fails whether char is signed or not: it is either negative, and so below
    // 0x21, or above 0x7E.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::expected<ClientConfig, contracts::CoreError> parse_google_client_config(std::string_view text) {
    if (text.size() > kMaxAnswerBytes) return std::unexpected(invalid());
    // The record reader refuses a member given twice and skips the members it does not know.
    auto config = contracts::json::read_json_text<Config>(text);
    if (!config) return std::unexpected(invalid());
    auto& installed = config->installed;
    const std::optional<std::string>& secret = installed.client_secret;
    const std::string& id = installed.client_id;
    if (id.size() < kClientIdSuffix.size() || !id.ends_with(kClientIdSuffix)) return std::unexpected(invalid());
    // The suffix is 27 bytes long, so an accepted id has 28 to 256 bytes; the suffix by itself
    // names no client.
    if (id.size() > 256 || id.size() == kClientIdSuffix.size()) return std::unexpected(invalid());
    if (!std::all_of(id.begin(), id.end(), client_id_character)) return std::unexpected(invalid());
    // A registration without a secret passes, while a secret that is present but empty is refused
    // by visible_ascii.
    if (secret && !visible_ascii(*secret, kMaxRefreshTokenBytes)) return std::unexpected(invalid());
    // An absent address is accepted; a present one has to equal a known address byte for byte. For
    // the authorization page both /o/oauth2/auth and kAuthorizePath are taken.
    const std::string accounts(kGoogleAccountsOrigin);
    if (installed.auth_uri && *installed.auth_uri != accounts + "/o/oauth2/auth" &&
        *installed.auth_uri != accounts + std::string(kAuthorizePath)) {
        return std::unexpected(invalid());
    }
    if (installed.token_uri && *installed.token_uri != std::string(kGoogleOAuthOrigin) + std::string(kTokenPath)) {
        return std::unexpected(invalid());
    }
    return ClientConfig{id, secret};
}

std::string write_google_grant(const GoogleGrant& grant) {
    return contracts::json::write_json(grant);
}

std::expected<GoogleGrant, contracts::CoreError> read_google_grant(std::string_view stored) {
    if (stored.size() > kMaxAnswerBytes) return std::unexpected(invalid());
    auto grant = contracts::json::read_json_text<GoogleGrant>(stored);
    // Judges the form alone; whether the grant belongs to this client and user is for
    // grant_accepted to say.
    if (!grant) return std::unexpected(invalid());
    return std::move(*grant);
}

bool grant_accepted(const GoogleGrant& grant, std::string_view client_id, const GoogleIdentity& identity) {
    // The email is compared exactly, capitals included. The scopes take no part here;
    // google_scopes_cover is the check for those.
    return grant.version == 1 && grant.issuer == kGoogleIssuer && grant.client_id == client_id &&
           grant.subject == identity.subject && grant.email == identity.email &&
           visible_ascii(grant.refresh_token, kMaxRefreshTokenBytes);
}

std::expected<void, contracts::CoreError> validate_google_identity(std::string_view subject, std::string_view email) {
    if (subject.empty() || subject.size() > 255) return std::unexpected(invalid());
    for (char c : subject) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return std::unexpected(invalid());
    }
    if (email.size() > 320 || !contracts::text::is_valid_utf8(email)) return std::unexpected(invalid());
    // Exactly one @ with something on both sides: a@b passes, while an empty text, @b, a@ and
    // a@b@c are refused. Unlike checked_hint in the sign-in flow, this asks for no dot in the
    // domain.
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == email.size() ||
        email.find('@', at + 1) != std::string_view::npos) {
        return std::unexpected(invalid());
    }
    for (std::size_t pos = 0; pos < email.size();) {
        auto cp = contracts::text::decode_utf8(email, pos);
        if (!cp || contracts::text::is_control(*cp) || contracts::text::is_white_space(*cp)) {
            return std::unexpected(invalid());
        }
    }
    return {};
}

std::expected<std::string, contracts::CoreError> google_keychain_entry(std::string_view profile_key,
                                                                      std::string_view client_id,
                                                                      const GoogleIdentity& identity) {
    if (auto valid = validate_google_identity(identity.subject, identity.email); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // The email is validated above but takes no part in the name, so a user whose address changes
    // keeps the same entry.
    return google_keychain_entry_for(profile_key, client_id, identity.subject);
}

bool google_scopes_cover(const std::vector<std::string>& granted, const std::vector<std::string>& required) {
    // More than 32 granted scopes count as covering nothing, which also bounds the nested search.
    // An empty required list is covered by a grant within that limit.
    if (granted.size() > 32) return false;
    return std::all_of(required.begin(), required.end(), [&](const std::string& needed) {
        return std::any_of(granted.begin(), granted.end(),
                           [&](const std::string& given) { return scope_matches(given, needed); });
    });
}

std::expected<VerifiedGoogleToken, contracts::CoreError> check_google_token_response(
    const TokenResponse& response, const std::optional<std::vector<std::string>>& previous_scopes,
    const std::vector<std::string>& required, std::chrono::steady_clock::time_point now) {
    std::vector<std::string> granted;
    // The scopes named in the answer win. If it names none, the caller's previous ones stand in,
    // and without those the permission cannot be confirmed.
    if (response.scope) {
        granted = *response.scope;
    } else if (previous_scopes) {
        granted = *previous_scopes;
    } else {
        return std::unexpected(contracts::CoreError{"PermissionRequired", sign_in_texts::kGoogleNotConfirmed, false});
    }
    if (!google_scopes_cover(granted, required)) {
        return std::unexpected(contracts::CoreError{"PermissionRequired", sign_in_texts::kGoogleMailNotGranted, false});
    }
    // RFC 6749 names the type case-insensitively, and Google writes "Bearer".
    std::string type = response.token_type;
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The lower bound keeps the expiry in the future: 60 seconds come off the lifetime, so 61
    // expires one second after now and 3600 after 3540 seconds. A lifetime that is missing or
    // longer than a day is refused.
    if (!response.expires_in || *response.expires_in < 61 || *response.expires_in > 86400 || type != "bearer" ||
        !visible_ascii(response.access_token, kMaxRefreshTokenBytes)) {
        return std::unexpected(invalid());
    }
    return VerifiedGoogleToken{response.access_token, now + std::chrono::seconds(*response.expires_in - 60),
                               std::move(granted)};
}

}  // namespace quillpost::core::google
