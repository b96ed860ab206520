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
    return to_strings(profile_icon_names);
}

std::vector<std::string> account_profile_colours() {
    return to_strings(palette_colours);
}

bool is_profile_icon(std::string_view name) noexcept {
    return std::ranges::find(profile_icon_names, name) != profile_icon_names.end();
}

bool is_palette_colour(std::string_view colour) noexcept {
    return std::ranges::find(palette_colours, colour) != palette_colours.end();
}

}  // namespace quillpost::contracts
