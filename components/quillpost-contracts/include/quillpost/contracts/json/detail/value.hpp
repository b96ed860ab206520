#pragma once
// The value of a record's JSON form, built from the record itself: the same value that reading the writer's text
// would give (keys, omitted defaults, names of enumerations, identifiers as text, bytes that are not UTF-8 replaced),
// without writing the text and reading it back. Internal to the JSON encoding.

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillpost/contracts/json/detail/write.hpp"

namespace quillpost::contracts::json::detail {

// The text as the writer sends it and the reader gets it back: each byte that does not begin a well-formed UTF-8
// sequence becomes U+FFFD.
std::string readable_text(std::string_view text);
// A copy as it reads back once written: texts made readable, floats that are not finite null.
JsonValue written_copy(const JsonValue& value);

template <class T>
JsonValue value_of(const T& value);

// The members are put in their places by key first and then appended in ascending key order, each at the object's
// end, so that each key is compared with the last one only (a page of message rows has thousands of members).
template <class T>
JsonValue record_value(const T& value) {
    constexpr std::size_t count = field_count_v<T>;
    constexpr auto& ranks = field_key_ranks_v<T>;
    constexpr auto& sorted_keys = sorted_field_keys_v<T>;
    std::array<std::optional<JsonValue>, count> placed;
    for_each_written_field_at(
        value, [&](std::size_t field, const auto& member) { placed[ranks[field]].emplace(value_of(member)); });
    JsonValue::Object members;
    for (std::size_t rank = 0; rank < count; ++rank) {
        if (placed[rank]) members.emplace_hint(members.end(), std::string(sorted_keys[rank]), std::move(*placed[rank]));
    }
    return JsonValue(std::move(members));
}

template <class T>
JsonValue value_of(const T& value) {
    static_assert(!holds_secret<T>, "this type holds a secret and has no JSON form");
    if constexpr (std::is_same_v<T, bool>) {
        return JsonValue(value);
    } else if constexpr (is_integer_v<T>) {
        return JsonValue(JsonNumber(value));
    } else if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(value)) return JsonValue();
        return JsonValue(JsonNumber(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return JsonValue(readable_text(value));
    } else if constexpr (is_optional_v<T>) {
        if (!value) return JsonValue();
        return value_of(*value);
    } else if constexpr (is_vector_v<T>) {
        JsonValue::Array items;
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(value_of(item));
        return JsonValue(std::move(items));
    } else if constexpr (is_pair_v<T>) {
        return JsonValue(JsonValue::Array{value_of(value.first), value_of(value.second)});
    } else if constexpr (is_map_v<T>) {
        JsonValue::Object members;
        for (const auto& [key, item] : value) {
            // Of two keys that read back as one, the later written wins, as in the reader.
            if constexpr (std::is_same_v<typename T::key_type, LocalId>) {
                members.insert_or_assign(std::to_string(key.value()), value_of(item));
            } else {
                members.insert_or_assign(readable_text(key), value_of(item));
            }
        }
        return JsonValue(std::move(members));
    } else if constexpr (std::is_same_v<T, LocalId>) {
        return JsonValue(std::to_string(value.value()));
    } else if constexpr (std::is_same_v<T, Fingerprint>) {
        JsonValue::Array bytes;
        bytes.reserve(value.bytes.size());
        for (const auto byte : value.bytes) bytes.emplace_back(JsonNumber(static_cast<std::uint64_t>(byte)));
        return JsonValue(std::move(bytes));
    } else if constexpr (std::is_same_v<T, DateTime> || std::is_same_v<T, RelaxedDateTime>) {
        return JsonValue(format_rfc3339(value));
    } else if constexpr (std::is_same_v<T, CalendarDate>) {
        return JsonValue(format_calendar_date(value));
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        return written_copy(value);
    } else if constexpr (is_enum_v<T>) {
        return JsonValue(readable_text(enum_name(enum_json_names_v<T>, value)));
    } else if constexpr (DataEnum<T>) {
        return std::visit(
            [&]<class A>(const A& alternative) -> JsonValue {
                if constexpr (is_unit_alternative_v<A>) {
                    return JsonValue(readable_text(A::json_name));
                } else if constexpr (is_record_v<A>) {
                    return JsonValue(JsonValue::Object{{readable_text(A::json_name), record_value(alternative)}});
                } else {
                    return JsonValue(JsonValue::Object{{readable_text(A::json_name), value_of(alternative.value)}});
                }
            },
            static_cast<const variant_base_t<T>&>(value));
    } else if constexpr (is_record_v<T>) {
        return record_value(value);
    } else {
        static_assert(sizeof(T) == 0, "this type has no JSON form: declare it with QUILLPOST_RECORD or QUILLPOST_ENUM");
    }
}

}  // namespace quillpost::contracts::json::detail
