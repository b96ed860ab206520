#include "quillpost/contracts/core_error.hpp"

namespace quillpost::contracts {

CoreError protocol_core_error(std::string_view message) {
    return CoreError{"Protocol", std::string(message), false};
}

bool addresses_match(std::string_view a, std::string_view b) noexcept {
    const auto at_a = a.rfind('@');
    const auto at_b = b.rfind('@');
    if (at_a == std::string_view::npos || at_b == std::string_view::npos) return a == b;
    if (a.substr(0, at_a) != b.substr(0, at_b)) return false;
    const std::string_view da = a.substr(at_a + 1);
    const std::string_view db = b.substr(at_b + 1);
    if (da.size() != db.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < da.size(); ++i) {
        if (lower(da[i]) != lower(db[i])) return false;
    }
    return true;
}

}  // namespace quillpost::contracts
