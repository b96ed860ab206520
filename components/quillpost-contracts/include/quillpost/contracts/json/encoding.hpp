#pragma once
// The one JSON encoding of the shared records: one writer and two readers (from JSON text, and from a JsonValue
// parsed beforehand), driven by each type's declared field list (see traits.hpp).
//
// Supported types: bool, std::uint8/16/32/64_t, std::int32/64_t, double, std::string, std::optional<X>,
// std::vector<X>, std::map<std::string, X>, std::map<LocalId, X>, LocalId, Fingerprint, DateTime, RelaxedDateTime,
// CalendarDate, JsonValue, described records, described enumerations and enumerations with data.
//
// Writing: every key, in declaration order, absent optionals as null, no whitespace.
// Reading: an object (keys in any order, unknown keys skipped unless the record refuses them) or an array of the
// field values in declaration order. The text reader visits members in text order, the value reader in ascending
// key order; the first error met is the one reported.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/detail/read.hpp"
#include "quillpost/contracts/json/detail/value.hpp"
#include "quillpost/contracts/json/detail/write.hpp"
#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::json {

// Compact JSON text. Never fails.
template <class T>
std::string write_json(const T& value) {
    std::string out;
    detail::write_into(out, value);
    return out;
}

// Appends the JSON text of value to out.
template <class T>
void write_json_to(std::string& out, const T& value) {
    detail::write_into(out, value);
}

// Appends `document`, a text that write_json wrote, as a JSON string: the bytes that write_json_to(out,
// std::string(document)) appends for it. Such a text holds no control character and nothing but well-formed UTF-8,
// so only its quotes and backslashes are escaped, without looking at any other byte's kind.
void write_written_json_as_string(std::string& out, std::string_view document);

// The largest integer that a JavaScript page reads exactly from JSON (2^53 - 1). Records describe their 64-bit
// counters, sizes and revisions to the page as plain numbers and stay within it; no value is widened to a bigint.
inline constexpr std::uint64_t kMaxExactInteger = detail::kMaxExactInteger;

// The first integer of a JSON document beyond +-kMaxExactInteger (its text), if any. Numbers with a fraction or an
// exponent are floats on both sides and pass.
[[nodiscard]] std::optional<std::string_view> first_inexact_integer(std::string_view json) noexcept;

// The text for the page: as write_json, but a document holding an integer that the page would read as another number
// is refused (debug builds already assert where a record's 64-bit field was written).
template <class T>
[[nodiscard]] std::expected<std::string, JsonError> write_page_json(const T& value) {
    std::string out = write_json(value);
    if (auto inexact = first_inexact_integer(out)) {
        return std::unexpected(
            JsonError{JsonErrorKind::WrongValue,
                      "integer " + std::string(*inexact) + " is beyond 2^53 - 1 and cannot be read exactly by the page",
                      std::nullopt});
    }
    return out;
}

// Reads a whole document; every error carries its line and column.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_json_text(std::string_view text) {
    return detail::read_text<T>(text);
}

// Reads from a value parsed beforehand; errors carry no position.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_json_value(const JsonValue& value) {
    return detail::read_value<T>(value);
}

// Parses any JSON text; of two equal keys in one object the later wins.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::string_view text);

// The bounds of a text a server sent: how deep it nests, and how many values it holds, each member's key counted
// as a value. The reading stops at the first value past them, so what is built for a hostile text stays within the
// bounds whatever its size.
struct JsonLimits {
    std::size_t max_depth = 64;
    std::size_t max_values = 500'000;
};

// parse_json_value within the bounds; a text past them is a JsonErrorKind::Limits error.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json_value(std::string_view text, JsonLimits limits);

// True when `text` is exactly what write_json writes for the value that parse_json_value reads from it, so that
// reading and writing it again would give the same bytes. Answers false for some texts of that form too (a key
// holding an escape, nesting past 64 levels); never true for a text that does not read.
[[nodiscard]] bool is_written_json(std::string_view text) noexcept;

// The value's JSON form as a JsonValue.
template <class T>
JsonValue to_json_value(const T& value) {
    if constexpr (std::is_same_v<T, JsonValue>) {
        return value;
    } else {
        return detail::value_of(value);
    }
}

// The JSON name of an enumeration value.
template <class E>
requires detail::is_enum_v<E> std::string_view enum_json_name(E value)
noexcept {
    return detail::enum_name(detail::enum_json_names_v<E>, value);
}

// The store's spelling of an enumeration value: EnumTraits<E>::store_names, else the JSON name.
template <class E>
requires detail::is_enum_v<E> std::string_view enum_store_name(E value)
noexcept {
    return detail::enum_name(detail::enum_store_names_v<E>, value);
}

// Exact, case-sensitive matches only.
template <class E>
requires detail::is_enum_v<E> std::optional<E> enum_from_json_name(std::string_view name)
noexcept {
    return detail::enum_named<E>(detail::enum_json_names_v<E>, name);
}

template <class E>
requires detail::is_enum_v<E> std::optional<E> enum_from_store_name(std::string_view name)
noexcept {
    return detail::enum_named<E>(detail::enum_store_names_v<E>, name);
}

}  // namespace quillpost::contracts::json
