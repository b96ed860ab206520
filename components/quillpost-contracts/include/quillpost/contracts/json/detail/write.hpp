#pragma once
// The one writer. Internal to the JSON encoding.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/mp11/algorithm.hpp>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/detail/meta.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::json::detail {

// The largest integer that the page's JSON.parse reads exactly (2^53 - 1).
inline constexpr std::uint64_t kMaxExactInteger = (std::uint64_t{1} << 53) - 1;

template <class I>
constexpr bool exact_for_page(I value) noexcept {
    if constexpr (std::is_signed_v<I>) {
        return value >= -static_cast<std::int64_t>(kMaxExactInteger) &&
               value <= static_cast<std::int64_t>(kMaxExactInteger);
    } else {
        return value <= kMaxExactInteger;
    }
}

void write_string(std::string& out, std::string_view text);
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);
void write_double(std::string& out, double value);
void write_local_id(std::string& out, LocalId id);
void write_fingerprint(std::string& out, const Fingerprint& fingerprint);
void write_datetime(std::string& out, const DateTime& time);
void write_calendar_date(std::string& out, const CalendarDate& date);
void write_value(std::string& out, const JsonValue& value);
// Rewrites a compact document with every object's members in ascending byte order of their keys.
void sort_members(std::string& document);
// The value of a document this writer produced, whatever its depth; empty only for text that is not JSON.
std::optional<JsonValue> parse_written(std::string_view text);

template <class T>
void write_into(std::string& out, const T& value);

// A record that the type catalogue describes to the page (see QUILLPOST_MODULE).
template <class T>
concept PageRecord = requires {
    quillpost_declared_in(static_cast<const T*>(nullptr));
};

// A 64-bit counter, size or revision of a page record reaches the page as a JSON number, which the page reads exactly
// only up to 2^53 - 1; a larger one is a fault where it was made. write_page_json refuses such a document.
template <class F>
void assert_exact_for_page([[maybe_unused]] const F& field) {
    if constexpr (is_optional_v<F>) {
        if (field) assert_exact_for_page(*field);
    } else if constexpr (is_integer_v<F> && sizeof(F) == 8) {
        assert(exact_for_page(field) && "a 64-bit integer of a page record beyond 2^53 - 1");
    }
}

// Calls `member(key, field)` for each field of a record that its JSON holds, in declaration order: a field omitted
// when default is passed over at its default. Both the written text and the built value walk the fields here.
// As for_each_written_field, calling `member(index, field)` with the field's index in declaration order.
template <class T, class Member>
void for_each_written_field_at(const T& value, Member&& member) {
    using Members = record_members_t<T>;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<field_count_v<T>>>([&](auto I) {
        using D = boost::mp11::mp_at_c<Members, I>;
        if constexpr (field_is_omitted_when_default<T>(field_keys_v<T>[I])) {
            if (value.*D::pointer == T{}.*D::pointer) return;
        }
        if constexpr (PageRecord<T>) assert_exact_for_page(value.*D::pointer);
        member(std::size_t{I}, value.*D::pointer);
    });
}

template <class T, class Member>
void for_each_written_field(const T& value, Member&& member) {
    for_each_written_field_at(value,
                              [&](std::size_t index, const auto& field) { member(field_keys_v<T>[index], field); });
}

template <class T>
void write_record_unsorted(std::string& out, const T& value) {
    out += '{';
    bool first = true;
    for_each_written_field(value, [&](std::string_view key, const auto& field) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        write_into(out, field);
    });
    out += '}';
}

template <class T>
void write_record(std::string& out, const T& value) {
    if constexpr (write_sorted<T>()) {
        std::string unsorted;
        write_record_unsorted(unsorted, value);
        sort_members(unsorted);
        out += unsorted;
    } else {
        write_record_unsorted(out, value);
    }
}

template <class T>
void write_into(std::string& out, const T& value) {
    static_assert(!holds_secret<T>, "this type holds a secret and has no JSON form");
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (is_integer_v<T>) {
        if constexpr (std::is_signed_v<T>) {
            write_signed(out, value);
        } else {
            write_unsigned(out, value);
        }
    } else if constexpr (std::is_same_v<T, double>) {
        write_double(out, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        write_string(out, value);
    } else if constexpr (is_optional_v<T>) {
        if (value) {
            write_into(out, *value);
        } else {
            out += "null";
        }
    } else if constexpr (is_vector_v<T>) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            write_into(out, item);
        }
        out += ']';
    } else if constexpr (is_pair_v<T>) {
        // A pair is written as a two-element array, as the page's bindings describe it (a tuple).
        out += '[';
        write_into(out, value.first);
        out += ',';
        write_into(out, value.second);
        out += ']';
    } else if constexpr (is_map_v<T>) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first) out += ',';
            first = false;
            if constexpr (std::is_same_v<typename T::key_type, LocalId>) {
                write_local_id(out, key);
            } else {
                write_string(out, key);
            }
            out += ':';
            write_into(out, item);
        }
        out += '}';
    } else if constexpr (std::is_same_v<T, LocalId>) {
        write_local_id(out, value);
    } else if constexpr (std::is_same_v<T, Fingerprint>) {
        write_fingerprint(out, value);
    } else if constexpr (std::is_same_v<T, DateTime> || std::is_same_v<T, RelaxedDateTime>) {
        write_datetime(out, value);
    } else if constexpr (std::is_same_v<T, CalendarDate>) {
        write_calendar_date(out, value);
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        write_value(out, value);
    } else if constexpr (is_enum_v<T>) {
        write_string(out, enum_name(enum_json_names_v<T>, value));
    } else if constexpr (DataEnum<T>) {
        std::visit(
            [&]<class A>(const A& alternative) {
                if constexpr (is_unit_alternative_v<A>) {
                    write_string(out, A::json_name);
                } else {
                    out += '{';
                    write_string(out, A::json_name);
                    out += ':';
                    if constexpr (is_record_v<A>) {
                        write_record(out, alternative);
                    } else {
                        write_into(out, alternative.value);
                    }
                    out += '}';
                }
            },
            static_cast<const variant_base_t<T>&>(value));
    } else if constexpr (is_record_v<T>) {
        write_record(out, value);
    } else {
        static_assert(sizeof(T) == 0, "this type has no JSON form: declare it with QUILLPOST_RECORD or QUILLPOST_ENUM");
    }
}

}  // namespace quillpost::contracts::json::detail
