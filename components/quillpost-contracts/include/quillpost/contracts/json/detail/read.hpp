/*
 * Turns parsed JSON into typed C++ values, choosing at compile time how each target type is read.
 * read_text and read_value prepare a target, wrap their input in a cursor and hand both to
 * read_into, which passes integers, records, enumerations and local ids to their helpers; records,
 * containers and enumerations with data come back to read_into for what they hold. An empty
 * MaybeError means success, and the first error found ends the walk. A failed read may leave its
 * target partly filled, so the two entry points return the error and drop the target.
 */
#pragma once
// The one walk behind both readers, over a TextCursor or a ValueCursor. Internal to the JSON encoding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/mp11/algorithm.hpp>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/detail/meta.hpp"
#include "quillpost/contracts/json/detail/nodes.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::json::detail {

using MaybeError = std::optional<JsonError>;

// Declared ahead because the calls are mutual: read_record and read_data_enum call it for the
// values they hold, and its own branches call them.
template <class C, class T>
MaybeError read_into(const C& c, T& out);

// A skipped value is not decoded, but the text may have broken off inside it, so that one question
// is still asked.
template <class C>
MaybeError skip(const C& c) {
    return c.cut_short();
}

template <class I, class C>
MaybeError read_integer(const C& c, I& out) {
    switch (c.kind()) {
        case NodeKind::Unsigned: {
            const std::uint64_t u = c.unsigned_value();
            // The limit is widened to an unsigned 64-bit number so that both sides of the
            // comparison have one type. For a std::uint8_t target, 300 exceeds 255 and is a wrong
            // value, while 255 passes and the cast below loses nothing.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return c.located(wrong_value(c.found(), integer_name<I>()));
            }
            out = static_cast<I>(u);
            return std::nullopt;
        }
        case NodeKind::Signed: {
            const std::int64_t i = c.signed_value();
            // An unsigned target refuses this kind without looking at the number. For a signed one
            // only the lower bound is tested, so the branch relies on the cursor giving large
            // positive numbers as Unsigned. For std::int32_t, -2147483649 is refused and
            // -2147483648 is kept.
            if constexpr (std::is_unsigned_v<I>) {
                return c.located(wrong_value(c.found(), integer_name<I>()));
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                    return c.located(wrong_value(c.found(), integer_name<I>()));
                }
                out = static_cast<I>(i);
                return std::nullopt;
            }
        }
        case NodeKind::Float:
            // Out of range, not of another kind: the text reader still knows the number had no fraction.
            if (c.whole_number()) return c.located(wrong_value(c.found(), integer_name<I>()));
            return c.located(wrong_type(c.found(), integer_name<I>()));
        default:
            return c.located(wrong_type(c.found(), integer_name<I>()));
    }
}

// An array of n elements, read(index, element) for each; surplus and shortage fail as the form requires. The
// array may end before the element at index `required` when the ones after it may be left out.
template <class C, class F, class MayEndAt>
MaybeError read_fixed_array(const C& c, std::size_t n, F&& read, MayEndAt may_end_at) {
    std::size_t count = 0;
    // The surplus test comes before the read, so `read` only gets indexes below n; read_record's
    // dispatch and the fingerprint's byte array both depend on that. count ends as the number of
    // elements seen, 0 for an empty array.
    if (auto e = c.elements([&](std::size_t index, const C& element) -> MaybeError {
            if (index >= n) return c.surplus(element, n);
            count = index + 1;
            return read(index, element);
        })) {
        return e;
    }
    // Text that breaks off inside the array also has too few elements. Asking here first reports
    // the break instead of a wrong length.
    if (auto e = c.cut_short()) return e;
    // With n = 4 and two elements read, count is 2, and may_end_at(2) has to answer for the
    // elements at 2 and 3 together.
    if (count < n && !may_end_at(count)) return c.located_at_end(wrong_length(count, n));
    return std::nullopt;
}

// Fills `out` in place from the array or the object form. A defaulted field that the input leaves
// out is not touched and keeps what `out` held on entry, so the caller must put the defaults there
// first, as the callers here do with initial_record. Keys, member pointers and `seen` share one
// index, the declaration order.
template <class T, class C>
MaybeError read_record(const C& c, T& out) {
    constexpr std::size_t n = field_count_v<T>;
    constexpr auto& names = field_keys_v<T>;
    using Members = record_members_t<T>;

    auto read_field = [&](std::size_t index, const C& value) -> MaybeError {
        MaybeError result;
        // mp_with_index turns the run-time index into a compile-time one, which the member pointer
        // needs. It requires index < n, which both forms check before calling, and it cannot be
        // used with n = 0, hence the guard for records without fields.
        if constexpr (n > 0) {
            boost::mp11::mp_with_index<n>(index, [&](auto I) {
                using D = boost::mp11::mp_at_c<Members, I>;
                result = read_into(value, out.*D::pointer);
            });
        }
        return result;
    };

    if (c.kind() == NodeKind::Array) {
        // Fields missing at the end of the array form take their defaults when every one of them has one.
        return read_fixed_array(c, n, read_field, [&](std::size_t count) {
            for (std::size_t i = count; i < n; ++i) {
                // Being optional is not enough here: an optional field without a default, left off
                // the end of the array, makes the length wrong, although the object form takes its
                // absence as empty.
                if (!field_is_defaulted<T>(names[i])) return false;
            }
            return true;
        });
    }
    if (c.kind() != NodeKind::Object) {
        return c.located(wrong_type(c.found(), std::string("struct ") + std::string(type_name<T>())));
    }

    std::array<bool, n> seen{};
    if (auto e = c.members([&](std::string_view key, auto key_handle, const C& value) -> MaybeError {
            std::size_t index = 0;
            while (index < n && names[index] != key) ++index;
            // The search stops at n when no field has this key. An ignored key never reaches
            // `seen`, so repeating it is no error.
            if (index == n) {
                if constexpr (refuses_unknown_keys<T>()) {
                    return c.located_at_key(key_handle, unknown_key(key, names));
                } else {
                    return skip(value);
                }
            }
            // Only text can still hold a key twice; in a JsonValue the later of two equal keys has
            // already won. The error points at the second occurrence.
            if constexpr (C::from_text) {
                if (seen[index]) return c.located_at_key(key_handle, duplicate_key(key));
            }
            seen[index] = true;
            return read_field(index, value);
        })) {
        return e;
    }
    // An object that breaks off early usually lacks fields too. The break is reported first, since
    // a missing key would be a misleading answer.
    if (auto e = c.cut_short()) return e;

    // mp_for_each cannot be left early, so once `missing` is set the remaining steps return at
    // once. The key reported is therefore the first absent one in declaration order.
    MaybeError missing;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<n>>([&](auto I) {
        using D = boost::mp11::mp_at_c<Members, I>;
        constexpr std::size_t index = I;
        if (missing || seen[index] || field_is_defaulted<T>(names[index])) return;
        using F = std::remove_cvref_t<decltype(out.*D::pointer)>;
        if constexpr (is_optional_v<F>) {
            (out.*D::pointer).reset();
        } else {
            missing = c.located_at_end(missing_key(names[index]));
        }
    });
    return missing;
}

// A unit enumeration or an enumeration with data; names in declaration order, is_unit(i) telling the kinds.
// select_unit(i) picks a unit variant; read_data(i, value) reads a variant with data.
template <class C, std::size_t N, class IsUnit, class SelectUnit, class ReadData>
MaybeError read_variant(const C& c, std::string_view type, const std::array<std::string_view, N>& names, IsUnit is_unit,
                        SelectUnit select_unit, ReadData read_data) {
    // Returns N when no name matches, so callers must test for N before they pass the index to
    // is_unit, select_unit or read_data.
    auto find = [&](std::string_view name) -> std::size_t {
        std::size_t i = 0;
        while (i < N && names[i] != name) ++i;
        return i;
    };
    const std::string expected = std::string("enum ") + std::string(type);
    switch (c.kind()) {
        case NodeKind::String: {
            const std::size_t i = find(c.string());
            if (i == N) return c.located(unknown_variant(c.string(), names));
            // A bare name has no place for data, so a variant with data is refused here even
            // though its name is known.
            if (!is_unit(i)) return c.located(wrong_type("unit variant", "a variant with data"));
            select_unit(i);
            return std::nullopt;
        }
        case NodeKind::Object: {
            // An object cut off right after its opening brace has no members either, so the break
            // is reported ahead of the single-key rule. A complete {} gets past this and fails the
            // next test, as does an object with two keys.
            if (c.size() == 0) {
                if (auto e = c.cut_short()) return e;
            }
            if (c.size() != 1) return c.located(wrong_value("map", "a map with a single key"));
            if (auto e = c.members([&](std::string_view key, auto key_handle, const C& value) -> MaybeError {
                    const std::size_t i = find(key);
                    if (i == N) return c.located_at_key(key_handle, unknown_variant(key, names));
                    // A unit variant may also come as an object holding null: for a unit variant
                    // named "idle", {"idle": null} selects the same one as "idle".
                    if (is_unit(i)) {
                        // The kind is inspected here without going through read_into, so a value
                        // the text never reached has to be caught before it is taken for a wrong
                        // type.
                        if (value.kind() == NodeKind::Missing) return value.cut_short();
                        if (value.kind() != NodeKind::Null) return value.located(wrong_type(value.found(), "unit"));
                        select_unit(i);
                        return std::nullopt;
                    }
                    return read_data(i, value);
                })) {
                return e;
            }
            return c.cut_short();
        }
        default:
            return c.located(wrong_type(c.found(), expected));
    }
}

// Each name counts as a unit variant, so the read_data callback is never reached and only fills
// the parameter. The index found among the names also picks the value, so enum_json_names_v and
// enum_values_v must keep the same order.
template <class E, class C>
MaybeError read_enum(const C& c, E& out) {
    constexpr auto& names = enum_json_names_v<E>;
    return read_variant(
        c, type_name<E>(), names, [](std::size_t) { return true; }, [&](std::size_t i) { out = enum_values_v<E>[i]; },
        [](std::size_t, const C&) -> MaybeError { return {}; });
}

// The position of an alternative in the variant is also its position in `names`. The three
// callbacks turn that run-time index into a compile-time one to reach the alternative's type.
template <class V, class C>
MaybeError read_data_enum(const C& c, V& out) {
    using Base = variant_base_t<V>;
    constexpr std::size_t n = std::variant_size_v<Base>;
    static constexpr auto names = alternative_names<V>();
    auto is_unit = [](std::size_t i) {
        bool unit = false;
        boost::mp11::mp_with_index<n>(
            i, [&](auto I) { unit = is_unit_alternative_v<std::variant_alternative_t<I, Base>>; });
        return unit;
    };
    auto select_unit = [&](std::size_t i) {
        boost::mp11::mp_with_index<n>(i, [&](auto I) {
            using A = std::variant_alternative_t<I, Base>;
            // The constexpr test keeps alternatives with data out of this code, so they need no
            // default constructor for it to compile.
            if constexpr (is_unit_alternative_v<A>) static_cast<Base&>(out).template emplace<I>();
        });
    };
    auto read_data = [&](std::size_t i, const C& value) -> MaybeError {
        MaybeError result;
        boost::mp11::mp_with_index<n>(i, [&](auto I) {
            using A = std::variant_alternative_t<I, Base>;
            if constexpr (is_record_v<A>) {
                // The alternative is built apart and moved in only after a successful read, so on
                // failure `out` keeps the alternative it had. A record starts from its initial
                // values because read_record leaves absent defaulted fields alone.
                A alternative = initial_record<A>();
                result = read_record(value, alternative);
                if (!result) static_cast<Base&>(out).template emplace<I>(std::move(alternative));
            } else if constexpr (NewtypeAlternative<A>) {
                A alternative{};
                result = read_into(value, alternative.value);
                if (!result) static_cast<Base&>(out).template emplace<I>(std::move(alternative));
            }
        });
        return result;
    };
    return read_variant(c, type_name<V>(), names, is_unit, select_unit, read_data);
}

// The id is accepted only as text: "42" goes on to the parser, while the number 42 is a wrong
// type.
template <class C>
MaybeError read_local_id(const C& c, LocalId& out) {
    if (c.kind() != NodeKind::String) return c.located(wrong_type(c.found(), "a string of decimal digits"));
    auto id = parse_local_id(c.string());
    if (!id) return c.located(custom_error(id.error()));
    out = *id;
    return std::nullopt;
}

template <class C, class T>
MaybeError read_into(const C& c, T& out) {
    // Asked before any branch looks at the kind, so a value missing from truncated text is
    // reported as a break and not as a wrong type. Without text nothing can break off, and the
    // test is compiled out.
    if constexpr (C::from_text) {
        if (c.kind() == NodeKind::Missing) return c.cut_short();
    }
    if constexpr (std::is_same_v<T, bool>) {
        if (c.kind() != NodeKind::Bool) return c.located(wrong_type(c.found(), "a boolean"));
        out = c.boolean();
        return std::nullopt;
    } else if constexpr (is_integer_v<T>) {
        return read_integer(c, out);
    } else if constexpr (std::is_same_v<T, double>) {
        // Integers are accepted as well, so 3 reads like 3.0. Beyond 2^53 the conversion may
        // round: 9007199254740993 becomes 9007199254740992.
        switch (c.kind()) {
            case NodeKind::Unsigned:
                out = static_cast<double>(c.unsigned_value());
                return std::nullopt;
            case NodeKind::Signed:
                out = static_cast<double>(c.signed_value());
                return std::nullopt;
            case NodeKind::Float:
                out = c.float_value();
                return std::nullopt;
            default:
                return c.located(wrong_type(c.found(), "f64"));
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (c.kind() != NodeKind::String) return c.located(wrong_type(c.found(), "a string"));
        out = std::string(c.string());
        return std::nullopt;
    } else if constexpr (is_optional_v<T>) {
        // Null is taken here and never reaches the inner type, so an optional JsonValue reads null
        // as empty, not as a JSON null inside it.
        if (c.kind() == NodeKind::Null) {
            out.reset();
            return std::nullopt;
        }
        typename T::value_type inner{};
        if constexpr (is_record_v<typename T::value_type>) inner = initial_record<typename T::value_type>();
        if (auto e = read_into(c, inner)) return e;
        out = std::move(inner);
        return std::nullopt;
    } else if constexpr (is_vector_v<T>) {
        if (c.kind() != NodeKind::Array) return c.located(wrong_type(c.found(), "a sequence"));
        // The input replaces the contents, so default elements are not kept beside those read.
        // Elements are appended one by one, and after an error those before it remain in `out`.
        out.clear();
        out.reserve(c.size());
        if (auto e = c.elements([&](std::size_t, const C& element) -> MaybeError {
                typename T::value_type item{};
                if constexpr (is_record_v<typename T::value_type>) item = initial_record<typename T::value_type>();
                if (auto err = read_into(element, item)) return err;
                out.push_back(std::move(item));
                return std::nullopt;
            })) {
            return e;
        }
        return c.cut_short();
    } else if constexpr (is_map_v<T>) {
        using K = typename T::key_type;
        static_assert(std::is_same_v<K, std::string> || std::is_same_v<K, LocalId>, "map keys are texts or local ids");
        if (c.kind() != NodeKind::Object) return c.located(wrong_type(c.found(), "a map"));
        out.clear();
        // Unlike a record's fields, equal keys are no error here: insert_or_assign lets the later
        // one win. For local ids, equality is judged on the parsed id, not on the key's text.
        if (auto e = c.members([&](std::string_view key, auto key_handle, const C& value) -> MaybeError {
                typename T::mapped_type item{};
                if constexpr (is_record_v<typename T::mapped_type>) item = initial_record<typename T::mapped_type>();
                if constexpr (std::is_same_v<K, LocalId>) {
                    auto id = parse_local_id(key);
                    // The key is parsed before the value is read, so when both are bad the error
                    // names the key.
                    if (!id) return c.located_at_key(key_handle, custom_error(id.error()));
                    if (auto err = read_into(value, item)) return err;
                    out.insert_or_assign(*id, std::move(item));
                } else {
                    if (auto err = read_into(value, item)) return err;
                    out.insert_or_assign(std::string(key), std::move(item));
                }
                return std::nullopt;
            })) {
            return e;
        }
        return c.cut_short();
    } else if constexpr (std::is_same_v<T, LocalId>) {
        return read_local_id(c, out);
    } else if constexpr (std::is_same_v<T, Fingerprint>) {
        if (c.kind() != NodeKind::Array) return c.located(wrong_type(c.found(), "an array of 32 bytes"));
        // The last callback refuses any shortage, so an array of 31 bytes fails on its length.
        // read_integer holds each element to the range of the byte type.
        return read_fixed_array(
            c, out.bytes.size(), [&](std::size_t i, const C& element) { return read_integer(element, out.bytes[i]); },
            [](std::size_t) { return false; });
    } else if constexpr (std::is_same_v<T, DateTime> || std::is_same_v<T, RelaxedDateTime>) {
        if (c.kind() != NodeKind::String) return c.located(wrong_type(c.found(), "an RFC 3339 date and time"));
        // The target type picks the parser, and the result of either can be assigned to both
        // types.
        auto parsed = std::is_same_v<T, DateTime> ? parse_rfc3339(c.string()) : parse_relaxed_rfc3339(c.string());
        if (!parsed) return c.located(custom_error(datetime_error_message(parsed.error())));
        out = *parsed;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, CalendarDate>) {
        if (c.kind() != NodeKind::String) return c.located(wrong_type(c.found(), "a date YYYY-MM-DD"));
        auto parsed = parse_calendar_date(c.string());
        if (!parsed) return c.located(custom_error(datetime_error_message(parsed.error())));
        out = *parsed;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        // Takes the whole subtree whatever its kind, null included, and passes on the cursor's own
        // error as it is.
        auto value = c.value();
        if (!value) return value.error();
        out = std::move(*value);
        return std::nullopt;
    } else if constexpr (is_enum_v<T>) {
        return read_enum(c, out);
    } else if constexpr (DataEnum<T>) {
        return read_data_enum(c, out);
    } else if constexpr (is_record_v<T>) {
        return read_record(c, out);
    } else {
        // The condition depends on T, so it fires only when this branch is instantiated. A pair
        // ends up here: it has a written form but no reading one.
        static_assert(sizeof(T) == 0, "this type has no JSON form: declare it with QUILLPOST_RECORD or QUILLPOST_ENUM");
    }
}

template <class T>
[[nodiscard]] std::expected<T, JsonError> read_text(std::string_view text) {
    const TextDocument doc = parse_text_document(text);
    // Without a root there is nothing to walk, and the syntax error must then be set, since it is
    // dereferenced unchecked.
    if (!doc.root) return std::unexpected(*doc.syntax);
    T out{};
    if constexpr (is_record_v<T>) out = initial_record<T>();
    if (auto e = read_into(TextCursor(doc, *doc.root), out)) return std::unexpected(std::move(*e));
    // A root may exist although the text has a syntax error. The walk runs first, so a wrong type
    // in the part that was parsed is reported ahead of the syntax error, and a value is returned
    // only when there is neither.
    if (doc.syntax) return std::unexpected(*doc.syntax);
    return out;
}

// The same walk without a syntax step, as the value is already parsed. Records get their initial
// values first, for the fields the object may leave out.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_value(const JsonValue& value) {
    T out{};
    if constexpr (is_record_v<T>) out = initial_record<T>();
    if (auto e = read_into(ValueCursor(value), out)) return std::unexpected(std::move(*e));
    return out;
}

}  // namespace quillpost::contracts::json::detail
