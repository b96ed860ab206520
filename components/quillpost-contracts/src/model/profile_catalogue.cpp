#include "quillpost/contracts/model/profile_catalogue.hpp"

#include <algorithm>
#include <cctype>

namespace quillpost::contracts {

namespace {

template <std::size_t N>
std::vector<std::string> to_strings(const std::array<std::string_view, N>& list) {
    return {list.begin(), list.end()};
}

}  // namespace

std::vector<std::string> account_profile_icons() {
    return to_strings(kProfileIconNames);
}

std::vector<std::string> account_profile_colours() {
    return to_strings(kPaletteColours);
}

bool is_profile_icon(std::string_view name) noexcept {
    return std::ranges::find(kProfileIconNames, name) != kProfileIconNames.end();
}

bool is_palette_colour(std::string_view colour) noexcept {
    return std::ranges::find(kPaletteColours, colour) != kPaletteColours.end();
}

namespace {

bool same_colour(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string calendar_colour_from_server(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return {};
    if (!std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return {};
    return std::string(text.substr(0, 7));
}

bool is_stand_in_calendar_colour(std::string_view colour) noexcept {
    // The maker's blue that the JMAP and Graph providers stored, and the blue the Google provider stored.
    return same_colour(colour, "#0865b9") || same_colour(colour, "#4285F4");
}

bool is_starting_account_colour(std::string_view colour) noexcept {
    // A new account's blue (set up in the window, or found by discovery), a Microsoft sign-in's, Local Folders'.
    return same_colour(colour, "#0078d4") || same_colour(colour, "#0865b9") || same_colour(colour, "#185b94");
}

}  // namespace quillpost::contracts
