#pragma once
// The JMAP session resource, read once per connection check and then shared read-only by every operation: the
// server's capabilities and limits, the mail accounts the user reaches (own and shared), and the endpoints, each
// checked against the origins the account trusts (the session URL's own and those its settings name).

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::jmap {

namespace capability {
inline constexpr std::string_view kCore = "urn:ietf:params:jmap:core";
inline constexpr std::string_view kMail = "urn:ietf:params:jmap:mail";
inline constexpr std::string_view kSubmission = "urn:ietf:params:jmap:submission";
inline constexpr std::string_view kCalendars = "urn:ietf:params:jmap:calendars";
inline constexpr std::string_view kContacts = "urn:ietf:params:jmap:contacts";
}  // namespace capability

// The largest maxObjectsInGet / maxObjectsInSet the provider uses, whatever the server allows.
inline constexpr std::uint64_t kMaxObjectsPerCall = 200;

// Scheme, host and effective port.
struct Origin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
};
[[nodiscard]] Origin origin_of(const contracts::Url& url);

// One mail account of the session.
struct JmapSessionAccount {
    std::string id;         // 1 to 255 bytes
    std::string name;       // the server's name, or the id when that is empty or only white space
    bool personal = false;  // always true for the session's mail account
    bool read_only = false;
    bool calendars = false;
    friend bool operator==(const JmapSessionAccount&, const JmapSessionAccount&) = default;
};

struct JmapSession {
    contracts::Url session_url;                // where the document came from; endpoints may be written relative to it
    std::string account_id;                    // the primary mail account
    std::vector<JmapSessionAccount> accounts;  // personal first, then by name (bytes), then by id
    std::string state;
    contracts::Url api_url;
    std::string upload_url;  // templates, as received
    std::string download_url;
    std::string event_source_url;
    std::vector<Origin> trusted_origins;
    std::uint64_t max_size_upload = 0;
    std::uint64_t max_size_request = 0;
    std::uint64_t max_objects_in_get = 0;  // 1 to kMaxObjectsPerCall
    std::uint64_t max_objects_in_set = 0;  // 1 to kMaxObjectsPerCall
    contracts::JsonValue::Object capabilities;
    contracts::JsonValue::Object account_capabilities;  // of the primary mail account
    bool read_only = false;

    [[nodiscard]] const JmapSessionAccount* find_account(std::string_view id) const noexcept;
};

// Validates a session document fetched from `session_url`; only the endpoints of `settings` are read.
[[nodiscard]] contracts::ProviderResult<JmapSession> parse_jmap_session(const contracts::JsonValue& document,
                                                                        const contracts::Url& session_url,
                                                                        const contracts::AccountSettings& settings);

// An https URL on one of the trusted origins, else Protocol "JMAP endpoint origin is not configured as trusted".
[[nodiscard]] contracts::ProviderResult<void> check_trusted_endpoint(const std::vector<Origin>& trusted,
                                                                     const contracts::Url& url);

[[nodiscard]] contracts::ProviderResult<contracts::Url> jmap_upload_url(const JmapSession& session,
                                                                        std::string_view account_id);
[[nodiscard]] contracts::ProviderResult<contracts::Url> jmap_download_url(const JmapSession& session,
                                                                          std::string_view account_id,
                                                                          std::string_view blob_id,
                                                                          std::string_view name, std::string_view type);
// The interval of the ping events the push URL asks the server for.
inline constexpr std::chrono::seconds kPushPingInterval{300};
[[nodiscard]] contracts::ProviderResult<contracts::Url> jmap_event_source_url(const JmapSession& session);

// The server lists the capability and, except for core, the mail account has it too.
[[nodiscard]] bool session_supports_capability(const JmapSession& session, std::string_view uri) noexcept;
// The mail account's submission capability lists the DSN extension.
[[nodiscard]] bool jmap_submission_capability(const JmapSession& session) noexcept;

}  // namespace quillpost::jmap
