/*
 * Reads the update feed into a Release and decides whether the package address it names may be
 * used. The feed's address and the permitted package folder are both built from the same platform
 * folder name. Parsing checks only that the needed texts are present; the address has to pass
 * is_expected_download_address separately, before anything is downloaded.
 */
#include "updater/release.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::desktop::updater {

std::string_view platform_key() noexcept {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-other";
#endif
}

std::string feed_address(std::string_view host) {
    return "https://" + std::string(host) + "/quillpost/updates/" + std::string(kPlatformFolder) + "/latest.json";
}

// The closing slash matters for the prefix check: "/quillpost/updates/linux/releases/1.4.0/" does
// not match a folder named 1.4.01.
std::string release_folder(std::string_view version) {
    return "/quillpost/updates/" + std::string(kPlatformFolder) + "/releases/" + std::string(version) + "/";
}

// Notes may be missing and stay empty; version, address and signature may not. A feed that lists
// only linux-aarch64 fails on an x86_64 build with "the feed names no package".
std::expected<Release, std::string> parse_release_feed(std::string_view json) {
    auto document = contracts::json::parse_json_value(json);
    if (!document) return std::unexpected(std::string("the feed is not JSON"));
    const auto text = [](const contracts::JsonValue* value) -> const std::string* {
        return value != nullptr ? value->if_string() : nullptr;
    };
    Release release;
    const auto* version = text(document->find("version"));
    if (version == nullptr) return std::unexpected(std::string("the feed names no version"));
    release.version = *version;
    if (const auto* notes = text(document->find("notes"))) release.notes = *notes;
    const auto* platforms = document->find("platforms");
    const auto* platform = platforms != nullptr ? platforms->find(platform_key()) : nullptr;
    const auto* url = platform != nullptr ? text(platform->find("url")) : nullptr;
    const auto* signature = platform != nullptr ? text(platform->find("signature")) : nullptr;
    if (url == nullptr || signature == nullptr) return std::unexpected(std::string("the feed names no package"));
    release.url = *url;
    release.signature = *signature;
    return release;
}

bool is_expected_download_address(std::string_view url, std::string_view host, std::string_view version) {
    const auto parsed = contracts::Url::parse(url);
    if (!parsed) return false;
    // The parser drops a written-out default port, so 443 reads as no port.
    return parsed->scheme() == "https" && parsed->host_kind() == contracts::UrlHostKind::Domain &&
           parsed->host() == host && !parsed->port() && !parsed->has_credentials() && !parsed->query() &&
           !parsed->fragment() && parsed->path().starts_with(release_folder(version));
}

// Walks whole characters and cuts at the byte reached, so 3,000 two-byte characters give 6,000
// bytes.
std::string notes_as_shown(std::string_view notes) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < notes.size() && count < kShownNotesLength; ++count) {
        const std::size_t length = contracts::text::utf8_sequence_length(notes, at);
        // A length of 0 still moves on by one byte and counts as one character; without that step
        // the cut could fall short.
        at += length == 0 ? 1 : length;
    }
    return std::string(notes.substr(0, at));
}

}  // namespace quillpost::desktop::updater
