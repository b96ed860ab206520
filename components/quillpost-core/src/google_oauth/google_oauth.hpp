#pragma once
// The Google sign-in's token road: the registration and its scope sets, the stored grant and its vault entry, the
// token endpoint's answers and their check, the requests to Google, and the process-wide token state under the one
// token-state lock that every refresh, sign-in save, deletion check and grant removal takes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "sign_in/loopback_callback.hpp"
#include "sign_in/pkce.hpp"

namespace quillpost::core::google {

inline constexpr std::string_view kScopePrefix = "https://www.googleapis.com/auth/";
inline constexpr std::string_view kFullMailScope = "https://mail.google.com/";
inline constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";
inline constexpr std::string_view kTokenPath = "/token";
inline constexpr std::string_view kAuthorizePath = "/o/oauth2/v2/auth";
inline constexpr std::string_view kUserinfoPath = "/v1/userinfo";
inline constexpr std::string_view kGmailProfilePath = "/gmail/v1/users/me/profile";
inline constexpr std::string_view kCallbackPath = "/oauth/google/callback";
inline constexpr std::size_t kMaxAnswerBytes = 65536;
inline constexpr std::size_t kMaxRefreshTokenBytes = 16384;

// openid, userinfo.email, gmail.modify, calendar.calendarlist.readonly, calendar.events, contacts, tasks.
[[nodiscard]] const std::vector<std::string>& standard_scopes();
// The standard set, then the full-mail scope.
[[nodiscard]] const std::vector<std::string>& deletion_scopes();
[[nodiscard]] bool is_standard_scope_set(const std::vector<std::string>& scopes);

struct ClientConfig {
    std::string client_id;
    std::optional<std::string> client_secret;
};
[[nodiscard]] std::expected<ClientConfig, contracts::CoreError> parse_google_client_config(std::string_view text);

// Printable ASCII without space, 1..max bytes.
[[nodiscard]] bool visible_ascii(std::string_view text, std::size_t max);

// The stored Google sign-in; its compact JSON is the vault value, members in this order.
struct GoogleGrant {
    std::uint8_t version = 1;
    std::string issuer;
    std::string client_id;
    std::string subject;
    std::string email;
    std::vector<std::string> scopes;
    std::string refresh_token;
    friend bool operator==(const GoogleGrant&, const GoogleGrant&) = default;
};
QUILLPOST_RECORD(GoogleGrant, (version, issuer, client_id, subject, email, scopes, refresh_token))

}  // namespace quillpost::core::google

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::google::GoogleGrant> {
    static constexpr bool refuses_unknown_keys = true;
};

namespace quillpost::core::google {

[[nodiscard]] std::string write_google_grant(const GoogleGrant& grant);
// Strict: one object, the seven members once each and nothing else; texts over 64 KiB are refused unread.
[[nodiscard]] std::expected<GoogleGrant, contracts::CoreError> read_google_grant(std::string_view stored);
// Version, issuer, client id, subject, email and refresh-token form, in that order.
[[nodiscard]] bool grant_accepted(const GoogleGrant& grant, std::string_view client_id,
                                  const GoogleIdentity& identity);

[[nodiscard]] std::expected<void, contracts::CoreError> validate_google_identity(std::string_view subject,
                                                                                 std::string_view email);
[[nodiscard]] std::expected<std::string, contracts::CoreError> google_keychain_entry(
    std::string_view profile_key, std::string_view client_id, const GoogleIdentity& identity);

[[nodiscard]] bool google_scopes_cover(const std::vector<std::string>& granted,
                                       const std::vector<std::string>& required);

// Google's token answer as the OAuth 2 client reads it.
struct TokenResponse {
    std::string access_token;
    std::string token_type;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::vector<std::string>> scope;
};
struct VerifiedGoogleToken {
    std::string access_token;
    std::chrono::steady_clock::time_point expires_at;
    std::vector<std::string> scopes;
};
[[nodiscard]] std::expected<VerifiedGoogleToken, contracts::CoreError> check_google_token_response(
    const TokenResponse& response, const std::optional<std::vector<std::string>>& previous_scopes,
    const std::vector<std::string>& required, std::chrono::steady_clock::time_point now);

enum class TransportError { Network, Unavailable, Invalid };
// Why a token request gave no token answer.
struct TokenRequestFailure {
    enum class Kind { ServerError, Transport, Unreadable, Other } kind = Kind::Other;
    std::string error;  // the OAuth "error" code of a ServerError
    TransportError transport = TransportError::Invalid;
};
[[nodiscard]] contracts::CoreError google_token_request_error(const TokenRequestFailure& failure);
[[nodiscard]] contracts::ProviderError google_authorization_error(const contracts::CoreError& error);

struct TransportResponse {
    int status = 0;
    std::string body;
};

struct CachedGoogleToken {
    std::string access_token;
    std::string email;
    std::chrono::steady_clock::time_point expires_at;
};

// One per process. Its configuration never changes after construction; the token state only under `lock`.
class GoogleClient {
  public:
    struct Setup {
        std::string client_id;
        std::optional<std::string> client_secret;
        GoogleSignInOptions options;
        std::string profile_key;
        std::shared_ptr<contracts::CredentialStore> vault;
        const contracts::Clock* clock = nullptr;  // system_clock() when null
    };
    [[nodiscard]] static std::expected<std::shared_ptr<GoogleClient>, contracts::CoreError> build(Setup setup);

    [[nodiscard]] const std::string& client_id() const noexcept { return setup_.client_id; }
    [[nodiscard]] const std::optional<std::string>& client_secret() const noexcept { return setup_.client_secret; }
    [[nodiscard]] const GoogleSignInOptions& options() const noexcept { return setup_.options; }
    [[nodiscard]] const std::string& profile_key() const noexcept { return setup_.profile_key; }
    [[nodiscard]] contracts::CredentialStore& vault() const noexcept { return *setup_.vault; }
    [[nodiscard]] const contracts::Clock& clock() const noexcept { return *setup_.clock; }
    [[nodiscard]] const std::vector<std::string>& required_scopes() const noexcept { return required_; }
    [[nodiscard]] std::string token_url() const;
    [[nodiscard]] std::string authorization_url() const;
    [[nodiscard]] std::string userinfo_url() const;
    [[nodiscard]] std::string gmail_profile_url() const;

    // Only a POST to the configured token URL is sent; no redirect is followed; the body is capped at 64 KiB.
    // Blocking.
    [[nodiscard]] std::expected<TransportResponse, TransportError> token_transport(std::string_view method,
                                                                                   std::string_view url,
                                                                                   std::string body);
    // The form POST and its answer read as a token response. Blocking.
    [[nodiscard]] std::expected<TokenResponse, TokenRequestFailure> request_tokens(const sign_in::FormPairs& form);
    // A GET with the bearer token; the body (at most 64 KiB) of a 2xx answer. Blocking.
    [[nodiscard]] std::expected<std::string, contracts::CoreError> google_bearer_get(std::string_view url,
                                                                                     std::string_view access_token);

    // The token-state lock: held for every read or change of the token state and every vault access to a grant.
    contracts::Mutex lock;
    std::map<std::string, CachedGoogleToken> access_tokens QUILLPOST_GUARDED_BY(lock);
    std::set<std::string> revoked_grants QUILLPOST_GUARDED_BY(lock);
    std::uint64_t credential_generation QUILLPOST_GUARDED_BY(lock) = 0;
    // Grants whose refresh token Google rotated while the vault refused the write: written before the next request
    // for that entry, since Google may already have retired the refresh token the vault still holds.
    std::map<std::string, std::string> unsaved_grants QUILLPOST_GUARDED_BY(lock);

  private:
    explicit GoogleClient(Setup setup);
    Setup setup_;
    std::vector<std::string> required_;
    std::unique_ptr<contracts::http::HttpClient> http_;
};

// The verdict on the query of the redirect: the attempt's state (by digest), then a refusal or a code of 1..2048
// printable ASCII bytes.
[[nodiscard]] sign_in::CallbackOutcome judge_google_callback(const sign_in::QueryPairs& pairs,
                                                             const std::string& state);

// The refresh of one account's access token under the token-state lock. Blocking.
[[nodiscard]] std::expected<std::string, contracts::CoreError> refresh_google_token(GoogleClient& client,
                                                                                  const GoogleIdentity& identity);

// Whether the saved grant of the identity is sound and holds the deletion scope set. Blocking; takes the lock.
[[nodiscard]] std::expected<bool, contracts::CoreError> google_grant_allows_deletion(GoogleClient& client,
                                                                                    const GoogleIdentity& identity);

// Reads the vault under the held lock, rendering its failures as the sign-in's "CredentialStorage".
[[nodiscard]] std::expected<std::optional<std::string>, contracts::CoreError> load_grant_text(
    GoogleClient& client, const std::string& entry) QUILLPOST_REQUIRES(client.lock);
// The removal of a stored grant under the held lock: the generation advances, the cached token goes, the entry is
// revoked and deleted.
[[nodiscard]] std::expected<void, contracts::CoreError> delete_google_grant(GoogleClient& client,
                                                                           const std::string& entry)
    QUILLPOST_REQUIRES(client.lock);

}  // namespace quillpost::core::google
