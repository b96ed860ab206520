#pragma once
// Small helpers shared by the record tests: parse a JSON text into a value, edit objects, read records from
// values, and check the kind and the names carried by a reading error.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::testing {

inline JsonValue parse(std::string_view text) {
    auto value = json::parse_json_value(text);
    if (!value) {
        ADD_FAILURE() << "fixture is not JSON: " << value.error().message() << "\n" << text;
        return {};
    }
    return *value;
}

inline DateTime at(std::string_view rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    if (!t) ADD_FAILURE() << "fixture is not a date-time: " << rfc3339;
    return t.value_or(DateTime{});
}

// The record as the parsed value the bridge would hand to the value reader.
template <class T>
JsonValue to_value(const T& record) {
    return parse(json::write_json(record));
}

// The array form: the fields' values in declaration order.
template <class T>
JsonValue::Array to_array(const T& record) {
    JsonValue::Array out;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
        [&](auto member) { out.push_back(to_value(record.*member.pointer)); });
    return out;
}

inline JsonValue without(JsonValue value, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        auto* object = value.if_object();
        if (object == nullptr || object->erase(std::string(key)) != 1) ADD_FAILURE() << "fixture lacks key " << key;
    }
    return value;
}

inline JsonValue with(JsonValue value, std::string_view key, JsonValue member) {
    if (auto* object = value.if_object())
        (*object)[std::string(key)] = std::move(member);
    else
        ADD_FAILURE() << "fixture is not an object";
    return value;
}

template <class T>
std::expected<T, json::JsonError> read_value(const JsonValue& value) {
    return json::read_json_value<T>(value);
}

// From JSON text parsed first, as the bridge reads its arguments. Exact overloads keep a text from being taken
// for a JSON string value.
template <class T>
std::expected<T, json::JsonError> read_value(const char* text) {
    return json::read_json_value<T>(parse(text));
}

template <class T>
std::expected<T, json::JsonError> read_value(const std::string& text) {
    return json::read_json_value<T>(parse(text));
}

// The read failed with `kind` and its text names each of `mentions`.
template <class T>
::testing::AssertionResult fails_with(const std::expected<T, json::JsonError>& result, json::JsonErrorKind kind,
                                      std::initializer_list<std::string_view> mentions = {}) {
    if (result) return ::testing::AssertionFailure() << "read succeeded";
    if (result.error().kind != kind)
        return ::testing::AssertionFailure() << "error kind " << static_cast<int>(result.error().kind) << " ("
                                             << result.error().message() << "), expected " << static_cast<int>(kind);
    for (auto word : mentions) {
        if (result.error().text.find(word) == std::string::npos)
            return ::testing::AssertionFailure() << "error \"" << result.error().text << "\" does not name " << word;
    }
    return ::testing::AssertionSuccess();
}

inline std::string zeros_array(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "0" : ",0";
    return out + "]";
}

}  // namespace quillpost::contracts::testing
