#pragma once
// The release feed: one JSON document at "https://<update host>/quillpost/updates/linux/latest.json",
//   {"version": "1.4.0", "notes": "...", "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// naming the current release, its notes and, per platform, the package's address and its signature (see
// signature.hpp). Packages are only taken from the same host, under the release's own version folder.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quillpost::desktop::updater {

inline constexpr std::string_view kPlatformFolder = "linux";
inline constexpr std::size_t kShownNotesLength = 3000;

struct Release {
    std::string version;
    std::string notes;  // empty when the feed has none
    std::string url;
    std::string signature;
};

// This build's key under "platforms": "linux-" and the processor ("x86_64", "aarch64", ...).
[[nodiscard]] std::string_view platform_key() noexcept;

[[nodiscard]] std::string feed_address(std::string_view host);
// The path every package of `version` lies under.
[[nodiscard]] std::string release_folder(std::string_view version);

// The release for this platform; an error text for a document that is no such object, lacks the version, or names
// no package for this platform.
[[nodiscard]] std::expected<Release, std::string> parse_release_feed(std::string_view json);

// "https" exactly, the update host as a domain, no port other than 443, no user name, password, query or fragment,
// and a path under the release's version folder (byte prefix).
[[nodiscard]] bool is_expected_download_address(std::string_view url, std::string_view host, std::string_view version);

// The first 3,000 characters (scalar values, never cut inside one) of the notes.
[[nodiscard]] std::string notes_as_shown(std::string_view notes);

}  // namespace quillpost::desktop::updater
