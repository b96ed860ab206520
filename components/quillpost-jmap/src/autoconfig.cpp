/*
 * Reduces a mail address to the host of its domain, and turns an autoconfiguration document into
 * account settings and sign-in methods. The document is read in two stages: read_autoconfig checks
 * only the JSON types, then parse_autoconfig judges the values and passes each URL through
 * parse_https_endpoint. The stages share positions: slot i of optional_urls belongs to name i of
 * kOptionalMembers. The first failure ends the work with an error, and nothing is kept between
 * calls.
 */
#include "autoconfig.hpp"

#include "errors.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;

namespace {

// U+0000 to U+0020, U+007F to U+009F and every other Unicode white-space character; a malformed sequence counts.
bool holds_space_or_control(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8 has to move pos past the character it read, since nothing else advances the
        // loop.
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp) return true;
        if (*cp <= 0x20 || (*cp >= 0x7F && *cp <= 0x9F) || contracts::text::is_white_space(*cp)) return true;
    }
    return false;
}

}  // namespace

ProviderResult<std::string> check_email_domain(std::string_view address) {
    auto invalid = [] { return std::unexpected(protocol(contracts::kEnterValidEmail)); };
    auto at = address.rfind('@');
    if (at == std::string_view::npos || at == 0) return invalid();
    std::string_view local = address.substr(0, at);
    std::string_view domain = address.substr(at + 1);
    if (local.find('@') != std::string_view::npos) return invalid();
    if (address.size() > kMaxAddressBytes || domain.empty()) return invalid();
    if (holds_space_or_control(address)) return invalid();
    // These characters would let the domain parse as more than a host: "example.org/x" would
    // become host "example.org" with a path, and the result would be only part of what was typed.
    if (domain.find_first_of("/?#%:[\\]") != std::string_view::npos) return invalid();
    auto url = parse_https_endpoint("https://" + std::string(domain));
    if (!url) return std::unexpected(url.error());
    const std::string& host = url->host();
    if (host.empty()) return std::unexpected(protocol(texts::kEmailDomainMissing));
    // Tests the parsed host, not the typed domain, because an internationalised name has its ASCII
    // form only after parsing.
    if (!has_letter_digit_hyphen_labels(host)) return std::unexpected(protocol(texts::kInvalidEmailDomain));
    return host;
}

namespace {

// The views point into the JSON document, which must outlive this value; only the auth strings are
// copies.
struct WireAutoconfig {
    std::string_view provider;
    std::string_view jmap_session_url;
    std::vector<std::string> auth;
    // meet_api, portal_url, caldav_url, carddav_url, drive
    std::array<std::optional<std::string_view>, 5> optional_urls;
};

// The order is fixed by parse_autoconfig, which reads slots 0 to 3 through kKeys and slot 4 as the
// drive. A name inserted before "drive" would shift every later URL to the wrong key.
constexpr std::array<std::string_view, 5> kOptionalMembers{"meet_api", "portal_url", "caldav_url", "carddav_url",
                                                           "drive"};

std::optional<WireAutoconfig> read_autoconfig(const JsonValue& document) {
    if (document.if_object() == nullptr) return std::nullopt;
    WireAutoconfig wire;
    const JsonValue* provider = document.find("provider");
    const JsonValue* session = document.find("jmap_session_url");
    const JsonValue* auth = document.find("auth");
    if (provider == nullptr || provider->if_string() == nullptr || session == nullptr ||
        session->if_string() == nullptr || auth == nullptr || auth->if_array() == nullptr) {
        return std::nullopt;
    }
    wire.provider = *provider->if_string();
    wire.jmap_session_url = *session->if_string();
    for (const auto& method : *auth->if_array()) {
        if (method.if_string() == nullptr) return std::nullopt;
        wire.auth.push_back(*method.if_string());
    }
    for (std::size_t i = 0; i < kOptionalMembers.size(); ++i) {
        const JsonValue* member = document.find(kOptionalMembers[i]);
        // Null counts as absent, but another type, such as "drive": 5, rejects the whole document.
        if (member == nullptr || member->is_null()) continue;
        if (member->if_string() == nullptr) return std::nullopt;
        wire.optional_urls[i] = *member->if_string();
    }
    return wire;
}

}  // namespace

ProviderResult<Autoconfig> parse_autoconfig(const JsonValue& document, std::string_view address) {
    auto wire = read_autoconfig(document);
    if (!wire) return std::unexpected(protocol(texts::kInvalidAutoconfig));
    // An empty list starts as false and is refused. One unknown entry is enough to refuse the
    // document, even beside "password".
    bool methods_known = !wire->auth.empty();
    for (const auto& method : wire->auth) methods_known = methods_known && (method == "oauth" || method == "password");
    if (wire->provider != "ruzuvir" || !methods_known) return std::unexpected(protocol(texts::kUnsupportedAutoconfig));

    std::map<std::string, std::string> endpoints;
    auto session = parse_https_endpoint(wire->jmap_session_url);
    if (!session) return std::unexpected(session.error());
    endpoints.emplace(contracts::endpoint_key::kJmapSessionUrl, session->href());
    // The document's member names are the keys, except the drive's.
    constexpr std::array<std::string_view, 4> kKeys{"meet_api", contracts::endpoint_key::kPortalUrl,
                                                    contracts::endpoint_key::kCaldavUrl,
                                                    contracts::endpoint_key::kCarddavUrl};
    // Stops before the drive, which has a further rule below. An absent URL gets no key, while a
    // bad one fails the whole document.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (!wire->optional_urls[i]) continue;
        auto url = parse_https_endpoint(*wire->optional_urls[i]);
        if (!url) return std::unexpected(url.error());
        endpoints.emplace(kKeys[i], url->href());
    }
    if (const auto& drive = wire->optional_urls[4]) {
        auto url = parse_https_endpoint(*drive);
        if (!url) return std::unexpected(url.error());
        // Only the drive URL is refused for carrying a query; the other endpoints keep theirs.
        if (url->query().has_value()) return std::unexpected(protocol(texts::kInvalidEndpoint));
        endpoints.emplace(contracts::endpoint_key::kDriveUrl, url->href());
    }
    // The result owns all its strings, so the document may be released afterwards.
    return Autoconfig{jmap_account_settings(address, std::move(endpoints)), std::move(wire->auth)};
}

}  // namespace quillpost::jmap
