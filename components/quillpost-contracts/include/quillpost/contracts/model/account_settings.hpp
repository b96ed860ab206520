#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {

// The endpoint keys that the system's own code reads from `AccountSettings::endpoints`. The record carries any key
// it is given; these are the ones with a meaning.
namespace endpoint_key {
inline constexpr std::string_view kImapUrl = "imap_url";
inline constexpr std::string_view kPop3Url = "pop3_url";
inline constexpr std::string_view kSmtpUrl = "smtp_url";
// The text "true" permits the plain imap, pop3 and smtp schemes, for Imap and Pop3 accounts only.
inline constexpr std::string_view kAllowUnencrypted = "allow_unencrypted";
inline constexpr std::string_view kEwsUrl = "ews_url";
inline constexpr std::string_view kCaldavUrl = "caldav_url";
inline constexpr std::string_view kCarddavUrl = "carddav_url";
inline constexpr std::string_view kJmapSessionUrl = "jmap_session_url";
inline constexpr std::string_view kJmapApi = "jmap_api";
inline constexpr std::string_view kJmapUpload = "jmap_upload";
inline constexpr std::string_view kJmapDownload = "jmap_download";
inline constexpr std::string_view kJmapEvents = "jmap_events";
inline constexpr std::string_view kMeetUrl = "meet_url";
inline constexpr std::string_view kDriveUrl = "drive_url";
inline constexpr std::string_view kPortalUrl = "portal_url";
}  // namespace endpoint_key

// The connection settings of one account; also the store's `settings_json` text. Every key is required.
struct AccountSettings {
    AccountKind kind{};
    std::string email;
    std::string display_name;
    std::string colour;
    SyncWindow sync_window;
    std::map<std::string, std::string> endpoints;  // see endpoint_key
    friend bool operator==(const AccountSettings&, const AccountSettings&) = default;
};
QUILLPOST_RECORD(AccountSettings, (kind, email, display_name, colour, sync_window, endpoints))
QUILLPOST_MODULE(AccountSettings, "quillpost_contracts::support")

// The answer of server discovery. Written only.
struct ProbeResult {
    AccountKind kind{};
    AccountSettings settings;
    std::optional<std::string> suggested_username;
    std::vector<std::string> needs;  // what the user must still supply, e.g. "password"
    friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};
QUILLPOST_RECORD(ProbeResult, (kind, settings, suggested_username, needs))

// Configuration sharing between the user's devices. Written only.
struct ConfigurationStatus {
    bool configuration_sync_available = false;
    bool enabled = false;
    std::optional<std::string> directory;
    std::optional<std::string> suggested_directory;
    std::string state;  // "off", "waiting", "unsupported", or a word of the configuration exchange
    std::optional<std::int64_t> last_exchange_at;  // Unix seconds
    std::optional<std::string> detail;
    std::uint32_t pending_removals = 0;
    bool credential_sync_available = false;
    std::optional<std::string> credential_sync_detail;
    // The catalogue id of the detail's text and the values of its places, as CoreError carries them; both empty for
    // words the program did not write.
    std::string detail_text;
    std::vector<JsonValue> detail_args;
    friend bool operator==(const ConfigurationStatus&, const ConfigurationStatus&) = default;
};
QUILLPOST_RECORD(ConfigurationStatus,
                 (configuration_sync_available, enabled, directory, suggested_directory, state, last_exchange_at,
                  detail, pending_removals, credential_sync_available, credential_sync_detail, detail_text,
                  detail_args))

inline constexpr std::string_view kConfigurationStateOff = "off";
inline constexpr std::string_view kConfigurationStateWaiting = "waiting";
inline constexpr std::string_view kConfigurationStateUnsupported = "unsupported";

// Whether a sign-in service (Google or Microsoft) can be used in this build. Written only.
struct GoogleAvailability {
    bool available = false;
    std::optional<std::string> detail;  // why not
    // The catalogue id of the detail's text and the values of its places; both empty while the service is available.
    std::string detail_text;
    std::vector<JsonValue> detail_args;
    friend bool operator==(const GoogleAvailability&, const GoogleAvailability&) = default;
};
QUILLPOST_RECORD(GoogleAvailability, (available, detail, detail_text, detail_args))

// The downloaded-content cache of this device against its budget; all sizes in bytes. Written only.
struct ContentCacheStatus {
    std::uint64_t cache_limit = 0;
    std::uint64_t cached_bytes = 0;
    std::uint64_t max_limit = 0;
    bool over_limit = false;
    friend bool operator==(const ContentCacheStatus&, const ContentCacheStatus&) = default;
};
QUILLPOST_RECORD(ContentCacheStatus, (cache_limit, cached_bytes, max_limit, over_limit))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::ConfigurationStatus> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"detail_text", "detail_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"detail_text", "detail_args"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::GoogleAvailability> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"detail_text", "detail_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"detail_text", "detail_args"};
};
