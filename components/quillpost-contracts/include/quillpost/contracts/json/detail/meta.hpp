/*
 * Sorts the types the encoding serves into kinds (optional, vector, pair, map, integer, record,
 * enumeration, variant-derived) and derives name tables for them during compilation.
 * Boost.Describe supplies the members and enumerators; RecordTraits and EnumTraits may override
 * names and switch on special handling, and without an override a default applies. For a record
 * the tables build on each other: member names become keys, keys become ranks, and ranks give the
 * sorted keys. The tables are parallel arrays in the order of the description, so one index means
 * the same field, enumerator or alternative in each of them, except in the sorted keys.
 */
#pragma once
// Compile-time facts about the types the encoding serves. Internal to the JSON encoding.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts::json::detail {

// Only the exact type matches: a const-qualified or reference type gets false, here and in the
// vector, pair and map tests below.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector_v = false;
template <class T, class A>
inline constexpr bool is_vector_v<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_pair_v = false;
template <class A, class B>
inline constexpr bool is_pair_v<std::pair<A, B>> = true;

template <class T>
inline constexpr bool is_map_v = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map_v<std::map<K, V, C, A>> = true;

// Of the integer types only these six count: bool, char and the signed 8-bit and 16-bit types give
// false.
template <class T>
inline constexpr bool is_integer_v =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>;

// The last branch takes whatever the others leave, so a type outside is_integer_v would also be
// called "i64".
template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}

template <class T>
inline constexpr bool is_record_v =
    boost::describe::has_describe_members<T>::value&& std::is_class_v<T> && !std::is_union_v<T>;

template <class E>
inline constexpr bool is_enum_v = std::is_enum_v<E>&& boost::describe::has_describe_enumerators<E>::value;

// Enumerations with data derive from a std::variant of their alternatives.
template <class... A>
std::variant<A...> variant_base_of(const std::variant<A...>&);

// Template deduction accepts a class derived from a std::variant, so the test needs no
// registration; a plain std::variant passes too.
template <class T>
concept DataEnum = std::is_class_v<T> && requires(const T& t) {
    detail::variant_base_of(t);
};

// variant_base_of is named only in unevaluated operands, here and in DataEnum, so its declaration
// is enough.
template <class T>
using variant_base_t = decltype(detail::variant_base_of(std::declval<const T&>()));

// The record test comes first: a described struct with a member called `value` is a record, not a
// newtype. With is_unit_alternative_v this puts an alternative in exactly one of three groups.
template <class A>
concept NewtypeAlternative = !is_record_v<A> && requires(A a) {
    a.value;
};

template <class A>
inline constexpr bool is_unit_alternative_v = !is_record_v<A> && !NewtypeAlternative<A>;

// The null pointer only carries T to overload resolution; a type for which no quillpost_type_name
// is found is called "value".
template <class T>
constexpr std::string_view type_name() {
    if constexpr (requires { quillpost_type_name(static_cast<const T*>(nullptr)); }) {
        return quillpost_type_name(static_cast<const T*>(nullptr));
    } else {
        return "value";
    }
}

// Without mod_inherited, members of a base class are left out, so a derived record has only the
// fields described for itself.
template <class T>
using record_members_t = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
inline constexpr std::size_t field_count_v = boost::mp11::mp_size<record_members_t<T>>::value;

template <class T>
constexpr auto field_names() {
    return []<template <class...> class L, class... D>(L<D...>) {
        return std::array<std::string_view, sizeof...(D)>{std::string_view(D::name)...};
    }(record_members_t<T>{});
}

template <class E>
constexpr auto described_enum_names() {
    return []<template <class...> class L, class... D>(L<D...>) {
        return std::array<std::string_view, sizeof...(D)>{std::string_view(D::name)...};
    }(boost::describe::describe_enumerators<E>{});
}

template <class E>
constexpr auto enum_values() {
    return []<template <class...> class L, class... D>(L<D...>) {
        return std::array<E, sizeof...(D)>{D::value...};
    }(boost::describe::describe_enumerators<E>{});
}

template <class E>
constexpr auto enum_json_names() {
    if constexpr (requires { EnumTraits<E>::json_names; }) {
        // Only the count is checked: two names in swapped order compile and give each enumerator
        // the other's name.
        static_assert(EnumTraits<E>::json_names.size() == described_enum_names<E>().size(),
                      "json_names must name every enumerator, in declaration order");
        return EnumTraits<E>::json_names;
    } else {
        return described_enum_names<E>();
    }
}

template <class E>
constexpr auto enum_store_names() {
    if constexpr (requires { EnumTraits<E>::store_names; }) {
        static_assert(EnumTraits<E>::store_names.size() == described_enum_names<E>().size(),
                      "store_names must name every enumerator, in declaration order");
        return EnumTraits<E>::store_names;
    } else {
        // An enumeration without store_names follows its JSON names, so a change to json_names
        // changes the store names as well.
        return enum_json_names<E>();
    }
}

template <class E>
inline constexpr auto enum_json_names_v = enum_json_names<E>();
template <class E>
inline constexpr auto enum_store_names_v = enum_store_names<E>();
template <class E>
inline constexpr auto enum_values_v = enum_values<E>();

// The name of `value` in `names` (one per enumerator, in declaration order); empty for a value no enumerator has.
template <class E, std::size_t N>
constexpr std::string_view enum_name(const std::array<std::string_view, N>& names, E value) noexcept {
    constexpr auto& values = enum_values_v<E>;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // When two enumerators share a value, the first one's name is returned.
        if (values[i] == value) return names[i];
    }
    return {};
}

// The enumerator whose name in `names` is exactly `name`.
template <class E, std::size_t N>
constexpr std::optional<E> enum_named(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        // The index found in `names` is used on enum_values_v, so N must not exceed the number of
        // enumerators.
        if (names[i] == name) return enum_values_v<E>[i];
    }
    return std::nullopt;
}

// Entry i belongs to the alternative at variant index i, and every alternative, whatever its
// group, needs a static `json_name`.
template <class V>
constexpr auto alternative_names() {
    return []<class... A>(std::type_identity<std::variant<A...>>) {
        return std::array<std::string_view, sizeof...(A)>{A::json_name...};
    }(std::type_identity<variant_base_t<V>>{});
}

template <class T>
inline constexpr auto field_names_v = field_names<T>();

// The JSON key of each field, in declaration order: its member's name unless RecordTraits<T>::json_keys renames it.
template <class T>
constexpr auto field_keys() {
    auto keys = field_names<T>();
    if constexpr (requires { RecordTraits<T>::json_keys; }) {
        // Lookups go against the untouched member names, not the keys being changed, so two fields
        // can trade keys: with a renamed to b and b to a, the result is b, a.
        constexpr auto names = field_names<T>();
        for (const JsonKey& renamed : RecordTraits<T>::json_keys) {
            std::size_t i = 0;
            while (i < names.size() && names[i] != renamed.member) ++i;
            // A throw reached while field_keys_v is initialized is no constant expression, so a
            // wrong entry stops the build instead of failing at run time.
            if (i == names.size()) throw "json_keys names a member that is not in the record's field list";
            keys[i] = renamed.key;
        }
        // The ranks below depend on keys being distinct; without json_keys they are, since members
        // of one class have different names.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            for (std::size_t j = i + 1; j < keys.size(); ++j) {
                if (keys[i] == keys[j]) throw "json_keys gives two fields the same key";
            }
        }
    }
    return keys;
}

template <class T>
inline constexpr auto field_keys_v = field_keys<T>();

// The place of each field's key among the record's keys in ascending byte order: where its member stands in the
// record's JsonValue object.
template <class T>
constexpr auto field_key_ranks() {
    constexpr auto keys = field_keys_v<T>;
    std::array<std::size_t, keys.size()> ranks{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = 0; j < keys.size(); ++j) {
            // A key's rank is the number of keys smaller than it. For id, account, name the ranks
            // are 1, 0, 2; distinct keys make them a permutation of 0 to size - 1.
            if (keys[j] < keys[i]) ++ranks[i];
        }
    }
    return ranks;
}

template <class T>
inline constexpr auto field_key_ranks_v = field_key_ranks<T>();

template <class T>
constexpr auto sorted_field_keys() {
    auto sorted = field_keys_v<T>;
    // The initial copy only supplies the array's type and size: every slot is overwritten once,
    // because the ranks are a permutation. With ranks 1, 0, 2, the keys id, account, name become
    // account, id, name.
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[field_key_ranks_v<T>[i]] = field_keys_v<T>[i];
    return sorted;
}

// The record's keys in ascending byte order.
template <class T>
inline constexpr auto sorted_field_keys_v = sorted_field_keys<T>();

template <class T>
constexpr bool refuses_unknown_keys() {
    if constexpr (requires { RecordTraits<T>::refuses_unknown_keys; }) {
        return RecordTraits<T>::refuses_unknown_keys;
    } else {
        return false;
    }
}

template <class T>
constexpr bool write_sorted() {
    if constexpr (requires { RecordTraits<T>::write_sorted; }) {
        return RecordTraits<T>::write_sorted;
    } else {
        return false;
    }
}

// Entries match by exact text. One that equals no field has no effect, unlike a json_keys entry,
// which must name a member; the same holds for omitted_when_default below.
template <class T>
constexpr bool field_is_defaulted(std::string_view name) {
    if constexpr (requires { RecordTraits<T>::defaulted_fields; }) {
        for (std::string_view f : RecordTraits<T>::defaulted_fields) {
            if (f == name) return true;
        }
    }
    return false;
}

template <class T>
constexpr bool field_is_omitted_when_default(std::string_view key) {
    if constexpr (requires { RecordTraits<T>::omitted_when_default; }) {
        for (std::string_view f : RecordTraits<T>::omitted_when_default) {
            if (f == key) return true;
        }
    }
    return false;
}

// The value a record starts from before its members are read: RecordTraits<T>::default_value() where given.
template <class T>
T initial_record() {
    if constexpr (requires { RecordTraits<T>::default_value(); }) {
        return RecordTraits<T>::default_value();
    } else {
        // The empty braces apply the default member initializers, and an aggregate's members
        // without one start as zero or empty rather than indeterminate.
        return T{};
    }
}

}  // namespace quillpost::contracts::json::detail
