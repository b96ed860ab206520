#pragma once
// Filling a sentence template, a small stand-in for std::format (which this toolchain lacks): each "{}" takes the
// next argument, written as an output stream writes it (numbers in decimal, without grouping).
//
// A catalogued text (a contracts::Text) gives a UserText that keeps the text's id and each value: a Text or
// UserText value stays a text of its own, which the page translates too; any other value is shown as it is.

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quillpost/contracts/user_text.hpp"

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

// One value of a place: a text stays a text, anything else becomes the words an output stream writes for it.
template <class Arg>
[[nodiscard]] UserText place_value(const Arg& arg) {
    if constexpr (std::is_same_v<Arg, UserText> || std::is_same_v<Arg, Text>) {
        return UserText(arg);
    } else if constexpr (std::is_convertible_v<const Arg&, std::string_view>) {
        return UserText::verbatim(std::string_view(arg));
    } else {
        std::ostringstream out;
        out << arg;
        return UserText(std::move(out).str());
    }
}

template <class... Args>
[[nodiscard]] UserText fill(Text pattern, const Args&... args) {
    std::vector<UserText> values;
    values.reserve(sizeof...(Args));
    (values.push_back(place_value(args)), ...);
    return UserText(pattern, std::move(values));
}

}  // namespace quillpost::contracts::text
