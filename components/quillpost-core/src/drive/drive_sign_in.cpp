// The drive's browser sign-in: an authorization-code grant with PKCE at the mail sign-in server, redeemed when the
// system hands the redirect back as a deep link, then exchanged at the drive service for the first drive token.

#include "core/blocking_work.hpp"
#include "drive/drive_codes.hpp"
#include "drive/drive_jobs.hpp"
#include "drive/drive_transport.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "quillpost/core/texts.hpp"
#include "sign_in/pkce.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
namespace texts_d = drive_texts;

namespace {

// The limit is inclusive: a sign-in started at second 100 can still be redeemed at second 700, and
// no later.
constexpr auto kSignInTimeout = std::chrono::seconds(600);
constexpr std::size_t kMaxCodeBytes = 4095;

// Plus signs must turn into spaces before the percent decoding. In the other order an encoded plus
// would be lost: "a+b%2Bc" has to give "a b+c", not "a b c".
std::string form_decode(std::string_view text) {
    std::string plus(text);
    for (char& c : plus)
        if (c == '+') c = ' ';
    return contracts::text::percent_decode(plus);
}

// Runs only after complete_drive_sign_in has matched the state and taken the pending entry, so a
// failure at any step here means the user starts a new sign-in. The order matters: the code buys
// mail tokens, the mail access token buys a drive token, and nothing is stored until the drive has
// named the expected mailbox.
rt::Awaitable<std::expected<void, CoreError>> redeem(Core core, PendingDriveSignIn pending,
                                                      std::map<std::string, std::string> callback) {
    auto code = callback.find("code");
    // A callback with a matching state but no usable code counts as a cancelled sign-in. A missing
    // or empty code and one of 4096 bytes or more all end here, before any request is sent.
    if (code == callback.end() || code->second.empty() || code->second.size() > kMaxCodeBytes)
        co_return std::unexpected(contracts::protocol_core_error(texts::kDriveSignInCancelled));
    const DriveLinkOptions options = core.drive().options();
    // The redirect address must equal the one sent to the login page, so both come from
    // drive_redirect_uri. The verifier proves that this code answers the challenge made in
    // start_drive_sign_in.
    auto token_request = detail::run_named_blocking(
        core,
        [options, code = code->second, verifier = pending.code_verifier]() {
            return drive::refresh_drive_grant(options, {{"grant_type", "authorization_code"},
                                                        {"client_id", std::string(kDriveClientId)},
                                                        {"redirect_uri", drive_redirect_uri(options)},
                                                        {"code", code},
                                                        {"code_verifier", verifier}});
        },
        texts::kDriveBrowserStopped);
    auto tokens = co_await std::move(token_request);
    if (!tokens) co_return std::unexpected(std::move(tokens.error()));
    // The access token alone would serve just this once. Later drive tokens come from the saved
    // refresh token, so a reply without one cannot make a lasting link.
    if (!tokens->refresh_token) co_return std::unexpected(contracts::protocol_core_error(texts::kDriveNoRefreshToken));

    auto gate = load_drive_link(core, pending.account);
    auto settings = co_await std::move(gate);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    auto base_read = drive_base_url(core, pending.account);
    auto base = co_await std::move(base_read);
    if (!base) co_return std::unexpected(std::move(base.error()));
    // The address may have changed since the start: check it again before the mail token leaves.
    auto host_check = check_drive_host(core, pending.account, *base);
    if (auto trusted = co_await std::move(host_check); !trusted) co_return std::unexpected(std::move(trusted.error()));
    auto exchange = detail::run_named_blocking(
        core,
        [options, url = *base, access = tokens->access_token]() {
            return drive::exchange_drive_token(options, url, access);
        },
        texts::kDriveBrowserStopped);
    auto exchanged = co_await std::move(exchange);
    if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));
    // The user may have signed in to another mailbox in the browser. The comparison comes before
    // the save, so a foreign grant never replaces the one of this account.
    if (!drive::same_mailbox(exchanged->user.email, settings->email))
        co_return std::unexpected(contracts::protocol_core_error(texts::kDriveOtherEmail));

    // The 1 is the grant version, the only one that exchange_new_token accepts when it loads the
    // grant again.
    auto save = save_drive_grant(core, pending.account, DriveGrant{1, exchanged->user.email, *tokens->refresh_token});
    if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
    {
        // Cached tokens are written under the gate that drive_access_token also takes, so this
        // write does not mix with a running refresh. The block gives the permit back before the
        // paused saves are woken, as they need the gate to get their token.
        auto permit = co_await core.drive().state().token_gate().acquire();
        // The expiry can be dereferenced because exchange_drive_token has already refused a reply
        // whose time does not parse.
        core.drive().state().cache_token(pending.account,
                                         CachedDriveToken{exchanged->token, *drive::exchange_expiry(*exchanged)});
    }
    // Every save of the account that the drive paused goes on with the new sign-in.
    auto wake = wake_paused_drive_saves(core, pending.account, std::nullopt);
    co_return co_await std::move(wake);
}

}  // namespace

// One slash and no host: a scheme of "mailapp" gives "mailapp:/oauth". With two slashes "oauth"
// would become the host, and parse_drive_callback would refuse the link.
std::string drive_redirect_uri(const DriveLinkOptions& options) {
    return options.app_scheme + ":/oauth";
}

// Accepts only the exact address made by drive_redirect_uri plus a query, then splits the query
// into decoded pairs. "code=ab&state=x%3D" gives code "ab" and state "x=". A missing query gives
// an empty table, not an error; the callers check for the names they need.
std::expected<std::map<std::string, std::string>, CoreError> parse_drive_callback(const DriveLinkOptions& options,
                                                                                  std::string_view text) {
    auto invalid = [] { return std::unexpected(contracts::protocol_core_error(texts::kDriveInvalidCallback)); };
    auto url = contracts::Url::parse(text);
    if (!url || url->scheme() != options.app_scheme || url->has_host() || url->path() != "/oauth" ||
        url->fragment())
        return invalid();
    std::map<std::string, std::string> table;
    std::string_view query = url->query().value_or(std::string_view());
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view piece = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        // Empty pieces are skipped, so "code=a&&state=b" still holds two pairs. A piece without an
        // equals sign becomes a name with an empty value.
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        std::string name = form_decode(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        // A repeated name makes the whole callback invalid instead of letting one value win. Names
        // are compared after decoding, so "code=a&c%6Fde=b" is refused too.
        if (!table.emplace(std::move(name), std::move(value)).second) return invalid();
    }
    return table;
}

rt::Awaitable<std::expected<contracts::DriveLinkStatus, CoreError>> start_drive_sign_in(Core core, LocalId account) {
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    // A drive address that could not receive the mail token is refused before the user signs in for nothing.
    auto base_read = drive_base_url(core, account);
    auto base = co_await std::move(base_read);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto host_check = check_drive_host(core, account, *base);
    if (auto trusted = co_await std::move(host_check); !trusted) co_return std::unexpected(std::move(trusted.error()));

    const DriveLinkOptions& options = core.drive().options();
    // The verifier stays in the pending entry and only its hash goes into the page address; the
    // token request reveals it later. The state ties the redirect to this attempt.
    const std::string verifier = sign_in::random_base64url(core.random(), 32);
    const std::string challenge = sign_in::s256_challenge(verifier);
    const std::string state = sign_in::random_base64url(core.random(), 16);
    auto login = contracts::Url::parse(options.issuer + "/login");
    if (!login) co_return std::unexpected(contracts::protocol_core_error(texts::kDriveInvalidIssuer));
    std::string page = login->href_without_fragment();
    // The parameters join an existing query with "&" and otherwise open one. The fragment is left
    // off because anything appended after it would not reach the server.
    page += login->query() ? "&" : "?";
    page += sign_in::form_encode({{"response_type", "code"},
                                  {"client_id", std::string(kDriveClientId)},
                                  {"redirect_uri", drive_redirect_uri(options)},
                                  {"scope", "openid offline_access"},
                                  {"state", state},
                                  {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"}});

    // Stored before the browser opens, since the redirect can arrive while the launch is still
    // being awaited. The entry is not looked up by account; it carries the account itself, and the
    // callback link does not name one.
    core.drive().state().set_pending(PendingDriveSignIn{state, verifier, core.timers().clock().steady_now(), account});
    core.drive().state().clear_error(account);
    auto open = detail::run_named_blocking(
        core,
        [launcher = core.url_launcher_handle(), page]() {
            return open_sign_in_in_browser(*launcher, page, SignInVariant::Drive);
        },
        texts::kDriveBrowserStopped);
    auto opened = co_await std::move(open);
    if (!opened) {
        // A launch that failed outright clears the attempt. If only the worker stopped, the entry
        // is kept, so a redirect that still arrives can be redeemed.
        if (opened.error().text != texts::kDriveBrowserStopped.id()) core.drive().state().clear_pending();
        co_return std::unexpected(std::move(opened.error()));
    }
    auto status = drive_link_status(core, account);
    co_return co_await std::move(status);
}

// Failures up to the taking of the pending entry are only returned, since no account is tied to
// them yet. From then on the outcome is also recorded as that account's error state.
rt::Awaitable<std::expected<void, CoreError>> complete_drive_sign_in(Core core, std::string url) {
    auto callback = parse_drive_callback(core.drive().options(), url);
    if (!callback) co_return std::unexpected(std::move(callback.error()));
    DriveState& state = core.drive().state();
    if (!state.pending()) co_return std::unexpected(contracts::protocol_core_error(texts::kDriveSignInNotStarted));
    const auto now = core.timers().clock().steady_now();
    // Time and state are tested as the condition of the take, so a late or foreign callback does
    // not use up the entry, and of two equal callbacks only one goes on to redeem.
    auto taken = state.take_pending_if([&](const PendingDriveSignIn& pending) {
        // An entry stored after the clock was read has a start later than now; it counts as in
        // time instead of giving a negative age.
        const bool in_time = pending.started_at > now || now - pending.started_at <= kSignInTimeout;
        auto sent = callback->find("state");
        return in_time && sent != callback->end() && sent->second == pending.state;
    });
    if (!taken) {
        // The entry may have gone since the first look, for example to another callback, and then
        // the answer is "not started" rather than "expired".
        if (!state.pending()) co_return std::unexpected(contracts::protocol_core_error(texts::kDriveSignInNotStarted));
        co_return std::unexpected(contracts::protocol_core_error(texts::kDriveSignInExpired));
    }
    // Copied first, because the entry is moved into redeem on the next line while the account is
    // still needed for the result.
    const LocalId account = taken->account;
    auto run = redeem(core, std::move(*taken), std::move(*callback));
    auto result = co_await std::move(run);
    if (result) {
        state.clear_error(account);
    } else {
        state.set_error(account, contracts::user_text_of(result.error()));
    }
    co_return result;
}

}  // namespace quillpost::core
