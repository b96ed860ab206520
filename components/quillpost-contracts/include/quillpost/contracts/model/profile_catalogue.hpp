#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::contracts {

// The colours a profile may take (and a calendar's colour override): eight hues (red, orange, yellow, green, cyan,
// blue, violet, magenta) at eight shades, row by row. Upper-case digits; membership is byte for byte.
inline constexpr std::array<std::string_view, 64> kPaletteColours{
    "#E1190E", "#E1710E", "#E1B70E", "#0EE120", "#0EE1DA", "#0E78E1", "#660EE1", "#E10EAD",  //
    "#B9160E", "#B95E0E", "#B9970E", "#0EB91C", "#0EB9B3", "#0E63B9", "#550EB9", "#B90E8E",  //
    "#F12D22", "#F18322", "#F1C822", "#22F134", "#22F1EA", "#228AF1", "#7822F1", "#F122BD",  //
    "#CF2017", "#CF6D17", "#CFAA17", "#17CF26", "#17CFC8", "#1773CF", "#6317CF", "#CF17A1",  //
    "#A11912", "#A15412", "#A18412", "#12A11E", "#12A19C", "#1259A1", "#4D12A1", "#A1127D",  //
    "#F04B42", "#F09342", "#F0CD42", "#42F051", "#42F0EA", "#4299F0", "#8B42F0", "#F042C4",  //
    "#E72C23", "#E77E23", "#E7BF23", "#23E733", "#23E7E0", "#2385E7", "#7423E7", "#E723B6",  //
    "#881711", "#884911", "#887011", "#11881B", "#118884", "#114D88", "#431188", "#88116A",
};

// The icon names a profile may take, in the order the profile editor offers them.
inline constexpr std::array<std::string_view, 64> kProfileIconNames{
    "briefcase",  "building",       "building-2", "house",    "users",    "user",         "heart",  "star",
    "globe",      "mail",           "inbox",      "folder",   "archive",  "calendar",     "clock",  "coffee",
    "book",       "graduation-cap", "school",     "landmark", "store",    "shopping-bag", "wallet", "credit-card",
    "chart",      "rocket",         "lightbulb",  "code",     "terminal", "monitor",      "laptop", "smartphone",
    "headphones", "camera",         "palette",    "music",    "film",     "plane",        "car",    "bike",
    "train",      "ship",           "compass",    "map",      "mountain", "tree",         "leaf",   "flower",
    "sun",        "moon",           "shield",     "key",      "lock",     "wrench",       "hammer", "stethoscope",
    "paw",        "gift",           "trophy",     "flag",     "gem",      "crown",        "smile",  "sparkles",
};

// A new list of the 64 icon names, in catalogue order.
[[nodiscard]] std::vector<std::string> account_profile_icons();
// A new list of the 64 palette colours, in palette order.
[[nodiscard]] std::vector<std::string> account_profile_colours();

[[nodiscard]] bool is_profile_icon(std::string_view name) noexcept;
[[nodiscard]] bool is_palette_colour(std::string_view colour) noexcept;

// The colour a server gives a calendar, as "#" and six hexadecimal digits in the server's letter case; CalDAV's
// calendar-color may add two digits of opacity ("#RRGGBBAA"), which the window does not draw. Empty text when the
// server's text is no such colour, so that a calendar without one takes a default of the window's.
[[nodiscard]] std::string calendar_colour_from_server(std::string_view text);

// A colour that a provider stored for a calendar the server gave none (a fixed default of an older version), or
// one that every new account starts with: neither is a choice, of the server or of the user.
[[nodiscard]] bool is_stand_in_calendar_colour(std::string_view colour) noexcept;
[[nodiscard]] bool is_starting_account_colour(std::string_view colour) noexcept;

}  // namespace quillpost::contracts
