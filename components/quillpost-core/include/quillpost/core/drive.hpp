#pragma once
// The drive link: an account of the maker's mail service joined to the maker's cloud drive. It keeps the account's
// drive address (a setting, the account's discovered endpoint or the built-in default), the browser sign-in whose
// refresh token lives in the credential vault, and, in memory only, the drive access tokens derived from it. The
// drive commands (browse, share, attach, open) and the save-to-drive job call the drive service through
// send_drive_request. Brings in Boost.Asio.
//
// The mail sign-in's access token is handed over (exchanged) only at a drive host the link trusts: the host of the
// built-in default, a host under the issuer's trusted domain, or a drive address the user confirmed for the account.
// Any other address is refused before anything is sent to it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/drive_options.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// The maker's servers as this build knows them; tests point them at their fakes.
inline constexpr std::string_view kDriveIssuer = "https://account.ruzuvir.com";
inline constexpr std::string_view kDefaultDriveUrl = "https://drive.ruzuvir.com";
inline constexpr std::string_view kDriveTrustedDomain = "ruzuvir.com";
inline constexpr std::string_view kDriveAppScheme = "com.quillpost.desktop";
inline constexpr std::string_view kDriveClientId = "quillpost-desktop";

// The largest message saved to the drive and the largest drive file attached to a draft, in bytes.
inline constexpr std::uint64_t kDriveMessageLimit = 26'214'400;
inline constexpr std::uint64_t kDriveDownloadLimit = 104'857'600;
inline constexpr std::uint64_t kDriveJsonLimit = 2'097'152;
inline constexpr std::size_t kMaxDriveSaveMessages = 50;

struct DriveLinkOptions {
    // The https origin of the mail sign-in server; its token endpoint is issuer + "/auth/token".
    std::string issuer = std::string(kDriveIssuer);
    std::string default_drive_url = std::string(kDefaultDriveUrl);
    // Drive hosts equal to this domain or under it receive the exchange without the user's confirmation.
    std::string trusted_domain = std::string(kDriveTrustedDomain);
    // The private-use scheme of the sign-in's redirect ("<scheme>:/oauth").
    std::string app_scheme = std::string(kDriveAppScheme);
    // A certificate authority trusted beside the system's roots and "HOST:PORT:TO-HOST:TO-PORT" entries: only tests
    // set them, no setting reaches them.
    std::string extra_ca_pem;
    std::vector<std::string> connect_to;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{90'000};
};

// A drive access token held in memory.
struct CachedDriveToken {
    std::string token;
    std::chrono::system_clock::time_point expires_at;
};

// The one browser sign-in under way.
struct PendingDriveSignIn {
    std::string state;
    std::string code_verifier;
    std::chrono::steady_clock::time_point started_at;
    contracts::LocalId account;
};

// The in-memory state of the drive link, one per Core; everything is empty at start. `token_gate` is held across a
// token refresh and exchange, so one refresh runs at a time and a request that waited finds the token cached.
class DriveState {
  public:
    [[nodiscard]] contracts::runtime::FairSemaphore& token_gate() const noexcept { return *token_gate_; }

    [[nodiscard]] std::optional<CachedDriveToken> cached_token(contracts::LocalId account) const;
    void cache_token(contracts::LocalId account, CachedDriveToken token);
    void drop_token(contracts::LocalId account);

    void set_pending(PendingDriveSignIn pending);
    [[nodiscard]] std::optional<PendingDriveSignIn> pending() const;
    // Empties the slot only while it still holds a sign-in for this account (any account when none is given).
    void clear_pending(std::optional<contracts::LocalId> account = std::nullopt);
    // Takes the sign-in out when `matches` accepts it; the slot keeps it otherwise.
    template <class Matches>
    [[nodiscard]] std::optional<PendingDriveSignIn> take_pending_if(Matches matches) {
        contracts::MutexLock lock(mutex_);
        if (!pending_ || !matches(*pending_)) return std::nullopt;
        auto out = std::move(*pending_);
        pending_.reset();
        return out;
    }

    void set_error(contracts::LocalId account, contracts::UserText message);
    void clear_error(contracts::LocalId account);
    [[nodiscard]] std::optional<contracts::UserText> error(contracts::LocalId account) const;

  private:
    std::shared_ptr<contracts::runtime::FairSemaphore> token_gate_ = contracts::runtime::FairSemaphore::create(1);
    mutable contracts::Mutex mutex_;
    std::map<contracts::LocalId, CachedDriveToken> tokens_ QUILLPOST_GUARDED_BY(mutex_);
    std::optional<PendingDriveSignIn> pending_ QUILLPOST_GUARDED_BY(mutex_);
    std::map<contracts::LocalId, contracts::UserText> errors_ QUILLPOST_GUARDED_BY(mutex_);
};

// The Core's drive service: the options of this build and the in-memory state.
class DriveLink {
  public:
    explicit DriveLink(DriveLinkOptions options = {}) : options_(std::move(options)) {}
    [[nodiscard]] const DriveLinkOptions& options() const noexcept { return options_; }
    [[nodiscard]] DriveState& state() const noexcept { return state_; }

  private:
    DriveLinkOptions options_;
    mutable DriveState state_;
};

// --- Addresses ---------------------------------------------------------------------------------------------------

// An https URL with a host, no user name, password, query or fragment; answered in its serialisation without any
// trailing "/".
[[nodiscard]] std::expected<std::string, contracts::CoreError> parse_drive_url(std::string_view text);
// The drive address's API root ("/api/v1" added unless it already ends so) followed by the path.
[[nodiscard]] std::expected<std::string, contracts::CoreError> drive_api_url(std::string_view base,
                                                                           std::string_view path);
// The browser page of a drive item: the address with its path replaced by "/app/open/<id>".
[[nodiscard]] std::expected<std::string, contracts::CoreError> drive_open_url(std::string_view base,
                                                                            std::string_view item_id);
// 36 characters, each an ASCII hexadecimal digit or "-".
[[nodiscard]] std::expected<std::string, contracts::CoreError> check_drive_item_id(std::string_view id);
// Whether the mail sign-in's token may go to this (normalised) drive address without the user's confirmation.
[[nodiscard]] bool drive_host_trusted(const DriveLinkOptions& options, std::string_view drive_url);

// --- Errors -----------------------------------------------------------------------------------------------------

// A drive or token-endpoint answer outside 200..299 as the drive link's own error.
[[nodiscard]] contracts::CoreError map_drive_error(std::uint16_t status, std::string_view body);

// --- Records ----------------------------------------------------------------------------------------------------

[[nodiscard]] std::string serialize_drive_link_status(const contracts::DriveLinkStatus& status);
[[nodiscard]] std::expected<contracts::DriveOptions, contracts::CoreError> parse_drive_options(
    const contracts::JsonValue& value);
// total, done, failed and skipped as the options make them.
[[nodiscard]] contracts::JobProgress drive_save_progress(const contracts::DriveOptions& options);

// --- The saved sign-in --------------------------------------------------------------------------------------------

struct DriveGrant {
    std::uint8_t version = 1;
    std::string email;
    std::string refresh_token;
    friend bool operator==(const DriveGrant&, const DriveGrant&) = default;
};
QUILLPOST_RECORD(DriveGrant, (version, email, refresh_token))
[[nodiscard]] std::string write_drive_grant(const DriveGrant& grant);
[[nodiscard]] std::expected<DriveGrant, contracts::CoreError> read_drive_grant(std::string_view stored);
[[nodiscard]] std::string drive_keychain_entry(const Core& core, contracts::LocalId account);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> save_drive_grant(
    Core core, contracts::LocalId account, DriveGrant grant);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<DriveGrant>, contracts::CoreError>>
load_drive_grant(Core core, contracts::LocalId account);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_drive_grant(
    Core core, contracts::LocalId account);

// --- The link ----------------------------------------------------------------------------------------------------

// The account's settings; only accounts of the maker's kind are admitted.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AccountSettings, contracts::CoreError>>
load_drive_link(Core core, contracts::LocalId account);
// The stored setting, else the account's "drive_url" endpoint, else the default; normalised.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::string, contracts::CoreError>> drive_base_url(
    Core core, contracts::LocalId account);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::DriveLinkStatus, contracts::CoreError>>
drive_link_status(Core core, contracts::LocalId account);
// The account's drive address may receive the mail sign-in's token: trusted, or confirmed by the user.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> check_drive_host(
    Core core, contracts::LocalId account, std::string base_url);

// --- Requests -----------------------------------------------------------------------------------------------------

struct DriveRequest {
    contracts::LocalId account;
    std::string method = "GET";
    std::string path;  // below the API root, beginning with "/"
    std::optional<std::string> content_type;
    std::optional<std::string> body;
    std::uint64_t limit = kDriveJsonLimit;  // the most body bytes of a successful answer
};
struct DriveResponse {
    int status = 0;
    std::string body;
};

// One authorised call: a cached or freshly exchanged token, once more after a 401, Retry-After recorded.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<DriveResponse, contracts::CoreError>> send_drive_request(
    Core core, DriveRequest request);
// The token for one attempt, refreshed and exchanged when the cached one is missing or within 60 s of its end.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::string, contracts::CoreError>> drive_access_token(
    Core core, contracts::LocalId account);

// --- Sign-in ------------------------------------------------------------------------------------------------------

[[nodiscard]] std::string drive_redirect_uri(const DriveLinkOptions& options);
// The redirect's query as name -> value; each name once.
[[nodiscard]] std::expected<std::map<std::string, std::string>, contracts::CoreError> parse_drive_callback(
    const DriveLinkOptions& options, std::string_view url);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::DriveLinkStatus, contracts::CoreError>>
start_drive_sign_in(Core core, contracts::LocalId account);
// The deep link's end of the sign-in; its outcome shows in the link status.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> complete_drive_sign_in(
    Core core, std::string url);

// --- Commands -----------------------------------------------------------------------------------------------------

// A new drive address for the account. A confirmation given earlier stays with the exact address it named.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::DriveLinkStatus, contracts::CoreError>>
set_drive_url(Core core, contracts::LocalId account, std::string url);
// The user's consent to hand the mail sign-in's token to `url`, a drive address outside the trusted domain: recorded
// for that exact (normalised) address, which must be the one in force. Saves that waited for it go on.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::DriveLinkStatus, contracts::CoreError>>
confirm_drive_host(Core core, contracts::LocalId account, std::string url);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::DriveLinkStatus, contracts::CoreError>>
unlink_drive(Core core, contracts::LocalId account);

// One page of a folder's items and the token of the next page, none on the last.
using DriveChildrenPage = std::pair<std::vector<contracts::DriveNode>, std::optional<std::string>>;
// The longest drive search, in bytes.
inline constexpr std::size_t kMaxDriveSearchBytes = 200;

// The personal and team spaces, in the service's order.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::DriveSpace>, contracts::CoreError>>
list_drive_spaces(Core core, contracts::LocalId account);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<DriveChildrenPage, contracts::CoreError>>
list_drive_children(Core core, contracts::LocalId account, std::string folder_id,
                    std::optional<std::string> page_token);
// The query is refused when it is empty once Unicode white space is taken off both ends, or longer than 200 bytes;
// it is sent as given.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::DriveNode>, contracts::CoreError>>
search_drive(Core core, contracts::LocalId account, std::string query);
[[nodiscard]] contracts::runtime::Awaitable<
    std::expected<std::vector<contracts::DriveRecentFolder>, contracts::CoreError>>
list_drive_recent_folders(Core core, contracts::LocalId account);
// The normalised share link.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::string, contracts::CoreError>> create_drive_link(
    Core core, contracts::LocalId account, std::string node_id, std::int64_t days);
// Downloads the file and attaches the copy to the stored draft; the draft as stored.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Draft, contracts::CoreError>> attach_drive_copy(
    Core core, contracts::LocalId account, contracts::DriveNode node, contracts::LocalId draft);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> open_drive_item(
    Core core, contracts::LocalId account, std::string item_id);

// Checks the selection and queues a SaveDrive job; the job.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Job, contracts::CoreError>> queue_drive_save(
    Core core, contracts::LocalId account, std::vector<contracts::LocalId> ids, std::string folder_id);
// The run of a SaveDrive job; used by the job worker.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> run_drive_save_job(
    Core core, contracts::Job job);

}  // namespace quillpost::core
