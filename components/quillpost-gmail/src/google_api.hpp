#pragma once
// The Google services one Google account is reached through, and where each one lives.

#include <cstdint>
#include <string_view>

namespace quillpost::gmail {

enum class GoogleApi : std::uint8_t {
    Gmail = 0,
    Calendar = 1,
    People = 2,
    Tasks = 3,
};

// The base path of a service: every path a caller names is relative to it (for Gmail, to the signed-in user).
[[nodiscard]] std::string_view google_api_base_path(GoogleApi api) noexcept;

}  // namespace quillpost::gmail
