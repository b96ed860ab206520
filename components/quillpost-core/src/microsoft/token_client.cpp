// Requests to the identity platform's token endpoint, the Graph identity check and the accounts' token sources.

#include <atomic>

#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/texts.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::microsoft {

namespace {

constexpr std::uint64_t kMaxTokenAnswerBytes = 131072;
constexpr std::string_view kTokenPath = "/organizations/oauth2/v2.0/token";

contracts::CoreError invalid_answer() {
    return contracts::protocol_core_error(texts::kMicrosoftInvalidResponse);
}
contracts::CoreError temporarily_unavailable() {
    return {"Network", sign_in_texts::kMicrosoftTemporarilyUnavailable, true};
}

contracts::ProviderError sign_in_required() {
    return contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired};
}

}  // namespace

std::unique_ptr<contracts::http::HttpClient> make_microsoft_token_client(const MicrosoftSignInOptions& options,
                                                                         std::size_t idle_connections) {
    contracts::http::HttpClientOptions client_options;
    client_options.extra_ca_pem = options.extra_ca_pem;
    client_options.idle_connections = idle_connections;
    try {
        return std::make_unique<contracts::http::HttpClient>(std::move(client_options));
    } catch (...) {
        return nullptr;
    }
}

std::expected<MicrosoftTokenResponse, contracts::CoreError> request_microsoft_tokens(
    const MicrosoftSignInOptions& options, const sign_in::FormPairs& form, contracts::http::HttpClient* client) {
    std::unique_ptr<contracts::http::HttpClient> own;
    if (client == nullptr) {
        own = make_microsoft_token_client(options, 0);
        if (!own) return std::unexpected(invalid_answer());
        client = own.get();
    }
    contracts::http::HttpRequest request;
    request.method = "POST";
    request.url = options.identity_origin + std::string(kTokenPath);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = sign_in::form_encode(form);
    request.limits.connect = options.token_connect_timeout;
    request.limits.total = options.token_total_timeout;
    request.limits.max_response_bytes = kMaxTokenAnswerBytes;
    auto answer = client->perform(request);
    if (!answer) {
        using Kind = contracts::http::HttpFailureKind;
        switch (answer.error().kind) {
            case Kind::TooLarge:
                return std::unexpected(invalid_answer());
            case Kind::InvalidRequest:
                return std::unexpected(invalid_answer());
            default:
                // The answer's head came and its body broke off, or nothing came at all: both are worth another
                // try, under their own texts.
                if (answer.error().status != 0) {
                    return std::unexpected(
                        contracts::CoreError{"Network", contracts::kMicrosoftResponseInterrupted, true});
                }
                return std::unexpected(temporarily_unavailable());
        }
    }
    const int status = answer->status;
    if (status == 429 || (status >= 500 && status <= 599)) return std::unexpected(temporarily_unavailable());
    if (status < 200 || status > 299) {
        return std::unexpected(contracts::CoreError{"AuthRequired", sign_in_texts::kMicrosoftSignInAgain, false});
    }
    return parse_microsoft_token_response(answer->body, options);
}

std::expected<MicrosoftTokenResponse, contracts::CoreError> refresh_microsoft_token(
    const MicrosoftSignInOptions& options, std::string_view client_id, std::string_view refresh_token,
    contracts::http::HttpClient* client) {
    return request_microsoft_tokens(options,
                                    {{"client_id", std::string(client_id)},
                                     {"grant_type", "refresh_token"},
                                     {"refresh_token", std::string(refresh_token)},
                                     {"scope", microsoft_scopes(options)}},
                                    client);
}

contracts::ProviderError microsoft_core_error_to_provider(const contracts::CoreError& error) {
    if (error.retryable) {
        return contracts::ProviderError::Network{sign_in_texts::kMicrosoftAuthorizationUnavailable};
    }
    return sign_in_required();
}

contracts::ProviderResult<graph::GraphUser> microsoft_graph_user(const MicrosoftSignInOptions& options,
                                                                 std::string_view access_token,
                                                                 const contracts::CancelToken& cancel) {
    graph::GraphSignIn sign_in{contracts::LocalId(1), "me",
                               std::make_shared<FixedTokenSource>(std::string(access_token)), false, nullptr};
    return graph::graph_user_identity(std::move(sign_in), options.graph, cancel);
}

contracts::ProviderResult<void> check_microsoft_identity(const MicrosoftSignInOptions& options,
                                                         std::string_view access_token, std::string_view expected_user,
                                                         const contracts::CancelToken& cancel,
                                                         std::shared_ptr<contracts::http::HttpClient> graph_http) {
    graph::GraphSignIn sign_in{contracts::LocalId(1), "me",
                               std::make_shared<FixedTokenSource>(std::string(access_token)), false, nullptr};
    auto user = graph::graph_user_identity(std::move(sign_in), options.graph, cancel, std::move(graph_http));
    if (!user) return std::unexpected(std::move(user.error()));
    if (user->id != expected_user) {
        return std::unexpected(contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    }
    return {};
}

MicrosoftTokenSource::MicrosoftTokenSource(Setup setup) : setup_(std::move(setup)) {
    if (setup_.clock == nullptr) setup_.clock = &contracts::system_clock();
}

MicrosoftTokenSource::~MicrosoftTokenSource() = default;

contracts::ProviderResult<std::string> MicrosoftTokenSource::access_token(const contracts::CancelToken& cancel) {
    contracts::MutexLock refresh(*setup_.refresh_lock);
    contracts::MutexLock cache(cache_mutex_);
    if (cached_ && setup_.clock->steady_now() < cached_->expires) return cached_->token;
    return renew(cancel);
}

contracts::ProviderResult<std::string> MicrosoftTokenSource::renew(const contracts::CancelToken& cancel) {
    MicrosoftGrant grant;
    if (unsaved_grant_) {
        // A rotated token the vault refused last time: store it first, the old one may be void already.
        if (auto saved = setup_.vault->store(setup_.entry_name, write_microsoft_grant(*unsaved_grant_)); !saved) {
            return std::unexpected(microsoft_core_error_to_provider(saved.error()));
        }
        grant = *std::exchange(unsaved_grant_, std::nullopt);
    } else {
        auto stored = setup_.vault->load(setup_.entry_name);
        if (!stored) return std::unexpected(microsoft_core_error_to_provider(stored.error()));
        if (!*stored) return std::unexpected(sign_in_required());
        auto read = read_microsoft_grant(**stored);
        if (!read) return std::unexpected(sign_in_required());
        grant = std::move(*read);
    }
    if (grant.version != 1 || grant.client != setup_.client_id || grant.user != setup_.user_id) {
        return std::unexpected(sign_in_required());
    }
    if (!token_http_) token_http_ = make_microsoft_token_client(*setup_.options, 1);
    if (!graph_http_) {
        if (auto made = graph::make_graph_http_client(setup_.options->graph)) graph_http_ = std::move(*made);
    }
    auto renewed = refresh_microsoft_token(*setup_.options, setup_.client_id, grant.refresh, token_http_.get());
    if (!renewed) return std::unexpected(microsoft_core_error_to_provider(renewed.error()));
    auto identity =
        check_microsoft_identity(*setup_.options, renewed->access_token, setup_.user_id, cancel, graph_http_);
    if (!identity) return std::unexpected(std::move(identity.error()));
    if (renewed->refresh_token && *renewed->refresh_token != grant.refresh) {
        grant.refresh = *renewed->refresh_token;
        if (auto saved = setup_.vault->store(setup_.entry_name, write_microsoft_grant(grant)); !saved) {
            unsaved_grant_ = std::move(grant);
            return std::unexpected(microsoft_core_error_to_provider(saved.error()));
        }
    }
    const auto lifetime = std::chrono::seconds(renewed->expires_in > 60 ? renewed->expires_in - 60 : 0);
    cached_ = Cached{renewed->access_token, setup_.clock->steady_now() + lifetime};
    return std::move(renewed->access_token);
}

void MicrosoftTokenSource::reject_token(std::string_view token) {
    contracts::MutexLock cache(cache_mutex_);
    if (cached_ && cached_->token == token) cached_.reset();
}

}  // namespace quillpost::core::microsoft
