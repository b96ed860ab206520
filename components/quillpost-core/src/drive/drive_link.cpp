// The drive link's addresses, account gate, status, error mapping, records and saved sign-in.

#include <algorithm>

#include "accounts/account_kind.hpp"
#include "core/blocking_work.hpp"
#include "drive/drive_codes.hpp"
#include "drive/drive_jobs.hpp"
#include "drive/drive_records.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
namespace texts_d = drive_texts;

namespace {

CoreError protocol(contracts::Text message) {
    return contracts::protocol_core_error(message);
}

// Within this file, check_drive_host reads this key and confirm_drive_host writes it, so both must
// keep building it here; a key changed on one side alone would make every earlier confirmation
// unreadable.
std::string confirmed_host_setting(LocalId account) {
    return drive_confirmed_host_setting(account);
}

}  // namespace

// --- DriveState ------------------------------------------------------------------------------------------------

std::optional<CachedDriveToken> DriveState::cached_token(LocalId account) const {
    // The lock covers the copy as well as the lookup. The token is handed out by value, so a later
    // drop_token or cache_token cannot change what a caller already holds. Expiry is not looked
    // at: an expired token is returned like a fresh one.
    contracts::MutexLock lock(mutex_);
    auto found = tokens_.find(account);
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
}

void DriveState::cache_token(LocalId account, CachedDriveToken token) {
    contracts::MutexLock lock(mutex_);
    // Replaces a token that is already there; a plain insert would keep the older one.
    tokens_.insert_or_assign(account, std::move(token));
}

void DriveState::drop_token(LocalId account) {
    contracts::MutexLock lock(mutex_);
    tokens_.erase(account);
}

void DriveState::set_pending(PendingDriveSignIn pending) {
    contracts::MutexLock lock(mutex_);
    // There is one slot for all accounts, so a sign-in started for one account replaces a pending
    // one of another. Readers therefore have to compare the account, as drive_link_status does.
    pending_ = std::move(pending);
}

std::optional<PendingDriveSignIn> DriveState::pending() const {
    contracts::MutexLock lock(mutex_);
    return pending_;
}

void DriveState::clear_pending(std::optional<LocalId> account) {
    contracts::MutexLock lock(mutex_);
    // Without an account, whatever is pending goes. With one, only that account's sign-in goes:
    // clearing account 1 while account 2 is signing in changes nothing.
    if (pending_ && (!account || pending_->account == *account)) pending_.reset();
}

void DriveState::set_error(LocalId account, contracts::UserText message) {
    contracts::MutexLock lock(mutex_);
    // Only the latest message per account is kept. It stays until the next set_error or a
    // clear_error, and drive_link_status reports it for as long.
    errors_.insert_or_assign(account, std::move(message));
}

void DriveState::clear_error(LocalId account) {
    contracts::MutexLock lock(mutex_);
    errors_.erase(account);
}

std::optional<contracts::UserText> DriveState::error(LocalId account) const {
    contracts::MutexLock lock(mutex_);
    auto found = errors_.find(account);
    if (found == errors_.end()) return std::nullopt;
    return found->second;
}

// --- Addresses ---------------------------------------------------------------------------------------------------

std::expected<std::string, CoreError> parse_drive_url(std::string_view text) {
    auto url = contracts::Url::parse(text);
    // Text that is no URL at all and a URL that breaks the rules below get different messages, so
    // the user learns whether to retype the address or choose another form of it.
    if (!url) return std::unexpected(protocol(texts::kDriveEnterValidUrl));
    // The parser has two ways to say that there is no host, and both have to be ruled out.
    const bool host = url->host_kind() != contracts::UrlHostKind::None && url->host_kind() != contracts::UrlHostKind::Empty;
    // Paths are later appended to this address as plain text. A query or fragment at its end would
    // swallow them, so neither is accepted.
    if (url->scheme() != "https" || !host || url->has_credentials() || url->query() || url->fragment())
        return std::unexpected(protocol(texts::kDriveUrlRules));
    // Trailing slashes go, so a path "/team//" ends as "/team" and a bare host has no slash at
    // all. Appended paths bring their own leading slash, and addresses can then be compared as
    // strings, which confirm_drive_host and check_drive_host rely on.
    std::string out = url->href();
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::expected<std::string, CoreError> drive_api_url(std::string_view base, std::string_view path) {
    // Normalising a base that is normal already changes nothing of substance, so callers may pass
    // either a raw address or one from drive_base_url.
    auto normal = parse_drive_url(base);
    if (!normal) return normal;
    constexpr std::string_view kApiRoot = "/api/v1";
    std::string root = std::move(*normal);
    // The root is added once only: a base path "/team" with the path "/files" gives
    // "/team/api/v1/files", and a base already ending in "/api/v1" gives the same form without a
    // second root. The given path must start with a slash and may carry a query.
    if (!root.ends_with(kApiRoot)) root += kApiRoot;
    auto url = contracts::Url::parse(root + std::string(path));
    if (!url) return std::unexpected(protocol(texts::kInvalidDriveRequest));
    return url->href();
}

std::expected<std::string, CoreError> check_drive_item_id(std::string_view id) {
    // Checks the length and the alphabet, not where the hyphens stand. That is enough to keep
    // slashes, "?", "&" and "%" out, which matters because ids are put into paths and queries
    // without escaping.
    const bool shaped = id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                                   c == '-';
                        });
    if (!shaped) return std::unexpected(protocol(texts::kInvalidDriveItem));
    return std::string(id);
}

std::expected<std::string, CoreError> drive_open_url(std::string_view base, std::string_view item_id) {
    // The id is checked before the address, so with both wrong the caller gets the item error.
    if (auto id = check_drive_item_id(item_id); !id) return std::unexpected(std::move(id.error()));
    auto normal = parse_drive_url(base);
    if (!normal) return normal;
    auto url = contracts::Url::parse(*normal);
    if (!url) return std::unexpected(protocol(texts::kInvalidDriveUrl));
    // Built on the origin alone: a path in the saved address, such as "/team" or "/api/v1", is
    // dropped here, unlike in drive_api_url.
    return url->origin() + "/app/open/" + std::string(item_id);
}

bool drive_host_trusted(const DriveLinkOptions& options, std::string_view drive_url) {
    auto url = contracts::Url::parse(drive_url);
    if (!url || url->scheme() != "https") return false;
    // The configured default address is accepted by origin, so its path plays no part. This also
    // covers a default whose host is an IP address, which the domain rule below turns away.
    if (auto fallback = contracts::Url::parse(options.default_drive_url); fallback && fallback->same_origin(*url))
        return true;
    // An empty domain has to stop here, since every host ends with the empty string.
    if (url->host_kind() != contracts::UrlHostKind::Domain || options.trusted_domain.empty()) return false;
    const std::string& host = url->host();
    const std::string& domain = options.trusted_domain;
    // The character before the suffix must be a dot. With the domain "corp.test" (9 characters),
    // "a.corp.test" has 11, so index 11 - 9 - 1 = 1 is looked at and holds the dot. "mycorp.test"
    // also has 11 and the same ending, but index 1 is "y", so it is refused. The size test keeps
    // that index in range.
    return host == domain || (host.size() > domain.size() + 1 && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

// --- Errors ------------------------------------------------------------------------------------------------------

CoreError map_drive_error(std::uint16_t status, std::string_view body) {
    // Stays empty when the body is not JSON, has no error object or has a code that is not a
    // string. The mapping then rests on the status alone, so a proxy's HTML page is no failure of
    // its own.
    std::optional<std::string> service_code;
    if (auto parsed = contracts::json::parse_json_value(body)) {
        if (const auto* error = parsed->find("error"); error != nullptr && error->if_object() != nullptr) {
            if (const auto* code = error->find("code"); code != nullptr && code->if_string() != nullptr)
                service_code = *code->if_string();
        }
    }
    auto make = [](std::string_view code, contracts::Text message, bool retryable) {
        return new_core_error(code, message, retryable);
    };
    // The retryable flag steers the save job: run_drive_save_job pauses and schedules a restart
    // when it is true, while most errors with false are recorded against the one message and the
    // job moves on.
    switch (status) {
        case 401:
            return make(texts_d::kAuthRequired, texts::kDriveLinkAgain, false);
        case 403:
            // An empty service_code compares unequal, so a 403 without a readable code falls
            // through to the general no-access error.
            if (service_code == "READ_ONLY_SPACE") return make(texts_d::kReadOnly, texts::kDriveReadOnly, false);
            return make(texts_d::kNoAccess, texts::kDriveNoAccess, false);
        case 404:
            return make(texts_d::kNotFound, texts::kDriveItemGone, false);
        case 413:
            return make(texts_d::kFileTooLarge, texts::kDriveMailTooLarge, false);
        case 422:
            return make(texts_d::kInvalidMail, texts::kDriveRefusedMail, false);
        case 423:
            return make(texts_d::kLegalHold, texts::kDriveLegalHold, false);
        case 429:
        case 503:
            return make(texts_d::kTemporary, texts::kDriveTemporarilyUnavailable, true);
        // Has to be its own case: the 5xx range below would otherwise turn a full drive into a
        // temporary error and have the save job retry it again and again.
        case 507:
            return make(texts_d::kQuotaExceeded, texts::kDriveFull, false);
        default:
            break;
    }
    // Takes the 5xx answers not named above, such as 500 or 502. What is left, for example 400 or
    // 409, is final.
    if (status >= 500 && status <= 599) return make(texts_d::kTemporary, texts::kDriveTemporarilyUnavailable, true);
    return make(texts_d::kDriveError, texts::kDriveRequestFailed, false);
}

// --- Records ------------------------------------------------------------------------------------------------------

std::string serialize_drive_link_status(const contracts::DriveLinkStatus& status) {
    std::string out;
    // Only a starting capacity; a longer status makes the string grow.
    out.reserve(128);
    contracts::json::write_json_to(out, status);
    return out;
}

std::expected<contracts::DriveOptions, CoreError> parse_drive_options(const contracts::JsonValue& value) {
    auto options = contracts::json::read_json_value<contracts::DriveOptions>(value);
    // errors runs parallel to ids, and run_drive_save_job indexes both with the same i, so unequal
    // lengths would read or write past the end. completed may equal the number of ids: such a job
    // has no message left and only needs its final state.
    if (!options || options->errors.size() != options->ids.size() || options->completed > options->ids.size())
        return std::unexpected(protocol(texts::kInvalidDriveJob));
    return std::move(*options);
}

contracts::JobProgress drive_save_progress(const contracts::DriveOptions& options) {
    // An entry that holds a text marks a message that failed; the others are empty.
    const auto failed = static_cast<std::uint32_t>(
        std::count_if(options.errors.begin(), options.errors.end(), [](const auto& e) { return e.has_value(); }));
    const auto completed = static_cast<std::uint32_t>(options.completed);
    // completed counts every handled message, including failures and duplicates, so both are taken
    // off to get the newly stored ones. With 5 handled, 1 failed and 1 duplicate, 3 remain. The
    // comparison before the subtraction keeps inconsistent stored counts from wrapping round to a
    // huge unsigned number.
    const std::uint32_t settled = failed + options.duplicates;
    return contracts::JobProgress{static_cast<std::uint32_t>(options.ids.size()),
                                  completed > settled ? completed - settled : 0, failed, options.duplicates};
}

// --- The saved sign-in ----------------------------------------------------------------------------------------------

std::string write_drive_grant(const DriveGrant& grant) {
    return contracts::json::write_json(grant);
}

std::expected<DriveGrant, CoreError> read_drive_grant(std::string_view stored) {
    // Text that does not read as a grant is an error and not a missing sign-in, so a damaged entry
    // is not shown as an account that was never linked.
    auto grant = contracts::json::read_json_text<DriveGrant>(stored);
    if (!grant) return std::unexpected(protocol(texts::kDriveGrantInvalid));
    return std::move(*grant);
}

// Saving, loading and deleting all take the entry name from here. They have to agree on it, or a
// deleted sign-in would stay behind under another name.
std::string drive_keychain_entry(const Core& core, LocalId account) {
    // The profile digest is computed afresh on each call: it follows the store's canonical directory.
    return drive_sign_in_entry(sync::store_profile_key(*core.store()), account);
}

rt::Awaitable<std::expected<void, CoreError>> save_drive_grant(Core core, LocalId account, DriveGrant grant) {
    // The lambda's captures are evaluated right here, so the entry name and the serialised text
    // are ready before the blocking work starts; the work itself is the vault call alone and does
    // not touch the Core.
    auto task = detail::run_named_blocking(
        core,
        [vault = core.sign_in().vault, entry = drive_keychain_entry(core, account),
         text = write_drive_grant(grant)]() -> std::expected<void, CoreError> { return vault->store(entry, text); },
        texts::kDriveKeychainStopped);
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<std::optional<DriveGrant>, CoreError>> load_drive_grant(Core core, LocalId account) {
    // There are three outcomes to tell apart: an error, an empty optional when the vault holds no
    // entry, and the grant.
    auto task = detail::run_named_blocking(
        core,
        [vault = core.sign_in().vault, entry = drive_keychain_entry(core, account)]() {
            return vault->load(entry);
        },
        texts::kDriveKeychainStopped);
    auto loaded = co_await std::move(task);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    // No entry is the normal state of an account that is not linked, so it succeeds with an empty
    // value.
    if (!*loaded) co_return std::optional<DriveGrant>();
    auto grant = read_drive_grant(**loaded);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    co_return std::optional<DriveGrant>(std::move(*grant));
}

rt::Awaitable<std::expected<void, CoreError>> delete_drive_grant(Core core, LocalId account) {
    auto task = detail::run_named_blocking(
        core,
        [vault = core.sign_in().vault, entry = drive_keychain_entry(core, account)]() -> std::expected<void, CoreError> {
            return vault->remove(entry);
        },
        texts::kDriveKeychainStopped);
    co_return co_await std::move(task);
}

// --- The link ------------------------------------------------------------------------------------------------------

rt::Awaitable<std::expected<contracts::AccountSettings, CoreError>> load_drive_link(Core core, LocalId account) {
    // The kind first: Local Folders has no settings of a server to read.
    auto kind = co_await listed_account_kind(core, account);
    if (!kind) co_return std::unexpected(std::move(kind.error()));
    // This is the account gate. drive_base_url, set_drive_url and unlink_drive pass through it
    // first, and drive_link_status and confirm_drive_host reach it by way of drive_base_url, so
    // another kind of account fails before anything is read or changed for it.
    if (*kind != contracts::AccountKind::Ruzuvir)
        co_return std::unexpected(unsupported_core_error(texts::kDriveRequiresRuzuvir));
    auto read = core.run_storage([account](store::Store& store) -> std::expected<contracts::AccountSettings, CoreError> {
        auto settings = store::get_account_settings(store, account);
        if (!settings) {
            // A missing account gets the drive link's own not-found code; other storage errors
            // keep the general mapping.
            if (settings.error().kind() == store::StoreErrorKind::NotFound)
                return std::unexpected(new_core_error(texts_d::kNotFound, contracts::kItemNotFound, false));
            return std::unexpected(storage_error_to_core(settings.error()));
        }
        return std::move(*settings);
    });
    auto settings = co_await std::move(read);
    co_return settings;
}

rt::Awaitable<std::expected<std::string, CoreError>> drive_base_url(Core core, LocalId account) {
    // The address is looked up in a fixed order: the one saved by set_drive_url, then the
    // account's "drive_url" endpoint, then the configured default.
    auto gate = load_drive_link(core, account);
    auto settings = co_await std::move(gate);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    auto read = core.run_storage([key = drive_url_setting(account)](store::Store& store)
                                     -> std::expected<std::optional<std::string>, CoreError> {
        auto value = store::read_setting_task(store, key);
        if (!value) return std::unexpected(storage_error_to_core(value.error()));
        return std::move(*value);
    });
    auto stored = co_await std::move(read);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    // The first source that exists decides. If its text breaks the address rules, the call fails
    // and does not fall back to the next source, so requests never go quietly to a different
    // drive.
    if (*stored) co_return parse_drive_url(**stored);
    if (auto endpoint = settings->endpoints.find("drive_url"); endpoint != settings->endpoints.end())
        co_return parse_drive_url(endpoint->second);
    co_return parse_drive_url(core.drive().options().default_drive_url);
}

rt::Awaitable<std::expected<contracts::DriveLinkStatus, CoreError>> drive_link_status(Core core, LocalId account) {
    auto base = drive_base_url(core, account);
    auto url = co_await std::move(base);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto load = load_drive_grant(core, account);
    auto grant = co_await std::move(load);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    contracts::DriveLinkStatus status;
    status.url = std::move(*url);
    // The account counts as linked when a grant is stored; no request is sent to the drive to find
    // out.
    if (*grant) status.linked_as = (*grant)->email;
    if (auto pending = core.drive().state().pending(); pending && pending->account == account) {
        const auto now = core.timers().clock().steady_now();
        // A pending sign-in counts for less than 600 seconds: started 599 seconds ago it still
        // shows as linking, at 600 it no longer does. The entry itself is left in place. A start
        // later than now counts as just begun.
        status.linking = pending->started_at > now || now - pending->started_at < std::chrono::seconds(600);
    }
    if (auto error = core.drive().state().error(account)) {
        // The error goes out both as finished English and as text id with arguments, so a reader
        // can show it in another language.
        status.error = error->english();
        status.error_text = error->id();
        status.error_args = contracts::text_args(*error);
    }
    co_return status;
}

rt::Awaitable<std::expected<void, CoreError>> check_drive_host(Core core, LocalId account, std::string base_url) {
    // An address accepted by drive_host_trusted needs no confirmation, and the store is not read
    // for it.
    if (drive_host_trusted(core.drive().options(), base_url)) co_return std::expected<void, CoreError>{};
    auto read = core.run_storage([key = confirmed_host_setting(account)](store::Store& store)
                                     -> std::expected<std::optional<std::string>, CoreError> {
        auto value = store::read_setting_task(store, key);
        if (!value) return std::unexpected(storage_error_to_core(value.error()));
        return std::move(*value);
    });
    auto confirmed = co_await std::move(read);
    if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
    // Compares whole strings, path included. confirm_drive_host saves the form parse_drive_url
    // returns, so base_url must be in that form too; one with a trailing slash would not match.
    if (*confirmed && **confirmed == base_url) co_return std::expected<void, CoreError>{};
    co_return std::unexpected(new_core_error(texts_d::kHostUnconfirmed, texts::kDriveHostUnconfirmed, false));
}

rt::Awaitable<std::expected<contracts::DriveLinkStatus, CoreError>> set_drive_url(Core core, LocalId account,
                                                                                 std::string url) {
    // The gate and the address check both come before the write, so a refused call leaves the
    // saved address and the cached token as they were.
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    auto normal = parse_drive_url(url);
    if (!normal) co_return std::unexpected(std::move(normal.error()));
    auto write = core.run_storage([account, normal = *normal](store::Store& store) -> std::expected<void, CoreError> {
        // A confirmation names one exact address, so the one given for an earlier address does not carry over.
        if (auto put = store::write_setting(store, drive_url_setting(account), contracts::json::write_json(normal));
            !put)
            return std::unexpected(storage_error_to_core(put.error()));
        return {};
    });
    // The token is dropped only once the new address is saved. In the other order, a request in
    // between could cache a fresh token from the old address.
    if (auto written = co_await std::move(write); !written) co_return std::unexpected(std::move(written.error()));
    {
        // A request that holds the gate has its token already; the next one is exchanged at the new address.
        auto permit = co_await core.drive().state().token_gate().acquire();
        core.drive().state().drop_token(account);
    }
    auto status = drive_link_status(core, account);
    co_return co_await std::move(status);
}

rt::Awaitable<std::expected<contracts::DriveLinkStatus, CoreError>> confirm_drive_host(Core core, LocalId account,
                                                                                      std::string url) {
    auto base_read = drive_base_url(core, account);
    auto base = co_await std::move(base_read);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto normal = parse_drive_url(url);
    // Both sides of the comparison below have been through parse_drive_url, so a trailing slash in
    // the given text makes no difference.
    if (!normal) co_return std::unexpected(std::move(normal.error()));
    // The user confirmed the address the page showed; if another is in force by now, that one is still unconfirmed.
    if (*normal != *base)
        co_return std::unexpected(new_core_error(texts_d::kHostUnconfirmed, texts::kDriveHostUnconfirmed, false));
    // Nothing is saved for an address that needs no confirmation. The jobs are still woken below,
    // as they may have paused under an earlier address.
    if (!drive_host_trusted(core.drive().options(), *base)) {
        auto write = core.run_storage([account, normal = *normal](store::Store& store) -> std::expected<void, CoreError> {
            // There is one confirmation per account, and a new one replaces the last.
            auto put = store::write_setting(store, confirmed_host_setting(account), contracts::json::write_json(normal));
            if (!put) return std::unexpected(storage_error_to_core(put.error()));
            return {};
        });
        if (auto written = co_await std::move(write); !written)
            co_return std::unexpected(std::move(written.error()));
    }
    // Comes after the write so that a woken job finds the confirmation in place. Only jobs paused
    // by this very text are woken; one paused for another reason stays paused.
    auto wake = wake_paused_drive_saves(core, account, texts::kDriveHostUnconfirmed);
    if (auto woken = co_await std::move(wake); !woken) co_return std::unexpected(std::move(woken.error()));
    auto status = drive_link_status(core, account);
    co_return co_await std::move(status);
}

rt::Awaitable<std::expected<contracts::DriveLinkStatus, CoreError>> unlink_drive(Core core, LocalId account) {
    auto gate = load_drive_link(core, account);
    if (auto settings = co_await std::move(gate); !settings) co_return std::unexpected(std::move(settings.error()));
    // Limited to this account, so a sign-in under way for another one survives. The saved address
    // and its confirmation are kept, and linking again uses them.
    core.drive().state().clear_pending(account);
    auto remove = delete_drive_grant(core, account);
    // If the vault cannot remove the grant, the call ends here with the cached token still in
    // place, and the account goes on showing as linked.
    if (auto removed = co_await std::move(remove); !removed) co_return std::unexpected(std::move(removed.error()));
    {
        // Waits for the current holder of the gate, so a token which that holder caches is dropped
        // as well.
        auto permit = co_await core.drive().state().token_gate().acquire();
        core.drive().state().drop_token(account);
    }
    auto status = drive_link_status(core, account);
    co_return co_await std::move(status);
}

}  // namespace quillpost::core
