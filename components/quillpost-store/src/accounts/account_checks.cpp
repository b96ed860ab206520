#include "account_checks.hpp"

#include <cstddef>

#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::store::detail {
namespace {

namespace text = contracts::text;

constexpr std::size_t kMaxSignatureBytes = 16384;
constexpr std::size_t kMaxAccountNameBytes = 256;

template <class Accept>
bool every_code_point(std::string_view value, Accept accept) {
    for (std::size_t pos = 0; pos < value.size();) {
        auto cp = text::decode_utf8(value, pos);
        if (!cp || !accept(*cp)) return false;
    }
    return true;
}

}  // namespace

bool is_valid_signature_text(std::string_view value) noexcept {
    if (value.size() > kMaxSignatureBytes) return false;
    return every_code_point(value, [](char32_t cp) { return cp == U'\t' || cp == U'\n' || !text::is_control(cp); });
}

bool is_valid_account_name(std::string_view name) noexcept {
    if (name.size() > kMaxAccountNameBytes) return false;
    bool visible = false;
    const bool clean = every_code_point(name, [&](char32_t cp) {
        if (!text::is_white_space(cp)) visible = true;
        return !text::is_control(cp);
    });
    return clean && visible;
}

bool is_valid_account_colour(std::string_view colour) noexcept {
    if (colour.size() != 7 || colour[0] != '#') return false;
    for (char c : colour.substr(1)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string trim_white_space(std::string_view value) {
    while (std::size_t n = text::leading_white_space_length(value)) value.remove_prefix(n);
    while (std::size_t n = text::trailing_white_space_length(value)) value.remove_suffix(n);
    return std::string(value);
}

}  // namespace quillpost::store::detail
