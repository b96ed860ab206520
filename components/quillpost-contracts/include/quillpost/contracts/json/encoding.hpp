#pragma once
// The one JSON encoding of the shared records: one writer and two readers (from JSON text, and from a JsonValue
// parsed beforehand), driven by each type's declared field list (see traits.hpp).
//
// Supported types: bool, std::uint8/16/32/64_t, std::int32/64_t, double, std::string, std::optional<X>,
// std::vector<X>, std::map<std::string, X>, std::map<LocalId, X>, LocalId, Fingerprint, DateTime, CalendarDate,
// JsonValue, described records, described enumerations and enumerations with data.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::json {

// Compact JSON text. Never fails.
template <class T>
std::string write_json(const T& value);

// Reads a whole document; every error carries its line and column.
template <class T>
std::expected<T, JsonError> read_json_text(std::string_view text);

// Reads from a value parsed beforehand; errors carry no position.
template <class T>
std::expected<T, JsonError> read_json_value(const JsonValue& value);

// Parses any JSON text; of two equal keys in one object the later wins.
std::expected<JsonValue, JsonError> parse_json_value(std::string_view text);

// The JSON name of an enumeration value, and the store's spelling (the JSON name where the type has none).
template <class E>
std::string_view enum_json_name(E value) noexcept;
template <class E>
std::string_view enum_store_name(E value) noexcept;
template <class E>
std::optional<E> enum_from_json_name(std::string_view name) noexcept;
template <class E>
std::optional<E> enum_from_store_name(std::string_view name) noexcept;

}  // namespace quillpost::contracts::json
