// Drive access tokens and authorised drive requests.

#include "core/blocking_work.hpp"
#include "drive/drive_codes.hpp"
#include "drive/drive_transport.hpp"
#include "quillpost/core/drive.hpp"
#include "drive/drive_retry.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
namespace texts_d = drive_texts;

namespace {

// The grant's refresh and the exchange, with the token gate held by the caller.
rt::Awaitable<std::expected<std::string, CoreError>> exchange_new_token(Core core, LocalId account) {
    // The mail sign-in's token goes only to a drive host the link trusts; check before anything is sent.
    auto base_first = drive_base_url(core, account);
    // Kept for the whole function: the address checked here is compared with the one read again
    // after the refresh.
    auto base = co_await std::move(base_first);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto host_check = check_drive_host(core, account, *base);
    if (auto trusted = co_await std::move(host_check); !trusted) co_return std::unexpected(std::move(trusted.error()));

    auto load = load_drive_grant(core, account);
    auto grant = co_await std::move(load);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    // The result has two layers: the outer one fails when the grant could not be loaded, the inner
    // one is empty when the account has none. Only the second case asks the user to link.
    if (!*grant) co_return std::unexpected(new_core_error(texts_d::kAuthRequired, texts::kDriveLinkToAccount, false));
    if ((*grant)->version != 1) co_return std::unexpected(contracts::protocol_core_error(texts::kDriveGrantOutdated));

    const DriveLinkOptions options = core.drive().options();
    // The HTTP call blocks, so it runs on a worker while this coroutine waits. The closure owns
    // copies of the options and the token and does not depend on this frame.
    auto refresh = detail::run_named_blocking(
        core,
        [options, refresh_token = (*grant)->refresh_token]() {
            return drive::refresh_drive_grant(options, {{"grant_type", "refresh_token"},
                                                        {"client_id", std::string(kDriveClientId)},
                                                        {"refresh_token", refresh_token}});
        },
        texts::kDriveWorkerStopped);
    auto refreshed = co_await std::move(refresh);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    // A reply without a refresh token leaves the saved grant as it is, and the old token stays in
    // use.
    if (refreshed->refresh_token) {
        // The issuer has retired the old refresh token: keep the new one before anything else can fail.
        DriveGrant rotated = **grant;
        // Only the token is replaced; the version and the mailbox carry over, and the mailbox is
        // what the identity check below relies on.
        rotated.refresh_token = *refreshed->refresh_token;
        auto save = save_drive_grant(core, account, std::move(rotated));
        if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
    }

    // The account's address can change while the refresh is awaited. An unchanged address needs no
    // second check, but a new one must pass before it receives the access token.
    auto base_again = drive_base_url(core, account);
    auto exchange_base = co_await std::move(base_again);
    if (!exchange_base) co_return std::unexpected(std::move(exchange_base.error()));
    if (*exchange_base != *base) {
        auto recheck = check_drive_host(core, account, *exchange_base);
        if (auto trusted = co_await std::move(recheck); !trusted) co_return std::unexpected(std::move(trusted.error()));
    }
    auto exchange = detail::run_named_blocking(
        core,
        [options, url = *exchange_base, access = refreshed->access_token]() {
            return drive::exchange_drive_token(options, url, access);
        },
        texts::kDriveWorkerStopped);
    auto exchanged = co_await std::move(exchange);
    if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));
    // Checked before the token is cached, so a drive token for another mailbox is neither kept nor
    // returned.
    if (!drive::same_mailbox(exchanged->user.email, (*grant)->email))
        co_return std::unexpected(contracts::protocol_core_error(texts::kDriveIdentityChanged));
    core.drive().state().cache_token(account, CachedDriveToken{exchanged->token, *drive::exchange_expiry(*exchanged)});
    co_return exchanged->token;
}

}  // namespace

// The permit is held through the whole refresh. Callers that arrive meanwhile wait, then find the
// new token in the cache instead of spending the same refresh token a second time. The gate is
// shared by all accounts, so one account's refresh also holds up the others.
rt::Awaitable<std::expected<std::string, CoreError>> drive_access_token(Core core, LocalId account) {
    auto permit = co_await core.drive().state().token_gate().acquire();
    if (auto cached = core.drive().state().cached_token(account)) {
        // The margin of 60 seconds keeps a token from running out on its way. One that expires at
        // 12:00:00 is used up to just before 11:59:00; from then on a new one is fetched.
        if (cached->expires_at > core.timers().clock().now() + std::chrono::seconds(60)) co_return cached->token;
    }
    auto fresh = exchange_new_token(core, account);
    co_return co_await std::move(fresh);
}

// Sends one request with the account's token and repeats it once if the drive rejects that token.
// Any 2xx status is a success; every other final status becomes an error through map_drive_error.
rt::Awaitable<std::expected<DriveResponse, CoreError>> send_drive_request(Core core, DriveRequest request) {
    auto base_read = drive_base_url(core, request.account);
    auto base = co_await std::move(base_read);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto url = drive_api_url(*base, request.path);
    if (!url) co_return std::unexpected(std::move(url.error()));
    const DriveLinkOptions options = core.drive().options();
    // The second round exists only for a 401 in the first. A second 401 is mapped like any other
    // error status, so a drive that keeps refusing cannot cause a loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto token_step = drive_access_token(core, request.account);
        auto token = co_await std::move(token_step);
        if (!token) co_return std::unexpected(std::move(token.error()));
        drive::Outgoing outgoing;
        outgoing.method = request.method;
        outgoing.url = *url;
        outgoing.headers = {{"Authorization", "Bearer " + *token}};
        if (request.content_type) outgoing.headers.emplace_back("Content-Type", *request.content_type);
        // Copied, not moved, because the second round needs the same body again.
        outgoing.body = request.body;
        outgoing.limit = request.limit;
        auto send = detail::run_named_blocking(
            core, [options, outgoing]() -> std::expected<drive::Answer, CoreError> {
                auto answer = drive::fetch(options, outgoing);
                if (!answer) return std::unexpected(drive::fetch_error(answer.error(), texts::kDriveUnreachableRetry));
                return std::move(*answer);
            },
            texts::kDriveWorkerStopped);
        auto answer = co_await std::move(send);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        if (answer->status >= 200 && answer->status <= 299)
            co_return DriveResponse{answer->status, std::move(answer->body)};
        if (answer->status == 401 && attempt == 0) {
            auto gate = co_await core.drive().state().token_gate().acquire();
            // Without the drop the next round would get the same rejected token from the cache.
            // The permit ends with this block, before drive_access_token asks for the gate again.
            core.drive().state().drop_token(request.account);
            continue;
        }
        // The wait the drive asks for is recorded for the account before the error is returned.
        // The header name is in lower case because Answer::header compares it exactly.
        if (auto delay = drive_retry_after_of(answer->status, answer->header("retry-after")))
            record_drive_retry_after(core, request.account, *delay);
        co_return std::unexpected(map_drive_error(static_cast<std::uint16_t>(answer->status), answer->body));
    }
    co_return std::unexpected(new_core_error(texts_d::kAuthRequired, texts::kDriveLinkAgain, false));
}

}  // namespace quillpost::core
