// The browser sign-in of a Microsoft work or school account: authorization code with PKCE through the loopback
// listener, the token exchange, who signed in, the connection check, and the account saved with its grant.

#include <boost/asio/this_coro.hpp>

#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/errors.hpp"
#include "accounts/setup_attempts.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/sign_in_identities.hpp"
#include "sign_in/browser_callback.hpp"
#include "sign_in/loopback_callback.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

namespace {

using AccountResult = std::expected<contracts::Account, CoreError>;

// Takes a Microsoft sign-in from the browser to a saved account in two halves. The first opens a
// loopback listener, sends the user to the authorize page and waits for a code, a time-out or a
// cancel. The second trades the code for tokens, finds out who signed in and tests the connection
// on the blocking pool, and then the account is saved. Nothing is written to vault or store until
// those checks pass and the attempt is claimed. A sign-in for an existing account must end with
// the same user and client id as recorded.
CoreError invalid_answer() {
    return contracts::protocol_core_error(texts::kMicrosoftInvalidResponse);
}
// Returned when the account's recorded client id is not the current one, and when the token answer
// has no refresh token.
CoreError sign_in_again() {
    return {"AuthRequired", sign_in_texts::kMicrosoftSignInAgain, false};
}

constexpr std::string_view kAuthorizePath = "/organizations/oauth2/v2.0/authorize";
constexpr std::string_view kCallbackPath = "/microsoft-callback";
// Counted in UTF-8 bytes, not characters, like the code's limit below.
constexpr std::size_t kMaxHintBytes = 320;
constexpr std::size_t kMaxCodeBytes = 2048;

// A hint that fails is left out of the request and the sign-in goes on without it, since it merely
// helps the user pick an account.
bool usable_hint(std::string_view hint) {
    if (hint.size() > kMaxHintBytes || !contracts::text::is_valid_utf8(hint)) return false;
    for (std::size_t pos = 0; pos < hint.size();) {
        auto cp = contracts::text::decode_utf8(hint, pos);
        if (!cp || contracts::text::is_control(*cp)) return false;
    }
    return true;
}

// Stricter than the hint's check: the code must not be empty and may hold no white space, because
// it goes on to the token endpoint as it came.
bool usable_code(std::string_view code) {
    if (code.empty() || code.size() > kMaxCodeBytes || !contracts::text::is_valid_utf8(code)) return false;
    for (std::size_t pos = 0; pos < code.size();) {
        auto cp = contracts::text::decode_utf8(code, pos);
        // The lower bound drops the C0 controls and the space, the middle range DEL and the C1
        // controls, and the last test white space outside ASCII.
        if (!cp || *cp < 0x21 || (*cp >= 0x7F && *cp <= 0x9F) || contracts::text::is_white_space(*cp)) return false;
    }
    return true;
}

}  // namespace

namespace microsoft {

sign_in::CallbackOutcome judge_microsoft_callback(const sign_in::QueryPairs& pairs, const std::string& state) {
    using sign_in::CallbackVerdict;
    const auto* received_state = sign_in::query_value(pairs, "state");
    // The state is compared before anything else is read, so a request that does not carry this
    // attempt's state can neither deny the sign-in nor supply a code.
    if (received_state == nullptr || !sign_in::same_state(*received_state, state)) return {};
    const auto* code = sign_in::query_value(pairs, "code");
    if (const auto* error = sign_in::query_value(pairs, "error")) {
        // Denied needs a non-empty error and no code. A query with both, or with an empty error,
        // gets the default outcome instead.
        if (code == nullptr && !error->empty()) return {CallbackVerdict::Denied, {}};
        return {};
    }
    if (code == nullptr || !usable_code(*code)) return {};
    return {CallbackVerdict::Code, *code};
}

}  // namespace microsoft

namespace {

// What the first half hands to the second.
struct Authorization {
    std::string client_id;
    // Set when an existing account signs in again; the exchange then refuses any other user.
    std::optional<std::string> recorded_user;
    // The token request must repeat the exact address the authorize request used, so it is kept
    // here, not built twice.
    std::string redirect_uri;
    // The secret half of PKCE. The browser sees its S256 challenge, and the verifier itself is
    // sent with the code.
    std::string verifier;
    std::string code;
};

// Up to the authorization code in hand.
// Completes when the page cancels the sign-in; never without an attempt to cancel.
rt::Awaitable<void> microsoft_sign_in_cancelled(SetupAttemptGuard* attempt) {
    if (attempt == nullptr) {
        // Never completing keeps this branch from winning the race in authorize when the page gave
        // no attempt id.
        co_await rt::never();
    } else {
        co_await attempt->cancelled();
    }
}

// The attempt may be null; otherwise it must outlive this coroutine, which holds a bare pointer to
// it while it waits.
rt::Awaitable<std::expected<Authorization, CoreError>> authorize(const Core& core, std::optional<contracts::LocalId> id,
                                                                 std::optional<std::string> login_hint,
                                                                 SetupAttemptGuard* attempt) {
    const auto& options = core.microsoft_sign_in().options();
    auto client_id = microsoft::microsoft_client_id(options);
    if (!client_id) co_return std::unexpected(std::move(client_id.error()));
    Authorization authorization{*client_id, std::nullopt, {}, {}, {}};

    if (id) {
        auto work =
            [account = *id](
                store::Store& store) -> std::expected<std::optional<std::pair<std::string, std::string>>, CoreError> {
            auto identity = store::get_microsoft_account_identity(store, account);
            if (!identity) return std::unexpected(storage_error_to_core(identity.error()));
            return std::move(*identity);
        };
        auto read = co_await core.run_storage(std::move(work));
        if (!read) co_return std::unexpected(std::move(read.error()));
        // Checked before the browser opens: an account without a recorded identity, or with one
        // under another client id, cannot be renewed through this registration.
        if (!*read || (*read)->second != *client_id) co_return std::unexpected(sign_in_again());
        authorization.recorded_user = (*read)->first;
    }

    auto executor = co_await boost::asio::this_coro::executor;
    // Opened before the address is built, because the port it received is part of the redirect
    // address.
    auto listener = sign_in::LoopbackListener::open(executor);
    if (!listener) co_return std::unexpected(invalid_answer());
    const std::string port = std::to_string(listener->port());
    authorization.redirect_uri = "http://localhost:" + port + std::string(kCallbackPath);
    if (!contracts::Url::parse(authorization.redirect_uri)) co_return std::unexpected(invalid_answer());

    // State and verifier are drawn anew for each sign-in. The state ties the callback to this
    // attempt, the verifier ties the code to this client.
    const auto state = sign_in::random_base64url(core.random(), 16);
    authorization.verifier = sign_in::random_base64url(core.random(), 32);
    sign_in::FormPairs query{{"client_id", *client_id},
                             {"response_type", "code"},
                             {"redirect_uri", authorization.redirect_uri},
                             {"response_mode", "query"},
                             {"scope", microsoft::microsoft_scopes(options)},
                             {"state", state},
                             {"code_challenge", sign_in::s256_challenge(authorization.verifier)},
                             {"code_challenge_method", "S256"},
                             {"prompt", "select_account"}};
    if (login_hint && usable_hint(*login_hint)) query.emplace_back("login_hint", *login_hint);
    const auto authorize_url =
        options.identity_origin + std::string(kAuthorizePath) + "?" + sign_in::form_encode(query);
    if (!contracts::Url::parse(authorize_url)) co_return std::unexpected(invalid_answer());

    // The wait is counted from the launch: the listener serves the callback while the browser is being opened.
    sign_in::CallbackRules rules{
        "localhost:" + port, authorization.redirect_uri,
        [state](const sign_in::QueryPairs& pairs) { return microsoft::judge_microsoft_callback(pairs, state); },
        core.in_user_language(sign_in_texts::kMicrosoftCallbackBody)};
    rules.invalid_body = core.in_user_language(sign_in_texts::kInvalidCallbackBody);
    sign_in::BrowserLaunch launch{core.runtime().pool, core.url_launcher_handle(), authorize_url,
                                  SignInVariant::Microsoft, invalid_answer()};
    // Filled by the callback wait below, which refers to it, so it is declared first and outlives
    // that wait.
    std::optional<sign_in::BrowserCallback> called;
    auto& timers = core.timers();
    const auto deadline = timers.clock().steady_now() + options.callback_wait;
    auto waiting = sign_in::open_and_wait_for_callback(*listener, std::move(rules), timers, std::move(launch), called);
    auto timeout = timers.sleep_until(deadline);
    auto cancelled = microsoft_sign_in_cancelled(attempt);
    // The winner is the position in this list: 0 the callback, 1 the time-out, 2 the cancel.
    // Reordering the arguments would change what the tests below mean.
    const auto winner = co_await rt::first_of(std::move(waiting), std::move(timeout), std::move(cancelled));
    if (winner == 2) co_return std::unexpected(setup_cancelled_error());
    // The second test covers a callback wait that ended without leaving a result; it is reported
    // as a time-out.
    if (winner == 1 || !called) {
        co_return std::unexpected(CoreError{"Cancelled", sign_in_texts::kMicrosoftTimedOut, false});
    }
    // Two layers are left to open: an error from launching or listening is passed on as it is,
    // while a callback without a usable outcome becomes the invalid-response error.
    if (!*called) co_return std::unexpected(std::move(called->error()));
    auto& outcome = **called;
    if (!outcome) co_return std::unexpected(invalid_answer());
    if (outcome->verdict == sign_in::CallbackVerdict::Denied) {
        co_return std::unexpected(CoreError{"Cancelled", sign_in_texts::kMicrosoftNotAuthorized, false});
    }
    authorization.code = std::move(outcome->code);
    co_return authorization;
}

// The settings of an account not yet saved. The connection check and the saved record both build
// theirs here, so what was tested is what is stored.
contracts::AccountSettings new_account_settings(const std::string& address) {
    return contracts::AccountSettings{
        contracts::AccountKind::MicrosoftGraph, address, address, "#0865b9", contracts::SyncWindowAll{}, {}};
}

struct Verified {
    microsoft::MicrosoftTokenResponse tokens;
    graph::GraphUser user;
    contracts::ConnectionCheck connection;
};

// Token exchange, who signed in, and the connection check; blocking.
[[nodiscard]] std::expected<Verified, CoreError> exchange_and_check(
    const MicrosoftSignInOptions& options, const Authorization& authorization,
    const std::optional<contracts::AccountSettings>& stored_settings, std::optional<contracts::LocalId> account,
    const contracts::CancelToken& cancel) {
    auto tokens = microsoft::request_microsoft_tokens(options, {{"client_id", authorization.client_id},
                                                                {"grant_type", "authorization_code"},
                                                                {"code", authorization.code},
                                                                {"redirect_uri", authorization.redirect_uri},
                                                                {"code_verifier", authorization.verifier},
                                                                {"scope", microsoft::microsoft_scopes(options)}});
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    auto user = microsoft::microsoft_graph_user(options, tokens->access_token, cancel);
    if (!user) return std::unexpected(contracts::core_error_from_provider(std::move(user.error())));
    // Compared before the connection check and long before the save, so signing in as someone else
    // leaves the existing account and its grant as they were. A new account has no recorded user
    // and skips this.
    if (authorization.recorded_user && *authorization.recorded_user != user->id) {
        return std::unexpected(CoreError{"IdentityMismatch", sign_in_texts::kMicrosoftIdentityMismatch, false});
    }
    const auto settings = stored_settings ? *stored_settings : new_account_settings(user->address);
    // A new account has no id until it is saved, so the check runs under id 1. The fixed token and
    // the null state keep this short-lived provider away from the vault and the account's stored
    // state, even in full mode.
    graph::GraphSignIn sign_in{account.value_or(contracts::LocalId(1)), user->id,
                               std::make_shared<microsoft::FixedTokenSource>(tokens->access_token),
                               options.full_client_mode, nullptr};
    auto provider = graph::make_graph_provider(std::move(sign_in), options.graph);
    if (!provider) return std::unexpected(contracts::core_error_from_provider(std::move(provider.error())));
    auto connection =
        (*provider)->check_connection(contracts::Credentials{contracts::CredentialsNone{}}, settings, cancel);
    if (!connection) return std::unexpected(contracts::core_error_from_provider(std::move(connection.error())));
    return Verified{std::move(*tokens), std::move(*user), std::move(*connection)};
}

}  // namespace

// Availability rests on one thing: whether the registration of the current mode yields a client
// id. The detail text is given when it does not.
contracts::GoogleAvailability microsoft_availability(const Core& core) {
    if (microsoft::microsoft_client_id(core.microsoft_sign_in().options())) return {true, std::nullopt};
    return {false, std::string(sign_in_texts::kMicrosoftUnavailableDetail), std::string(sign_in_texts::kMicrosoftUnavailableDetail.id()), {}};
}

rt::Awaitable<AccountResult> microsoft_oauth_callback(const Core& core, std::optional<contracts::LocalId> id,
                                                      std::optional<std::string> login_hint,
                                                      std::optional<std::string> attempt_id) {
    if (!microsoft_availability(core).available) {
        co_return std::unexpected(contracts::core_error_from_provider(
            contracts::ProviderError::Unsupported{sign_in_texts::kMicrosoftDesktopRequired}));
    }
    // Does not wait: a second sign-in started while one is open gets the already-open error at
    // once.
    auto permit = core.microsoft_sign_in().gate().try_acquire();
    if (!permit) co_return std::unexpected(contracts::protocol_core_error(sign_in_texts::kMicrosoftAlreadyOpen));

    // Kept in this coroutine's frame, so the pointer given to authorize stays valid through its
    // wait and the guard is still there for the claim.
    std::optional<SetupAttemptGuard> attempt;
    if (attempt_id) {
        auto registered = core.setup_attempts().register_setup_attempt(*attempt_id);
        if (!registered) co_return std::unexpected(std::move(registered.error()));
        attempt.emplace(std::move(*registered));
    }

    auto first_half = authorize(core, id, std::move(login_hint), attempt ? &*attempt : nullptr);
    auto authorization = co_await std::move(first_half);
    if (!authorization) co_return std::unexpected(std::move(authorization.error()));

    std::optional<contracts::AccountSettings> stored_settings;
    if (id) {
        auto work = [account = *id](store::Store& store) -> std::expected<contracts::AccountSettings, CoreError> {
            auto settings = store::get_account_settings(store, account);
            if (!settings) return std::unexpected(storage_error_to_core(settings.error()));
            return std::move(*settings);
        };
        auto read = co_await core.run_storage(std::move(work));
        if (!read) co_return std::unexpected(std::move(read.error()));
        stored_settings = std::move(*read);
    }

    // A copy, since the job below runs on another thread and captures its inputs by value.
    const auto options = core.microsoft_sign_in().options();
    auto check = rt::run_blocking(core.runtime().pool,
                                  [options, authorization = *authorization, stored_settings, id](std::stop_token stop) {
                                      return exchange_and_check(options, authorization, stored_settings, id, stop);
                                  });
    auto verified = co_await std::move(check);
    // The outer result says whether the blocking job itself came back, the inner one how the
    // sign-in went.
    if (!verified) co_return std::unexpected(invalid_answer());
    if (!*verified) co_return std::unexpected(std::move(verified->error()));
    // Access tokens last a day at most (86400 seconds), and without a refresh token the grant
    // could not be renewed after that.
    if (!(*verified)->tokens.refresh_token) co_return std::unexpected(sign_in_again());

    microsoft::MicrosoftSignInRecord record{
        id,
        std::move((*verified)->connection),
        (*verified)->user.id,
        authorization->client_id,
        microsoft::MicrosoftGrant{1, authorization->client_id, (*verified)->user.id, (*verified)->user.address,
                                  *(*verified)->tokens.refresh_token},
        stored_settings ? *stored_settings : new_account_settings((*verified)->user.address)};
    // A cancel that came after the browser's answer still holds until the sign-in is saved.
    if (attempt) {
        // The claim comes right before the save: if it is refused, the flow ends with vault and
        // store untouched.
        if (auto claimed = core.setup_attempts().claim_setup_attempt(*attempt); !claimed)
            co_return std::unexpected(std::move(claimed.error()));
    }
    // The job captures both shared pointers, so vault and store stay alive until it is done.
    auto vault = core.sign_in().vault;
    auto store = core.store();
    auto save = rt::run_blocking(core.runtime().pool, [store, vault, record = std::move(record)] {
        return microsoft::save_microsoft_sign_in(*store, *vault, record);
    });
    auto saved = co_await std::move(save);
    if (!saved) co_return std::unexpected(invalid_answer());
    if (!*saved) co_return std::unexpected(std::move(saved->error()));
    // Released once the account is saved, so starting the sync below does not keep another sign-in
    // out.
    permit->release();

    if (!options.full_client_mode) co_return std::move(**saved);
    const auto account = (*saved)->id;
    // An existing account has its lifecycle refreshed to take up the new grant; a new one gets its
    // first sync request.
    auto start = id ? refresh_account_lifecycle(core, account) : request_account_sync(core, account);
    auto started = co_await std::move(start);
    // The account is already saved here, so an error from the start is returned without undoing
    // it.
    if (!started) co_return std::unexpected(std::move(started.error()));
    co_return std::move(**saved);
}

}  // namespace quillpost::core
