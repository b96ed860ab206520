/*
 * Turns the JSON of a shared account into typed settings, or refuses it. Decoding first settles
 * the shape of the object, then the plain fields, then each endpoint, and stops at the first
 * failure. Whether an endpoint may go without TLS depends on another entry of the same endpoint
 * map, so that is worked out before the endpoints are walked. The identity of an account is taken
 * from the raw JSON instead, so that two records can be compared without decoding either.
 */
#include <array>
#include <string>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/store/shared_configuration.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {
namespace {

using contracts::AccountKind;
using contracts::JsonValue;

// These limits count bytes of UTF-8, not characters: a display name of 64 four-byte characters
// already fills its 256 bytes.
constexpr std::size_t kMaxEmailBytes = 320;
constexpr std::size_t kMaxDisplayNameBytes = 256;
constexpr std::size_t kMaxEndpointBytes = 2048;

// A shared account has exactly these members. A new one also has to be added here, or every record
// that carries it is refused.
constexpr std::array<std::string_view, 6> kMembers{"kind", "email", "display_name", "colour", "sync_window",
                                                   "endpoints"};
constexpr std::array<std::string_view, 13> kUrlEndpoints{
    "jmap_session_url", "jmap_api", "jmap_upload", "jmap_download", "jmap_events", "imap_url", "smtp_url",
    "pop3_url",         "ews_url",  "caldav_url",  "carddav_url",   "meet_url",    "portal_url"};
constexpr std::array<std::string_view, 7> kTlsSchemes{"https",         "imaps",         "smtps",         "pop3s",
                                                      "imap+starttls", "smtp+starttls", "pop3+starttls"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (const auto candidate : names) {
        if (candidate == name) return true;
    }
    return false;
}

// Text that is not valid UTF-8 counts as having a control character, so callers refuse it in the
// same step.
bool has_control_character(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp || contracts::text::is_control(*cp)) return true;
    }
    return false;
}

// Strips white space from the front piece by piece. Empty text is blank as well.
bool blank(std::string_view text) {
    while (!text.empty()) {
        const std::size_t lead = contracts::text::leading_white_space_length(text);
        if (lead == 0) return false;
        text.remove_prefix(lead);
    }
    return true;
}

// Accepts '#' and six hex digits in either case: #1a2B3c passes, #abc and names of colours do not.
bool sound_colour(std::string_view colour) {
    if (colour.size() != 7 || colour.front() != '#') return false;
    for (const char c : colour.substr(1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Checks what the typed decoding leaves open. Local accounts are refused whatever their other
// fields hold.
bool sound_fields(const contracts::AccountSettings& s) {
    if (s.kind == AccountKind::Local) return false;
    if (s.email.find('@') == std::string::npos || s.email.size() > kMaxEmailBytes || has_control_character(s.email)) {
        return false;
    }
    if (s.display_name.size() > kMaxDisplayNameBytes || blank(s.display_name) ||
        has_control_character(s.display_name)) {
        return false;
    }
    if (!sound_colour(s.colour)) return false;
    // The lower bound applies only when the window is a number of days; the other forms of the
    // window pass as they are.
    if (const auto* days = std::get_if<contracts::SyncWindowDays>(&s.sync_window)) return days->value >= 1;
    return true;
}

// The plain scheme an allowance admits for this endpoint and kind; empty when none.
std::string_view plain_scheme(std::string_view name, AccountKind kind) {
    if (name == "imap_url" && kind == AccountKind::Imap) return "imap";
    if (name == "pop3_url" && kind == AccountKind::Pop3) return "pop3";
    if (name == "smtp_url" && (kind == AccountKind::Imap || kind == AccountKind::Pop3)) return "smtp";
    return {};
}

[[nodiscard]] std::expected<void, StoreError> check_endpoint(std::string_view name, std::string_view value,
                                                             AccountKind kind, bool plain_allowed) {
    // The allowance sits among the endpoints but is not a URL, so it is settled before the URL
    // checks. It passes only when it took effect: a value other than "true", or an account kind
    // other than Imap and Pop3, makes the whole account fail.
    if (name == "allow_unencrypted") {
        if (plain_allowed) return {};
        return std::unexpected(StoreError::invalid(texts::kInvalidUnencryptedAllowance));
    }
    const bool known = one_of(kUrlEndpoints, name) || (name == "drive_url" && kind == AccountKind::Ruzuvir);
    if (!known || value.size() > kMaxEndpointBytes) {
        return std::unexpected(StoreError::invalid(texts::kUnsupportedSharedEndpoint));
    }
    auto url = contracts::Url::parse(value);
    if (!url) return std::unexpected(StoreError::invalid(texts::kInvalidSharedServerUrl));
    const std::string_view plain = plain_allowed ? plain_scheme(name, kind) : std::string_view{};
    const bool scheme_allowed = one_of(kTlsSchemes, url->scheme()) || (!plain.empty() && url->scheme() == plain);
    // Credentials in the URL, a query and a fragment are each refused, even over TLS.
    if (!scheme_allowed || !url->has_host() || url->has_credentials() || url->query() || url->fragment()) {
        return std::unexpected(StoreError::invalid(texts::kSharedUrlsNeedTls));
    }
    return {};
}

}  // namespace

std::expected<contracts::AccountSettings, StoreError> decode_shared_account(const JsonValue& value) {
    const auto* members = value.if_object();
    if (members == nullptr || members->size() != kMembers.size()) {
        return std::unexpected(StoreError::invalid(texts::kUnknownSharedAccountField));
    }
    // The size already matches, so finding all six names proves that there is no seventh, unknown
    // member.
    for (const auto name : kMembers) {
        if (value.find(name) == nullptr) return std::unexpected(StoreError::invalid(texts::kUnknownSharedAccountField));
    }
    auto settings = contracts::json::read_json_value<contracts::AccountSettings>(value);
    if (!settings) return std::unexpected(StoreError::json(settings.error().message()));
    if (!sound_fields(*settings)) return std::unexpected(StoreError::invalid(texts::kInvalidSharedAccountSettings));
    const auto allowance = settings->endpoints.find("allow_unencrypted");
    // Looked up before the loop, because the map's order decides when the loop meets the allowance
    // and the other endpoints need the answer at once.
    const bool plain_allowed = (settings->kind == AccountKind::Imap || settings->kind == AccountKind::Pop3) &&
                               allowance != settings->endpoints.end() && allowance->second == "true";
    for (const auto& [name, endpoint] : settings->endpoints) {
        if (auto checked = check_endpoint(name, endpoint, settings->kind, plain_allowed); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    return std::move(*settings);
}

// Display name, colour and sync window are left out, so they may differ between two records of the
// same account. Any change to the kind, the address or an endpoint, the allowance included, makes
// a different identity. A value that is not an object gives the default identity.
SharedAccountIdentity shared_account_identity(const JsonValue& value) {
    SharedAccountIdentity identity;
    if (value.if_object() == nullptr) return identity;
    if (const auto* kind = value.find("kind")) identity.kind = *kind;
    if (const auto* email = value.find("email")) identity.email = *email;
    if (const auto* endpoints = value.find("endpoints")) identity.endpoints = *endpoints;
    return identity;
}

}  // namespace quillpost::store
