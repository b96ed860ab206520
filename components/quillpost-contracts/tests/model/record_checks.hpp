#pragma once
// Small helpers shared by the record tests: read through the bridge's path (parse, then value reader) and check a
// reading error's kind and what it names.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::contracts::testing {

template <class T>
std::expected<T, json::JsonError> read_value(std::string_view text) {
    auto value = json::parse_json_value(text);
    if (!value) {
        ADD_FAILURE() << "fixture is not JSON: " << text << ": " << value.error().message();
        return std::unexpected(value.error());
    }
    return json::read_json_value<T>(*value);
}

// The same through a record's own value reader.
template <class F>
auto read_value_with(F reader, std::string_view text) -> decltype(reader(std::declval<const JsonValue&>())) {
    auto value = json::parse_json_value(text);
    if (!value) {
        ADD_FAILURE() << "fixture is not JSON: " << text << ": " << value.error().message();
        return std::unexpected(value.error());
    }
    return reader(*value);
}

// The error is of the given kind and its text names each of `names`, in this order.
template <class T>
::testing::AssertionResult fails_with(const std::expected<T, json::JsonError>& result, json::JsonErrorKind kind,
                                      std::initializer_list<std::string_view> names = {}) {
    if (result) return ::testing::AssertionFailure() << "read succeeded";
    const auto& error = result.error();
    if (error.kind != kind) {
        return ::testing::AssertionFailure() << "error kind " << static_cast<int>(error.kind) << " instead of "
                                             << static_cast<int>(kind) << ": " << error.message();
    }
    std::size_t from = 0;
    for (auto name : names) {
        const auto at = error.text.find(name, from);
        if (at == std::string::npos) {
            return ::testing::AssertionFailure() << "`" << name << "` not named (in order) by: " << error.text;
        }
        from = at + name.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace quillpost::contracts::testing
