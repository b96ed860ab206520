#pragma once
// The provider of Microsoft accounts served through Microsoft Graph v1.0: the signed-in user's mail folders and
// messages (delta synchronisation, summaries, raw messages, the migration inventory). The rest of the system sees
// it only through the provider interfaces.
//
// A provider is built in one of two modes, fixed for its life: full access (the account was signed in with the
// registration that may change mail and calendars) or a read-only migration source (mail is only read, so that it
// can be copied elsewhere).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::contracts::http {
class HttpClient;
}

namespace quillpost::graph {

// The account's bearer tokens, as the Microsoft sign-in keeps them. Shared by every provider object of the account
// and safe to use from several threads at once; it serialises its own refreshes.
class OAuthTokenSource {
  public:
    virtual ~OAuthTokenSource() = default;
    // The current access token; its errors are handed on unchanged by every Graph request.
    [[nodiscard]] virtual contracts::ProviderResult<std::string> access_token(const contracts::CancelToken& cancel) = 0;
    // Graph refused `token` with HTTP 401: when it is still the cached one, forget it, so that the next
    // access_token obtains a fresh one.
    virtual void reject_token(std::string_view token) = 0;
};

// The Microsoft account's key-value state, kept beside its sign-in (the store files every key under its own "graph:"
// prefix). The provider keeps its write receipts here, so that they outlive the provider object and the process.
// Safe to use from several threads at once.
class GraphStateStore {
  public:
    virtual ~GraphStateStore() = default;
    // The value stored under the key, or none.
    [[nodiscard]] virtual contracts::ProviderResult<std::optional<contracts::JsonValue>> get(std::string_view key) = 0;
    [[nodiscard]] virtual contracts::ProviderResult<void> put(std::string_view key,
                                                              const contracts::JsonValue& value) = 0;
    // Stores the value only when the key holds none; false when another value was there (and stays).
    [[nodiscard]] virtual contracts::ProviderResult<bool> put_if_absent(std::string_view key,
                                                                        const contracts::JsonValue& value) = 0;
};

// What the Microsoft sign-in recorded for the account.
struct GraphSignIn {
    contracts::LocalId account;
    // The Graph id of the signed-in user (the "id" of the "me" resource).
    std::string user_id;
    std::shared_ptr<OAuthTokenSource> tokens;
    // Signed in with the full-access registration; otherwise the account is a read-only migration source.
    bool full_access = false;
    // The account's state; the full mode's drafts, submissions and event creations need it for their receipts.
    std::shared_ptr<GraphStateStore> state_store;
};

// The product's Graph v1.0 endpoint.
inline constexpr std::string_view kGraphBaseUrl = "https://graph.microsoft.com/v1.0/";

struct GraphProviderOptions {
    // The Graph v1.0 endpoint, ending in "/v1.0/". Only the code that builds the provider sets it (tests point it at
    // their fake server); no setting reaches it.
    std::string base_url = std::string(kGraphBaseUrl);
    // Certificate authorities trusted beside the system's roots, as PEM texts; tests give their own CA.
    std::vector<std::string> extra_trust_anchors_pem;
    // Per request: establishing the connection, and the whole exchange.
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{90'000};
};

// The provider object of the account, or the invalid-response error when its HTTP client or base URL cannot be
// built. The object hands out the mail facet in both modes.
[[nodiscard]] contracts::ProviderResult<std::shared_ptr<contracts::AccountProvider>> make_graph_provider(
    GraphSignIn sign_in, GraphProviderOptions options = {});

// Who the signed-in user is: the "me" resource's id, and its "mail" (or, without one, its "userPrincipalName").
struct GraphUser {
    std::string id;
    std::string address;
};
// An HTTP client under the options' trust anchors, for a caller that asks Graph again and again and keeps its
// connections open between the calls; the invalid-response error when it cannot be built.
[[nodiscard]] contracts::ProviderResult<std::shared_ptr<contracts::http::HttpClient>> make_graph_http_client(
    const GraphProviderOptions& options);
// Asks Graph who the sign-in's token belongs to (the user id of `sign_in` is not consulted), under the rules of
// every Graph request; an answer without a usable id or address is the invalid-response error. Over `http` when
// given (from make_graph_http_client), else over a client of its own.
[[nodiscard]] contracts::ProviderResult<GraphUser> graph_user_identity(
    GraphSignIn sign_in, GraphProviderOptions options, const contracts::CancelToken& cancel,
    std::shared_ptr<contracts::http::HttpClient> http = nullptr);

}  // namespace quillpost::graph
