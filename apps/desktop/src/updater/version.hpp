#pragma once
// Semantic versions (major.minor.patch, optional pre-release after '-', optional build metadata after '+') and
// their precedence. A release counts as an update only when it is strictly newer than the running version: an older
// signed release is never offered, since going back is the classic way back to a known hole.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::desktop::updater {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::string build;                     // ignored by precedence
};

// Nothing for text that is no semantic version (leading zeros, empty identifiers, other characters).
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers, then a version without pre-release above one with it, then the pre-release identifiers
// (numeric ones numerically and below alphanumeric ones, the longer list above an equal prefix). Build metadata
// does not count.
[[nodiscard]] std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// True when `release` is strictly newer than `running`; false when either is no semantic version.
[[nodiscard]] bool is_newer_release(std::string_view running, std::string_view release);

}  // namespace quillpost::desktop::updater
