#include "quillpost/contracts/core_error.hpp"

#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::contracts {

CoreError protocol_core_error(std::string_view message) {
    return CoreError{"Protocol", std::string(message), false};
}

bool addresses_match(std::string_view a, std::string_view b) noexcept {
    const auto at_a = a.rfind('@');
    const auto at_b = b.rfind('@');
    if (at_a == std::string_view::npos || at_b == std::string_view::npos) return a == b;
    if (a.substr(0, at_a) != b.substr(0, at_b)) return false;
    return text::iequals_ascii(a.substr(at_a + 1), b.substr(at_b + 1));
}

}  // namespace quillpost::contracts
