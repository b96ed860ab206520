#pragma once
// The Microsoft sign-in's token road: the registrations and their permission sets, the token endpoint's answers,
// the stored grant and its vault entry, the refresh, the Graph identity check and the token sources the Graph
// provider uses.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"
#include "sign_in/loopback_callback.hpp"
#include "sign_in/pkce.hpp"

namespace quillpost::contracts::http {
class HttpClient;
}

namespace quillpost::core::microsoft {

// The client id of the registration the mode selects, or the invalid-response error when its text is unusable.
[[nodiscard]] std::expected<std::string, contracts::CoreError> microsoft_client_id(
    const MicrosoftSignInOptions& options);
// The requested permissions of the mode, space-separated, each Graph permission behind the resource identifier.
[[nodiscard]] std::string microsoft_scopes(const MicrosoftSignInOptions& options);

struct MicrosoftTokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint32_t expires_in = 0;  // seconds, 1..86400
};
// The checked body of a 2xx token answer.
[[nodiscard]] std::expected<MicrosoftTokenResponse, contracts::CoreError> parse_microsoft_token_response(
    std::string_view body, const MicrosoftSignInOptions& options);

// The stored Microsoft sign-in. Its one JSON form is the vault value (never sent to the page).
struct MicrosoftGrant {
    std::uint8_t version = 1;
    std::string client;
    std::string user;
    std::string email;
    std::string refresh;
};
QUILLPOST_RECORD(MicrosoftGrant, (version, client, user, email, refresh))
[[nodiscard]] std::string write_microsoft_grant(const MicrosoftGrant& grant);
// Members other than the five are passed over; each of the five must be there once.
[[nodiscard]] std::optional<MicrosoftGrant> read_microsoft_grant(std::string_view stored);
// "quillpost/profile-<profile key>/microsoft-<SHA-256 of client:user>/oauth-v1".
[[nodiscard]] std::string microsoft_keychain_entry(std::string_view profile_key, std::string_view client_id,
                                                   std::string_view user_id);

// The verdict on the callback's query: the attempt's state, then an error (Denied) or a usable code.
[[nodiscard]] sign_in::CallbackOutcome judge_microsoft_callback(const sign_in::QueryPairs& pairs,
                                                                const std::string& state);

// One POST to the token endpoint with the form pairs; the checked answer. Over `client` when given (a token
// source's own, whose connection stays open between renewals), else over a client made for this one request.
// Blocking.
[[nodiscard]] std::expected<MicrosoftTokenResponse, contracts::CoreError> request_microsoft_tokens(
    const MicrosoftSignInOptions& options, const sign_in::FormPairs& form,
    contracts::http::HttpClient* client = nullptr);
// The refresh-token grant. Blocking.
[[nodiscard]] std::expected<MicrosoftTokenResponse, contracts::CoreError> refresh_microsoft_token(
    const MicrosoftSignInOptions& options, std::string_view client_id, std::string_view refresh_token,
    contracts::http::HttpClient* client = nullptr);
// A client for the token endpoint under the options' trust anchors; null when it cannot be built.
[[nodiscard]] std::unique_ptr<contracts::http::HttpClient> make_microsoft_token_client(
    const MicrosoftSignInOptions& options, std::size_t idle_connections);
// A retryable error becomes Network "Microsoft authorization temporarily unavailable", any other Auth "Sign in
// required".
[[nodiscard]] contracts::ProviderError microsoft_core_error_to_provider(const contracts::CoreError& error);

// One access token, handed out as it is; a refusal changes nothing.
class FixedTokenSource final : public graph::OAuthTokenSource {
  public:
    explicit FixedTokenSource(std::string token) : token_(std::move(token)) {}
    [[nodiscard]] contracts::ProviderResult<std::string> access_token(const contracts::CancelToken&) override {
        return token_;
    }
    void reject_token(std::string_view) override {}

  private:
    std::string token_;
};

// Who the token belongs to (Graph "me"). Blocking.
[[nodiscard]] contracts::ProviderResult<graph::GraphUser> microsoft_graph_user(const MicrosoftSignInOptions& options,
                                                                               std::string_view access_token,
                                                                               const contracts::CancelToken& cancel);
// The token must belong to `expected_user`, byte for byte: else Auth "Permission denied". Over `graph_http`
// when given (from graph::make_graph_http_client). Blocking.
[[nodiscard]] contracts::ProviderResult<void> check_microsoft_identity(
    const MicrosoftSignInOptions& options, std::string_view access_token, std::string_view expected_user,
    const contracts::CancelToken& cancel, std::shared_ptr<contracts::http::HttpClient> graph_http = nullptr);

// The bearer tokens of one Microsoft account: a cached access token, renewed from the stored grant when it has
// expired, checked to still belong to the account's user, a rotated refresh token written back to the vault.
// Every source of the Core shares one refresh lock (taken before the source's cache lock), so renewals of all
// Microsoft accounts, and their cache hits, run one at a time. Thread-safe; access_token blocks.
class MicrosoftTokenSource final : public graph::OAuthTokenSource {
  public:
    struct Setup {
        std::string user_id;
        std::string client_id;
        std::string entry_name;
        std::shared_ptr<contracts::CredentialStore> vault;
        std::shared_ptr<contracts::Mutex> refresh_lock;
        // The mode, endpoints and time-outs of the renewals.
        std::shared_ptr<const MicrosoftSignInOptions> options;
        const contracts::Clock* clock = nullptr;  // system_clock() when null
    };
    explicit MicrosoftTokenSource(Setup setup);
    ~MicrosoftTokenSource() override;

    [[nodiscard]] contracts::ProviderResult<std::string> access_token(const contracts::CancelToken& cancel) override;
    void reject_token(std::string_view token) override;

  private:
    struct Cached {
        std::string token;
        std::chrono::steady_clock::time_point expires;
    };
    [[nodiscard]] contracts::ProviderResult<std::string> renew(const contracts::CancelToken& cancel)
        QUILLPOST_REQUIRES(cache_mutex_);

    Setup setup_;
    contracts::Mutex cache_mutex_;
    // The renewals' own clients, made at the first renewal and kept, so that renewing opens no new connection (nor
    // TLS session) while the server keeps the last one open.
    std::unique_ptr<contracts::http::HttpClient> token_http_ QUILLPOST_GUARDED_BY(cache_mutex_);
    std::shared_ptr<contracts::http::HttpClient> graph_http_ QUILLPOST_GUARDED_BY(cache_mutex_);
    std::optional<Cached> cached_ QUILLPOST_GUARDED_BY(cache_mutex_);
    // A rotated grant whose write to the vault failed: it replaces the stored one until a write succeeds, since
    // the identity platform may already have retired the refresh token the vault still holds.
    std::optional<MicrosoftGrant> unsaved_grant_ QUILLPOST_GUARDED_BY(cache_mutex_);
};

// The one thread on which the Graph provider's state statements run, one after another, each waited for by its
// caller. Stopping it (or its end) drops what is still queued; every call after that answers "Microsoft state
// worker stopped".
class MicrosoftStateWorker {
  public:
    MicrosoftStateWorker();
    MicrosoftStateWorker(const MicrosoftStateWorker&) = delete;
    MicrosoftStateWorker& operator=(const MicrosoftStateWorker&) = delete;
    ~MicrosoftStateWorker();

    void stop();
    // Queues the job; false, with the job dropped, once the worker has stopped.
    [[nodiscard]] bool submit(std::function<void()> job);

  private:
    class Thread;
    std::unique_ptr<Thread> thread_;
};

// The Graph provider's state of the account in the store, its statements run on `worker` (full mode only: the
// read-only mode keeps none).
[[nodiscard]] std::shared_ptr<graph::GraphStateStore> microsoft_provider_state(
    std::shared_ptr<store::Store> store, contracts::LocalId account, std::shared_ptr<MicrosoftStateWorker> worker);

// What the sign-in hands to save_microsoft_sign_in.
struct MicrosoftSignInRecord {
    std::optional<contracts::LocalId> existing_account;
    contracts::ConnectionCheck connection;
    std::string user_id;
    std::string client_id;
    MicrosoftGrant grant;
    contracts::AccountSettings settings;
};
// Vault first, then the identity (creating or checking the account); a refused identity puts back what the vault
// held (or removes the new entry); then the capabilities and identities. Blocking.
[[nodiscard]] std::expected<contracts::Account, contracts::CoreError> save_microsoft_sign_in(
    store::Store& store, contracts::CredentialStore& vault, const MicrosoftSignInRecord& record);

}  // namespace quillpost::core::microsoft
