// The browser sign-ins of a Google account: the authorization request with PKCE and the loopback redirect, the wait
// under the 300-second window, the code exchange with the identity checks and the grant saved under the token-state
// lock, and the account-level flows (add or reconnect a Gmail account, grant the permission to delete for good).

#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "google_oauth/google_oauth.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/errors.hpp"
#include "accounts/setup_attempts.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/store/accounts/sign_in_identities.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/scheduler/setup_checks.hpp"
#include "sign_in/browser_callback.hpp"
#include "sign_in/loopback_callback.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::google {

sign_in::CallbackOutcome judge_google_callback(const sign_in::QueryPairs& pairs, const std::string& state) {
    using sign_in::CallbackVerdict;
    // The state is compared before the other members are looked at, so a query that does not carry
    // this attempt's state can neither complete nor deny the sign-in.
    const auto* received_state = sign_in::query_value(pairs, "state");
    if (received_state == nullptr || !sign_in::same_state(*received_state, state)) return {};
    const auto* code = sign_in::query_value(pairs, "code");
    // A refusal counts only when it stands alone. With the right state, error=access_denied gives
    // Denied, but an error next to a code, or an empty error, gives the default outcome.
    if (const auto* error = sign_in::query_value(pairs, "error")) {
        if (code == nullptr && !error->empty()) return {CallbackVerdict::Denied, {}};
        return {};
    }
    if (code == nullptr || !google::visible_ascii(*code, 2048)) return {};
    return {CallbackVerdict::Code, *code};
}

}  // namespace quillpost::core::google

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

namespace {

// Used where an answer cannot be read or breaks a rule of form, and also where a job on the
// blocking pool or the callback wait ends without a result of its own.
CoreError invalid() {
    return contracts::protocol_core_error(sign_in_texts::kGoogleInvalid);
}
CoreError protocol(contracts::Text text) {
    return contracts::protocol_core_error(text);
}
CoreError not_configured() {
    return contracts::core_error_from_provider(
        contracts::ProviderError::Unsupported{texts::kGoogleSignInNotConfigured});
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The hint after its checks: none for nothing but white space.
[[nodiscard]] std::expected<std::optional<std::string>, CoreError> checked_hint(const std::optional<std::string>& hint) {
    // There are three results: an error for a malformed hint, an empty optional for no hint, and
    // the trimmed address. start_google_authorization chooses the prompt by the last two.
    const CoreError refused{"InvalidInput", sign_in_texts::kGoogleInvalidHint, false};
    if (!hint) return std::optional<std::string>{};
    const std::string_view text = *hint;
    if (!contracts::text::is_valid_utf8(text)) return std::unexpected(refused);
    // Byte offsets of the first visible character and of the end of the last one. They are taken
    // from whole code points, so the cut below cannot split a UTF-8 sequence.
    std::size_t first = std::string_view::npos;
    std::size_t last_end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto start = pos;
        auto cp = contracts::text::decode_utf8(text, pos);
        // Control characters are refused wherever they stand, even at the ends: a trailing line
        // feed makes the hint invalid and is not trimmed away as a space is.
        if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return std::unexpected(refused);
        if (!contracts::text::is_white_space(*cp)) {
            if (first == std::string_view::npos) first = start;
            last_end = pos;
        }
    }
    if (first == std::string_view::npos) return std::optional<std::string>{};
    const auto trimmed = text.substr(first, last_end - first);
    // The limit applies to the trimmed text, so surrounding spaces do not count towards the 320
    // bytes.
    if (trimmed.size() > 320) return std::unexpected(refused);
    const auto at = trimmed.find('@');
    if (at == std::string_view::npos || at == 0) return std::unexpected(refused);
    const auto domain = trimmed.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos) {
        return std::unexpected(refused);
    }
    // The first pass let white space through so that the ends could be trimmed; what is still left
    // lies inside the address and is refused.
    for (std::size_t pos = 0; pos < trimmed.size();) {
        auto cp = contracts::text::decode_utf8(trimmed, pos);
        if (!cp || contracts::text::is_white_space(*cp)) return std::unexpected(refused);
    }
    return std::optional<std::string>(std::string(trimmed));
}

// One prepared authorization; dropping it closes its listener.
struct GoogleAuthorization {
    std::shared_ptr<google::GoogleClient> client;
    std::unique_ptr<sign_in::LoopbackListener> listener;
    std::string redirect_uri;
    std::string url;
    // Goes out in the authorization URL and has to come back in the redirect;
    // judge_google_callback compares the two.
    std::string state;
    // Stays in the process until the code exchange. The browser's URL carries only its S256
    // challenge, so the code is of no use to someone who does not hold this value.
    std::string verifier;
    std::vector<std::string> scopes;
    // The user a reconnect or a deletion grant must end with. Empty when any Google user may sign
    // in.
    std::optional<GoogleIdentity> expected;
    // The value of credential_generation before the browser opens. exchange_and_save refuses to
    // store the grant if it has moved since.
    std::uint64_t generation = 0;
    // A point on the steady clock, so a change of the system time neither shortens nor extends the
    // wait.
    std::chrono::steady_clock::time_point deadline;
};

rt::Awaitable<std::expected<GoogleAuthorization, CoreError>> start_google_authorization(
    const Core& core, std::shared_ptr<google::GoogleClient> client, std::optional<GoogleIdentity> expected,
    std::optional<std::string> login_hint, std::vector<std::string> scopes) {
    if (expected) {
        if (auto valid = google::validate_google_identity(expected->subject, expected->email); !valid) {
            co_return std::unexpected(std::move(valid.error()));
        }
        // A known user overrides the caller's hint, so Google is asked for the very account the
        // result will be compared with.
        login_hint = expected->email;
    }
    auto hint = checked_hint(login_hint);
    if (!hint) co_return std::unexpected(std::move(hint.error()));

    GoogleAuthorization authorization;
    authorization.client = client;
    authorization.expected = std::move(expected);
    authorization.scopes = std::move(scopes);
    auto executor = co_await boost::asio::this_coro::executor;
    // The listener has to be open before the URL is built, because its port is part of the
    // redirect address and is known only now.
    authorization.listener = sign_in::LoopbackListener::open(executor);
    if (!authorization.listener) {
        co_return std::unexpected(CoreError{"Network", sign_in_texts::kGoogleCallbackUnavailable, true});
    }
    // The exchange must repeat this address exactly as the authorization request gave it, which is
    // why it is kept as text and not built a second time.
    authorization.redirect_uri = "http://127.0.0.1:" + std::to_string(authorization.listener->port()) +
                                 std::string(google::kCallbackPath);
    authorization.verifier = sign_in::random_base64url(core.random(), 32);
    authorization.state = sign_in::random_base64url(core.random(), 16);

    // OAuth takes the scopes as one text parted by single spaces. An empty list adds no scope
    // parameter at all.
    std::string joined;
    for (const auto& scope : authorization.scopes) joined += (joined.empty() ? "" : " ") + scope;
    sign_in::FormPairs query{{"response_type", "code"},
                             {"client_id", client->client_id()},
                             {"state", authorization.state},
                             {"code_challenge", sign_in::s256_challenge(authorization.verifier)},
                             {"code_challenge_method", "S256"},
                             {"redirect_uri", authorization.redirect_uri}};
    if (!joined.empty()) query.emplace_back("scope", joined);
    // Offline access asks Google for a refresh token, and the consent prompt makes it issue one
    // again to a user who agreed earlier. Without them exchange_and_save could end at its check
    // for a missing refresh token.
    query.emplace_back("access_type", "offline");
    // The account chooser is shown only when no hint names the account.
    query.emplace_back("prompt", *hint ? "consent" : "consent select_account");
    if (*hint) query.emplace_back("login_hint", **hint);
    authorization.url = client->authorization_url() + "?" + sign_in::form_encode(query);

    // Waits for whoever holds the token-state lock now, and reads the generation a later save is compared with.
    auto read = rt::run_blocking(core.runtime().pool, [client] {
        contracts::MutexLock lock(client->lock);
        return client->credential_generation;
    });
    auto generation = co_await std::move(read);
    // This is a failure of the blocking job itself; the generation is the value inside.
    if (!generation) co_return std::unexpected(invalid());
    authorization.generation = *generation;
    // Set after the wait for the lock, so time spent behind another holder does not come off the
    // user's time in the browser.
    authorization.deadline = core.timers().clock().steady_now() + client->options().callback_wait;
    co_return authorization;
}

struct User {
    std::string sub;
    std::string email;
    bool email_verified = false;
};

// Takes three members and ignores the rest. The types are strict: email_verified given as the text
// true, not as a boolean, makes the whole answer unreadable.
std::optional<User> read_user(std::string_view body) {
    boost::system::error_code error;
    auto document = boost::json::parse(body, error);
    if (error || !document.is_object()) return std::nullopt;
    const auto& object = document.get_object();
    const auto* sub = object.if_contains("sub");
    const auto* email = object.if_contains("email");
    const auto* verified = object.if_contains("email_verified");
    if (sub == nullptr || !sub->is_string() || email == nullptr || !email->is_string() || verified == nullptr ||
        !verified->is_bool()) {
        return std::nullopt;
    }
    return User{std::string(sub->get_string()), std::string(email->get_string()), verified->get_bool()};
}

// Reads the mailbox address from Gmail's profile answer, which exchange_and_save compares with the
// address of the signed-in user.
std::optional<std::string> read_profile_address(std::string_view body) {
    boost::system::error_code error;
    auto document = boost::json::parse(body, error);
    if (error || !document.is_object()) return std::nullopt;
    const auto* address = document.get_object().if_contains("emailAddress");
    if (address == nullptr || !address->is_string()) return std::nullopt;
    return std::string(address->get_string());
}

// From the authorization code to the saved grant. Blocking.
[[nodiscard]] std::expected<GoogleIdentity, CoreError> exchange_and_save(const GoogleAuthorization& authorization,
                                                           const std::string& code) {
    auto& client = *authorization.client;
    sign_in::FormPairs form{{"grant_type", "authorization_code"},
                            {"code", code},
                            {"code_verifier", authorization.verifier},
                            {"redirect_uri", authorization.redirect_uri},
                            {"client_id", client.client_id()}};
    // A registration without a secret sends none; the PKCE verifier is in the form either way.
    if (client.client_secret()) form.emplace_back("client_secret", *client.client_secret());
    auto answer = client.request_tokens(form);
    if (!answer) return std::unexpected(google::google_token_request_error(answer.error()));
    // No previous scopes are passed, so a first answer that does not name its scopes is refused.
    // The clock is read after the answer has arrived, and the lifetime counts from there.
    auto verified = google::check_google_token_response(*answer, std::nullopt, authorization.scopes,
                                                        client.clock().steady_now());
    if (!verified) return std::unexpected(std::move(verified.error()));

    auto user_body = client.google_bearer_get(client.userinfo_url(), verified->access_token);
    if (!user_body) return std::unexpected(std::move(user_body.error()));
    auto user = read_user(*user_body);
    if (!user) return std::unexpected(invalid());
    // The subject becomes part of the vault entry's name and both texts go into the grant, so
    // their form is checked before anything else uses them.
    if (auto valid = google::validate_google_identity(user->sub, user->email); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    if (!user->email_verified) {
        return std::unexpected(CoreError{"IdentityMismatch", sign_in_texts::kGoogleEmailUnverified, false});
    }
    auto profile_body = client.google_bearer_get(client.gmail_profile_url(), verified->access_token);
    if (!profile_body) return std::unexpected(std::move(profile_body.error()));
    auto mailbox = read_profile_address(*profile_body);
    if (!mailbox) return std::unexpected(invalid());
    // The user and the mailbox come from two Google services, and both have to name the same
    // address. Only the case of ASCII letters may differ; the grant keeps the userinfo spelling.
    if (!ascii_equal_ignoring_case(*mailbox, user->email)) {
        return std::unexpected(CoreError{"IdentityMismatch", sign_in_texts::kGoogleMailboxMismatch, false});
    }
    GoogleIdentity identity{user->sub, user->email};
    // The hint only steers Google's page and the user can still pick another account there, so a
    // sign-in that expects a certain user is checked here, before anything is stored.
    if (authorization.expected && *authorization.expected != identity) {
        return std::unexpected(CoreError{"IdentityMismatch", sign_in_texts::kGoogleDifferentAccount, false});
    }
    // An access token alone would work only until it expires, with nothing to renew it, so the
    // sign-in fails here and saves nothing.
    if (!answer->refresh_token || !google::visible_ascii(*answer->refresh_token, google::kMaxRefreshTokenBytes)) {
        return std::unexpected(CoreError{"AuthRequired", sign_in_texts::kGoogleNoRefreshToken, false});
    }
    // The scopes saved are those the check accepted from Google's answer, not the list that was
    // requested.
    google::GoogleGrant grant{1,        std::string(kGoogleIssuer), client.client_id(), identity.subject,
                              identity.email, verified->scopes,       *answer->refresh_token};
    auto entry = google::google_keychain_entry(client.profile_key(), client.client_id(), identity);
    if (!entry) return std::unexpected(std::move(entry.error()));

    // Taken only after the requests to Google are done, so a slow answer does not hold up
    // refreshes and removals. It is held to the return, which keeps the generation check, the
    // vault and the token state in one step.
    contracts::MutexLock lock(client.lock);
    // A grant removal advances the generation. If one ran while the browser was open, storing now
    // would bring back a sign-in that had been removed.
    if (client.credential_generation != authorization.generation) {
        return std::unexpected(CoreError{"Cancelled", sign_in_texts::kGoogleGenerationChanged, false});
    }
    // The vault is written first; if it refuses, the maps below still describe the state before
    // this sign-in.
    if (!client.vault().store(*entry, google::write_google_grant(grant))) {
        return std::unexpected(CoreError{"CredentialStorage", sign_in_texts::kGoogleKeychain, false});
    }
    // The new grant replaces whatever was known of this entry. The revoked mark has to go, and so
    // does an unsaved rotated grant, which would otherwise be written over the new one before the
    // next request.
    client.revoked_grants.erase(*entry);
    client.unsaved_grants.erase(*entry);
    // The access token just received is cached, so the account can be used at once without a
    // refresh.
    client.access_tokens[*entry] =
        google::CachedGoogleToken{verified->access_token, identity.email, verified->expires_at};
    return identity;
}

// The browser's answer on the loopback listener, which serves it while the browser is opened: the authorization
// code, or the refusal. The listening socket is closed as soon as the code is in hand.
rt::Awaitable<std::expected<std::string, CoreError>> wait_for_google_callback(const Core& core,
                                                                              GoogleAuthorization& authorization) {
    const auto port = std::to_string(authorization.listener->port());
    // The redirect is bound to this listener's own host and port and to the exact redirect
    // address. The state is copied into the closure, which therefore does not depend on the
    // authorization.
    sign_in::CallbackRules rules{
        "127.0.0.1:" + port, authorization.redirect_uri,
        [state = authorization.state](const sign_in::QueryPairs& pairs) { return google::judge_google_callback(pairs, state); },
        core.in_user_language(sign_in_texts::kGoogleCallbackBody), false};
    rules.invalid_body = core.in_user_language(sign_in_texts::kInvalidCallbackBody);
    sign_in::BrowserLaunch launch{core.runtime().pool, core.url_launcher_handle(), authorization.url,
                                  SignInVariant::Google, protocol(texts::kDriveBrowserStopped)};
    // There are three layers: no outcome when the wait ended without writing one, an error when it
    // failed, and inside that an optional callback. The checks below open them in this order, and
    // each dereference relies on the one before.
    std::optional<sign_in::BrowserCallback> outcome;
    auto waiting =
        sign_in::open_and_wait_for_callback(*authorization.listener, std::move(rules), core.timers(), std::move(launch), outcome);
    co_await std::move(waiting);
    if (!outcome) co_return std::unexpected(invalid());
    if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
    if (!**outcome) co_return std::unexpected(invalid());
    // The user refused on Google's page. This is reported as Cancelled, not as a failure of the
    // protocol.
    if ((**outcome)->verdict == sign_in::CallbackVerdict::Denied) {
        co_return std::unexpected(CoreError{"Cancelled", sign_in_texts::kGoogleNotAuthorized, false});
    }
    authorization.listener.reset();
    co_return std::move((**outcome)->code);
}

// The callback, the exchange and the save.
rt::Awaitable<std::expected<GoogleIdentity, CoreError>> google_oauth_callback(const Core& core,
                                                                              GoogleAuthorization& authorization) {
    auto waiting = wait_for_google_callback(core, authorization);
    auto code = co_await std::move(waiting);
    if (!code) co_return std::unexpected(std::move(code.error()));
    // The blocking work gets its own copy: a deadline that passes meanwhile drops the authorization, not the work.
    GoogleAuthorization copy;
    // Only what exchange_and_save reads is copied. The listener cannot be copied and stays with
    // the original, where the timeout can close it without touching the exchange.
    copy.client = authorization.client;
    copy.redirect_uri = authorization.redirect_uri;
    copy.verifier = authorization.verifier;
    copy.scopes = authorization.scopes;
    copy.expected = authorization.expected;
    copy.generation = authorization.generation;
    // GoogleAuthorization is move-only because of its listener pointer; behind a shared_ptr the
    // closure stays copyable, and the data lives as long as the job does.
    auto exchange =
        rt::run_blocking(core.runtime().pool, [copy = std::make_shared<GoogleAuthorization>(std::move(copy)),
                                               code = std::move(*code)] { return exchange_and_save(*copy, code); });
    auto identity = co_await std::move(exchange);
    // Only a failure of the pool job is replaced by the general error. The verdict of the
    // exchange, good or bad, is inside and is passed on unchanged.
    if (!identity) co_return std::unexpected(invalid());
    co_return std::move(*identity);
}

// Turns the callback into an awaitable without a value, to be raced with the deadline and the
// cancel. Both references point to objects that the awaiting google_authorization_timeout keeps
// alive.
rt::Awaitable<void> callback_into(const Core& core, GoogleAuthorization& authorization,
                                  std::optional<std::expected<GoogleIdentity, CoreError>>& out) {
    auto callback = google_oauth_callback(core, authorization);
    out = co_await std::move(callback);
}

// Completes when the page cancels the sign-in; never without an attempt to cancel.
rt::Awaitable<void> google_sign_in_cancelled(SetupAttemptGuard* attempt) {
    // Without an attempt this branch never completes, so the race in google_authorization_timeout
    // is left to the callback and the deadline.
    if (attempt == nullptr) {
        co_await rt::never();
    } else {
        co_await attempt->cancelled();
    }
}

// The callback under the authorization's deadline; a callback that has finished wins over the deadline and over a
// cancel by the page.
rt::Awaitable<std::expected<GoogleIdentity, CoreError>> google_authorization_timeout(
    const Core& core, GoogleAuthorization& authorization, SetupAttemptGuard* attempt) {
    std::optional<std::expected<GoogleIdentity, CoreError>> result;
    auto callback = callback_into(core, authorization, result);
    auto timeout = core.timers().sleep_until(authorization.deadline);
    auto cancelled = google_sign_in_cancelled(attempt);
    // The number returned follows the order of the arguments: 0 for the callback, 1 for the
    // deadline, 2 for the cancel. The tests below depend on that order.
    const auto winner = co_await rt::first_of(std::move(callback), std::move(timeout), std::move(cancelled));
    // Closes the port on every outcome. After a successful callback it is already closed, and a
    // second reset does nothing.
    authorization.listener.reset();
    // A callback cut off by the deadline may still have written a result on its way out; it does not count.
    if (winner == 0 && result) co_return std::move(*result);
    if (winner == 2) co_return std::unexpected(setup_cancelled_error());
    co_return std::unexpected(CoreError{"Timeout", sign_in_texts::kGoogleExpired, false});
}

// Holds the authorization, and so its listener, while the browser is opened and the sign-in completes.
rt::Awaitable<std::expected<GoogleIdentity, CoreError>> browse_and_wait(const Core& core,
                                                                      GoogleAuthorization authorization,
                                                                      SetupAttemptGuard* attempt) {
    // The authorization is taken by value, so it lives in this coroutine's frame for as long as
    // the reference passed here is in use.
    auto wait = google_authorization_timeout(core, authorization, attempt);
    co_return co_await std::move(wait);
}

bool acceptable_preferences(const contracts::AccountSettings& settings) {
    if (settings.display_name.size() > 256) return false;
    // The colour is a # and six hexadecimal digits, such as #1a2b3c; the short form #abc is
    // refused by its length.
    const auto& colour = settings.colour;
    if (colour.size() != 7 || colour[0] != '#') return false;
    for (std::size_t i = 1; i < colour.size(); ++i) {
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if (!std::isxdigit(static_cast<unsigned char>(colour[i]))) return false;
    }
    // A window of zero days is refused; the other kinds of window carry no day count and pass.
    if (const auto* days = std::get_if<contracts::SyncWindowDays>(&settings.sync_window)) return days->value != 0;
    return true;
}

std::string trimmed(std::string_view text) {
    std::size_t first = std::string_view::npos;
    std::size_t last_end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto start = pos;
        auto cp = contracts::text::decode_utf8(text, pos);
        // A text that is not valid UTF-8 is returned whole and untrimmed, so judging it is left to
        // the checks on the finished settings.
        if (!cp) return std::string(text);
        if (!contracts::text::is_white_space(*cp)) {
            if (first == std::string_view::npos) first = start;
            last_end = pos;
        }
    }
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last_end - first));
}

using Stored = std::pair<contracts::AccountSettings, std::optional<store::GoogleAccountIdentity>>;

rt::Awaitable<std::expected<Stored, CoreError>> read_account(const Core& core, contracts::LocalId account) {
    auto read = core.run_storage([account](store::Store& store) -> std::expected<Stored, CoreError> {
        auto settings = store::get_account_settings(store, account);
        if (!settings) return std::unexpected(storage_error_to_core(settings.error()));
        // An account may have no recorded Google identity. That is an empty optional and not an
        // error, and the two callers treat it differently: the sign-in goes on, the deletion grant
        // stops.
        auto identity = store::get_google_account_identity(store, account);
        if (!identity) return std::unexpected(storage_error_to_core(identity.error()));
        return Stored{std::move(*settings), std::move(*identity)};
    });
    co_return co_await std::move(read);
}

// A sign-in to another Google user than the reconnected account's: that user's grant, which the callback has just
// written, goes again, unless an account of this store signed in as that user and the grant is its own.
rt::Awaitable<std::expected<void, CoreError>> drop_foreign_grant(const Core& core,
                                                                 const std::shared_ptr<google::GoogleClient>& client,
                                                                 const GoogleIdentity& identity) {
    auto entry = google::google_keychain_entry(client->profile_key(), client->client_id(), identity);
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    auto lookup = core.run_storage(
        [subject = identity.subject, client_id = client->client_id()](store::Store& store)
            -> std::expected<bool, CoreError> {
            // The entry's name depends on the subject, the client and the profile, so an account
            // already signed in as this user shares the entry just written. Deleting it would sign
            // that account out.
            auto used = store::google_identity_in_use(store, subject, client_id);
            if (!used) return std::unexpected(storage_error_to_core(used.error()));
            return *used;
        });
    auto in_use = co_await std::move(lookup);
    if (!in_use) co_return std::unexpected(std::move(in_use.error()));
    if (*in_use) co_return std::expected<void, CoreError>{};
    auto removal = rt::run_blocking(core.runtime().pool, [client, entry = *entry] {
        // delete_google_grant requires the lock to be held by its caller. The closure holds the
        // client by shared_ptr, so the lock outlives the job.
        contracts::MutexLock lock(client->lock);
        return google::delete_google_grant(*client, entry);
    });
    auto removed = co_await std::move(removal);
    // Covers a failed pool job; the result of the deletion itself is returned from inside the next
    // line.
    if (!removed) co_return std::unexpected(CoreError{"CredentialStorage", sign_in_texts::kGoogleKeychain, false});
    co_return std::move(*removed);
}

rt::Awaitable<std::expected<bool, CoreError>> allows_deletion(const Core& core,
                                                              const std::shared_ptr<google::GoogleClient>& client,
                                                              GoogleIdentity identity) {
    // google_grant_allows_deletion takes the token-state lock itself, so this must not be called
    // with the lock held. The wait for it happens on the pool and not in the coroutine.
    auto check = rt::run_blocking(core.runtime().pool, [client, identity = std::move(identity)] {
        return google::google_grant_allows_deletion(*client, identity);
    });
    auto allowed = co_await std::move(check);
    if (!allowed) co_return std::unexpected(CoreError{"CredentialStorage", sign_in_texts::kGoogleKeychain, false});
    co_return std::move(*allowed);
}

// The page's name for this sign-in, through which it may cancel it (accounts.cancel_setup); none without one.
[[nodiscard]] std::expected<std::unique_ptr<SetupAttemptGuard>, CoreError> register_sign_in_attempt(
    const Core& core, const std::optional<std::string>& attempt_id) {
    // No name gives a null guard, not an error; google_sign_in_cancelled reads that null as a
    // sign-in that cannot be cancelled.
    if (!attempt_id) return std::unique_ptr<SetupAttemptGuard>();
    auto guard = core.setup_attempts().register_setup_attempt(*attempt_id);
    if (!guard) return std::unexpected(std::move(guard.error()));
    return std::make_unique<SetupAttemptGuard>(std::move(*guard));
}

std::vector<std::string> configured_scopes(const google::GoogleClient& client) {
    // An empty list in the options means the standard set, not a sign-in without scopes.
    return client.options().scopes.empty() ? google::standard_scopes() : client.options().scopes;
}

}  // namespace

rt::Awaitable<std::expected<contracts::Account, CoreError>> google_sign_in(const Core& core,
                                                                           GoogleSignInRequest request) {
    // An existing account already has its profile, so choosing one is allowed only while adding.
    if (request.existing_account && request.profile_selection) {
        co_return std::unexpected(protocol(store::texts::kProfileSelectionOnlyWhenAdding));
    }
    // Checked before the browser opens, so that a bad selection does not cost the user a whole
    // sign-in. The selection is handed to the store again when the account is written.
    if (request.profile_selection) {
        auto check = core.run_storage(
            [selection = *request.profile_selection](store::Store& store) -> std::expected<void, CoreError> {
                auto valid = store::read_with(
                    store, [&](sqlite3& db) { return store::validate_account_profile_selection(db, selection); });
                if (!valid) return std::unexpected(storage_error_to_core(valid.error()));
                return {};
            });
        auto checked = co_await std::move(check);
        if (!checked) co_return std::unexpected(std::move(checked.error()));
    }
    // Admits one Google sign-in at a time. The permit lives in this frame, so the gate stays taken
    // until the account is written or the flow fails.
    auto permit = core.google_accounts().gate().try_acquire();
    if (!permit) co_return std::unexpected(protocol(sign_in_texts::kGoogleAlreadyOpen));
    auto client = core.google_accounts().client();
    if (!client) co_return std::unexpected(not_configured());
    auto attempt = register_sign_in_attempt(core, request.attempt_id);
    if (!attempt) co_return std::unexpected(std::move(attempt.error()));

    std::optional<Stored> stored;
    if (request.existing_account) {
        auto read = read_account(core, *request.existing_account);
        auto account = co_await std::move(read);
        if (!account) co_return std::unexpected(std::move(account.error()));
        if (account->first.kind != contracts::AccountKind::Gmail) {
            co_return std::unexpected(protocol(sign_in_texts::kGoogleChooseGoogleAccount));
        }
        stored = std::move(*account);
    }
    std::optional<GoogleIdentity> expected;
    // A reconnected account with a recorded identity must come back as the same user. Without one,
    // expected stays empty and only the comparison of addresses after the browser step protects
    // the account.
    if (stored && stored->second) expected = GoogleIdentity{stored->second->subject, stored->second->email};

    auto scopes = configured_scopes(*client);
    if (expected) {
        auto check = allows_deletion(core, client, *expected);
        auto allowed = co_await std::move(check);
        if (!allowed) co_return std::unexpected(std::move(allowed.error()));
        // The new grant replaces the stored one. Asking for the standard scopes alone would drop a
        // permission to delete for good that the user has already given.
        if (*allowed) scopes = google::deletion_scopes();
    }
    auto start = start_google_authorization(core, client, expected, request.login_hint, std::move(scopes));
    auto authorization = co_await std::move(start);
    if (!authorization) co_return std::unexpected(std::move(authorization.error()));
    // The guard is passed as a plain pointer, null when the page gave no name; attempt stays in
    // this frame and outlives the wait.
    auto browse = browse_and_wait(core, std::move(*authorization), attempt->get());
    auto identity = co_await std::move(browse);
    if (!identity) co_return std::unexpected(std::move(identity.error()));

    // The stored address decides whether this is the same account. By now the callback has already
    // saved the other user's grant, so it has to be cleared away before the error is returned.
    if (stored && !ascii_equal_ignoring_case(identity->email, stored->first.email)) {
        auto drop = drop_foreign_grant(core, client, *identity);
        if (auto dropped = co_await std::move(drop); !dropped) co_return std::unexpected(std::move(dropped.error()));
        co_return std::unexpected(protocol(sign_in_texts::kGoogleChooseExisting));
    }

    contracts::AccountSettings settings;
    // A reconnect keeps the stored settings; the name, colour and sync window in the request are
    // used only for a new account.
    if (stored) {
        settings = stored->first;
    } else {
        // A name that is empty or only white space falls back to the address Google confirmed.
        auto name = trimmed(request.display_name);
        settings = contracts::AccountSettings{contracts::AccountKind::Gmail,
                                              identity->email,
                                              name.empty() ? identity->email : name,
                                              request.colour,
                                              request.sync_window,
                                              {}};
    }
    // These checks come after the browser step because a new account's address is known only from
    // the sign-in.
    if (auto valid = sync::validate_account_setup(settings); !valid) co_return std::unexpected(std::move(valid.error()));
    if (!acceptable_preferences(settings)) co_return std::unexpected(protocol(sign_in_texts::kGoogleInvalidPreferences));
    // A cancel that came after the browser's answer still holds until the account is written.
    if (*attempt) {
        // The claim has to succeed before the store is changed; if it fails, its error ends the
        // flow and no account is written.
        if (auto claimed = core.setup_attempts().claim_setup_attempt(**attempt); !claimed)
            co_return std::unexpected(std::move(claimed.error()));
    }

    // The closure takes copies of all it needs, so the storage job does not refer to this
    // coroutine's variables.
    auto adding = core.run_storage(
        [settings, identity = *identity, client_id = client->client_id(), existing = request.existing_account,
         selection = request.profile_selection](store::Store& store) -> std::expected<contracts::Account, CoreError> {
            // With an existing id the store updates that account; without one it adds a new
            // account under the chosen profile.
            auto added = store::add_google_account(store, store::account_profile_steps(), settings, identity.subject,
                                                   client_id, existing, selection);
            if (!added) return std::unexpected(storage_error_to_core(added.error()));
            return std::move(*added);
        });
    auto add = co_await std::move(adding);
    if (!add) co_return std::unexpected(std::move(add.error()));
    // A reconnected account has its lifecycle refreshed, while a new one gets its first sync
    // requested.
    auto lifecycle = request.existing_account ? refresh_account_lifecycle(core, add->id)
                                              : request_account_sync(core, add->id);
    if (auto started = co_await std::move(lifecycle); !started) co_return std::unexpected(std::move(started.error()));
    // Reached only when the account is stored and its lifecycle step has succeeded.
    wake_configuration_workers(core);
    co_return std::move(*add);
}

rt::Awaitable<std::expected<void, CoreError>> authorize_google_deletion(const Core& core, contracts::LocalId account,
                                                                         std::optional<std::string> attempt_id) {
    // This first read turns away a missing or non-Gmail account before the gate is taken. The
    // identity is not used from it but from the second read below.
    auto read = read_account(core, account);
    auto stored = co_await std::move(read);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (stored->first.kind != contracts::AccountKind::Gmail) {
        co_return std::unexpected(protocol(sign_in_texts::kGoogleChooseGoogleAccount));
    }
    auto permit = core.google_accounts().gate().try_acquire();
    if (!permit) co_return std::unexpected(protocol(sign_in_texts::kGoogleAlreadyOpen));
    auto client = core.google_accounts().client();
    if (!client) co_return std::unexpected(not_configured());
    // Read again under the gate: a sign-in that finished meanwhile may have recorded the identity.
    auto reread = read_account(core, account);
    auto current = co_await std::move(reread);
    if (!current) co_return std::unexpected(std::move(current.error()));
    const auto& identity = current->second;
    // The deletion grant extends a known user's sign-in, so an account without a recorded identity
    // has to sign in first.
    if (!identity) co_return std::unexpected(protocol(sign_in_texts::kGoogleSignInFirst));
    // The vault entry's name includes the client id. An identity recorded under another
    // registration has no grant under this one, so the user is asked to sign in again.
    if (identity->client_id != client->client_id()) {
        co_return std::unexpected(contracts::core_error_from_provider(
            contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    }
    // The request below uses the standard set plus full mail. With a different configured list the
    // new grant would replace the stored one with other scopes than the configuration names.
    if (!google::is_standard_scope_set(configured_scopes(*client))) co_return std::unexpected(invalid());
    // The registration must be marked as allowed to ask for the full-mail scope; otherwise the
    // flow stops before a browser opens.
    if (!client->options().full_mail_scope) {
        co_return std::unexpected(CoreError{"Unsupported", sign_in_texts::kGoogleDeletionAwaitingVerification, false});
    }
    auto attempt = register_sign_in_attempt(core, attempt_id);
    if (!attempt) co_return std::unexpected(std::move(attempt.error()));
    // The recorded user is passed as expected, which also supplies the hint, so consent given by a
    // different Google user is refused in exchange_and_save.
    auto start = start_google_authorization(core, client, GoogleIdentity{identity->subject, identity->email},
                                            std::nullopt, google::deletion_scopes());
    auto authorization = co_await std::move(start);
    if (!authorization) co_return std::unexpected(std::move(authorization.error()));
    auto browse = browse_and_wait(core, std::move(*authorization), attempt->get());
    auto signed_in = co_await std::move(browse);
    if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
    // Nothing is written to the store here: the exchange has already replaced the vault grant with
    // one that holds the deletion scopes, and that grant is what google_grant_allows_deletion
    // looks at.
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
