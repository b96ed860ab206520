#pragma once
// Filling a sentence template, a small stand-in for std::format (which this toolchain lacks): each "{}" takes the
// next argument, written as an output stream writes it (numbers in decimal, without grouping).

#include <sstream>
#include <string>
#include <string_view>

namespace quillpost::contracts::text {

template <class... Args>
[[nodiscard]] std::string fill(std::string_view pattern, const Args&... args) {
    std::ostringstream out;
    auto emit = [&](const auto& arg) {
        const auto at = pattern.find("{}");
        if (at == std::string_view::npos) return;
        out << pattern.substr(0, at) << arg;
        pattern.remove_prefix(at + 2);
    };
    (emit(args), ...);
    out << pattern;
    return out.str();
}

}  // namespace quillpost::contracts::text
