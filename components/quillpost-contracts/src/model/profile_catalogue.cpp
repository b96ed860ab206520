#include "quillpost/contracts/model/profile_catalogue.hpp"

#include <algorithm>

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

}  // namespace quillpost::contracts
