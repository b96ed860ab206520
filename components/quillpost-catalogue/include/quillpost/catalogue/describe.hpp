/*
 * Derives catalogue definitions from C++ types at compile time and registers the named ones as
 * they are met. reference_to is the entry: it answers scalars in place, passes text, dates and
 * containers to the library requests, and sends the rest to named_reference. That hands the
 * catalogue pointers to record_of and definition_of, and definition_of calls reference_to again
 * for the types of fields and alternatives, so a whole graph of types is reached by recursion
 * through the one TypeCatalogue passed along. A failure travels back up as a DescriptionError,
 * while a type that lacks a declaration stops the build through a static_assert.
 */
#pragma once
// The descriptions of records, enumerations and enumerations with data, derived from the declarations that drive
// their JSON encoding: the field list of QUILLPOST_RECORD (Boost.Describe), the enumerators of QUILLPOST_ENUM, the
// alternatives of an enumeration with data, and the traits beside them (json/traits.hpp). Nothing here restates a
// field list, so a description cannot drift from what the writer and the readers do.
//
// Heavy header (Boost.Describe, Mp11): include it only in the source files that describe types.
//
//   auto message = catalogue::reference_to<contracts::Message>(types);   // registers Message and what it uses

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "quillpost/catalogue/type_catalogue.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/detail/meta.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::catalogue {

// The hand-written definitions of the value types whose encoding is written by hand.
[[nodiscard]] Described local_id_definition(TypeCatalogue& catalogue, std::span<const GenericArgument> arguments);
[[nodiscard]] Described fingerprint_definition(TypeCatalogue& catalogue, std::span<const GenericArgument> arguments);
[[nodiscard]] Described json_value_definition(TypeCatalogue& catalogue, std::span<const GenericArgument> arguments);

// The doc text of every 64-bit integer field: it reaches the page as a JSON number.
inline constexpr std::string_view kExactIntegerDoc =
    " A JSON number: exact up to 2^53 - 1 (9007199254740991); the back end never writes a larger value.";

namespace detail {

namespace json = contracts::json;
namespace jd = contracts::json::detail;

// Satisfied when argument-dependent lookup finds a quillpost_declared_in overload for T. The null
// pointer carries just the type, so no T has to be constructed.
template <class T>
concept Declared = requires {
    quillpost_declared_in(static_cast<const T*>(nullptr));
};

template <class T>
constexpr json::DeclaredIn declared_in() {
    // Puts the remedy into the build error, beside the bare lookup failure that the call below
    // gives for an undeclared type.
    static_assert(Declared<T>, "declare the type's module path with QUILLPOST_MODULE beside it");
    return quillpost_declared_in(static_cast<const T*>(nullptr));
}

// The doc function is optional: a type without a quillpost_type_doc overload yields an empty view,
// which record_of stores as an empty doc.
template <class T>
constexpr std::string_view doc_of() {
    if constexpr (requires { quillpost_type_doc(static_cast<const T*>(nullptr)); }) {
        return quillpost_type_doc(static_cast<const T*>(nullptr));
    } else {
        return {};
    }
}

// Joins module path and name in the same form as NamedTypeRecord::identity(), for example "a::b"
// and "Message" to "a::b::Message". The two must stay alike, or the identity a record reports
// would differ from the one it was requested under.
template <class T>
std::string identity_of() {
    constexpr json::DeclaredIn in = declared_in<T>();
    std::string identity(in.module_path);
    identity += "::";
    identity += in.name;
    return identity;
}

// Linear search, constexpr so that fields_of can use the answer in an if constexpr; an empty list
// gives false.
constexpr bool listed(std::string_view key, const auto& keys) {
    for (std::string_view k : keys) {
        if (k == key) return true;
    }
    return false;
}

// set_fields is an optional member of RecordTraits. The requires test keeps its absence from being
// an error and makes the answer false.
template <class T>
constexpr bool is_set_field(std::string_view key) {
    if constexpr (requires { json::RecordTraits<T>::set_fields; })
        return listed(key, json::RecordTraits<T>::set_fields);
    return false;
}

// The first entry wins if field_docs holds a key twice. An empty view means no doc, and fields_of
// tests for exactly that before it replaces a field's text.
template <class T>
constexpr std::string_view field_doc(std::string_view key) {
    if constexpr (requires { json::RecordTraits<T>::field_docs; }) {
        for (const json::FieldDoc& doc : json::RecordTraits<T>::field_docs) {
            if (doc.key == key) return doc.doc;
        }
    }
    return {};
}

template <class T>
constexpr bool is_explicit_field(std::string_view key) {
    if constexpr (requires { json::RecordTraits<T>::explicit_definitions; }) {
        return listed(key, json::RecordTraits<T>::explicit_definitions);
    }
    return false;
}

template <class T>
inline constexpr bool is_std_set_v = false;
template <class T, class C, class A>
inline constexpr bool is_std_set_v<std::set<T, C, A>> = true;

template <class T>
inline constexpr bool is_64_bit_integer_v = false;
template <>
inline constexpr bool is_64_bit_integer_v<std::uint64_t> = true;
template <>
inline constexpr bool is_64_bit_integer_v<std::int64_t> = true;
// Looks through std::optional, so a std::optional<std::uint64_t> field gets kExactIntegerDoc as
// well.
template <class T>
inline constexpr bool is_64_bit_integer_v<std::optional<T>> = is_64_bit_integer_v<T>;

template <class T>
constexpr Primitive integer_primitive() {
    if constexpr (std::is_same_v<T, std::int8_t>) return Primitive::I8;
    if constexpr (std::is_same_v<T, std::int16_t>) return Primitive::I16;
    if constexpr (std::is_same_v<T, std::int32_t>) return Primitive::I32;
    if constexpr (std::is_same_v<T, std::int64_t>) return Primitive::I64;
    if constexpr (std::is_same_v<T, std::uint8_t>) return Primitive::U8;
    if constexpr (std::is_same_v<T, std::uint16_t>) return Primitive::U16;
    if constexpr (std::is_same_v<T, std::uint32_t>) return Primitive::U32;
    return Primitive::U64;
}

// A named type: one of the hand-written value types, a record, an enumeration or an enumeration with data.
template <class T>
[[nodiscard]] Described definition_of(TypeCatalogue& catalogue, std::span<const GenericArgument> arguments);

// Serves as the RecordFunction of T. The definition is stored last and stays unset if
// definition_of fails. Since definition_of may register further types in the same catalogue before
// that store, the reference passed as record has to stay valid across those insertions.
template <class T>
[[nodiscard]] std::expected<void, DescriptionError> record_of(TypeCatalogue& catalogue, NamedTypeRecord& record) {
    constexpr json::DeclaredIn in = declared_in<T>();
    record.name = std::string(in.name);
    record.module_path = std::string(in.module_path);
    record.doc = std::string(doc_of<T>());
    record.place = DeclarationPlace{std::string(in.file), in.line, 0};
    auto definition = definition_of<T>(catalogue, {});
    if (!definition) return std::unexpected(std::move(definition.error()));
    record.definition = std::move(*definition);
    return {};
}

template <class T>
[[nodiscard]] Described named_reference(TypeCatalogue& catalogue) {
    // ReferenceRequest holds a view of this string, so it has to live until take_reference
    // returns.
    const std::string identity = identity_of<T>();
    // Passes functions rather than a finished definition: building the definition before the
    // request would follow a type that holds a list of itself without end.
    return catalogue.take_reference(ReferenceRequest{identity, {}, false, &record_of<T>, &definition_of<T>});
}

// The fields of a described record, in declaration order, under their JSON keys.
template <class T>
[[nodiscard]] std::expected<std::vector<FieldDescription>, DescriptionError> fields_of(TypeCatalogue& catalogue) {
    using Members = jd::record_members_t<T>;
    constexpr auto& keys = jd::field_keys_v<T>;
    std::vector<FieldDescription> fields;
    std::optional<DescriptionError> failed;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<jd::field_count_v<T>>>([&](auto I) {
        // mp_for_each cannot be left early, so after a failure the remaining fields are passed
        // over here and the first error is the one reported.
        if (failed) return;
        using D = boost::mp11::mp_at_c<Members, I>;
        using F = std::remove_cvref_t<decltype(std::declval<const T&>().*D::pointer)>;
        constexpr std::string_view key = keys[I];
        Described definition;
        // A std::vector listed in set_fields is described as a set: its element type is
        // referenced, then wrapped by set_reference instead of list_reference. A std::set needs no
        // listing, as reference_to recognises it by its type.
        if constexpr (is_set_field<T>(key)) {
            static_assert(jd::is_vector_v<F>, "set_fields names a field that is not a list");
            auto element = reference_to<typename F::value_type>(catalogue);
            definition = element ? set_reference(catalogue, std::move(*element)) : element;
        } else {
            definition = reference_to<F>(catalogue);
        }
        if (!definition) {
            failed = std::move(definition.error());
            return;
        }
        FieldDescription field{std::string(key), std::move(*definition), false, {}, std::nullopt, {}};
        if constexpr (is_64_bit_integer_v<F>) field.doc = std::string(kExactIntegerDoc);
        // A doc from field_docs replaces the 64-bit text set just before instead of adding to it,
        // so the order of these two lines matters.
        if constexpr (!field_doc<T>(key).empty()) field.doc = std::string(field_doc<T>(key));
        // A key that may be absent on reading gets this attribute and leaves optional alone; a key
        // that the writer may leave out sets optional too. Checker::check_fields accepts a missing
        // key in either case.
        if constexpr (jd::field_is_defaulted<T>(key)) {
            field.attributes.emplace(attribute::kDefaultWhenAbsent, true);
        }
        if constexpr (jd::field_is_omitted_when_default<T>(key)) {
            field.optional = true;
            field.attributes.emplace(attribute::kLeftOutWhen, std::string("is_default"));
        }
        if constexpr (is_explicit_field<T>(key)) {
            field.attributes.emplace(attribute::kDefinitionGivenExplicitly, true);
        }
        fields.push_back(std::move(field));
    });
    // The fields gathered before the failure are dropped: a caller gets the whole list or the
    // error.
    if (failed) return std::unexpected(std::move(*failed));
    return fields;
}

// Changes A to Z and nothing else, whatever the locale: 'Q' gives 'q', while digits, underscores
// and bytes beyond ASCII pass through.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lowers the declared side alone, so a capital left in written is a mismatch: "inreplyto" matches
// "InReplyTo", "inReplyTo" does not.
constexpr bool is_lower_case_of(std::string_view written, std::string_view declared) {
    if (written.size() != declared.size()) return false;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] != ascii_lower(declared[i])) return false;
    }
    return true;
}

// Keeps a separate position in each name, since written gains an underscore before every capital
// but a leading one. For "InReplyTo", i = 2 meets 'R', so written[2] must be '_' and written[3]
// 'r', and so on to "in_reply_to". A run of capitals is split letter by letter: "UserID" matches
// "user_i_d".
constexpr bool is_snake_case_of(std::string_view written, std::string_view declared) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < declared.size(); ++i) {
        const char c = declared[i];
        if (c >= 'A' && c <= 'Z' && i > 0) {
            if (w >= written.size() || written[w] != '_') return false;
            ++w;
        }
        if (w >= written.size() || written[w] != ascii_lower(c)) return false;
        ++w;
    }
    // Text left over in written is a mismatch too, as in "seen_" for "Seen".
    return w == written.size();
}

// The case rule that turns the declared names into the written ones: none, "lowercase" or "snake_case".
template <class E>
constexpr std::string_view rename_rule() {
    constexpr auto declared = jd::described_enum_names<E>();
    constexpr auto& written = jd::enum_json_names_v<E>;
    // Each flag covers the whole enumeration: one name that breaks a rule rules it out for all of
    // them.
    bool same = true, lower = true, snake = true;
    for (std::size_t i = 0; i < declared.size(); ++i) {
        same = same && written[i] == declared[i];
        lower = lower && is_lower_case_of(written[i], declared[i]);
        snake = snake && is_snake_case_of(written[i], declared[i]);
    }
    if (same) return {};
    // Names of one word, such as "Seen" written "seen", fit both rules, so the names alone cannot
    // tell which is meant. A case_rule in the traits settles it, but is accepted only if the names
    // follow it; a contradiction gives "?", which unit_enum_definition turns into a build error.
    if constexpr (requires { json::EnumTraits<E>::case_rule; }) {
        constexpr std::string_view declared_rule = json::EnumTraits<E>::case_rule;
        if ((declared_rule == "snake_case" && snake) || (declared_rule == "lowercase" && lower)) return declared_rule;
        return "?";
    }
    // Without a case_rule, "lowercase" is chosen when both rules fit.
    if (lower) return "lowercase";
    if (snake) return "snake_case";
    return "?";
}

// Variants keep their declared names and the rule travels beside them as attributes, so code that
// compares written names has to apply the rule itself, as Checker::written_as does. When declared
// and written names are equal, no attribute is set.
template <class E>
[[nodiscard]] Described unit_enum_definition() {
    constexpr std::string_view rule = rename_rule<E>();
    static_assert(rule != "?", "an enumeration's JSON names follow no case rule the catalogue can describe");
    EnumDefinition definition;
    for (std::string_view name : jd::described_enum_names<E>()) {
        definition.variants.push_back(
            VariantDescription{std::string(name), FieldKind::Unit, {}, {}, std::nullopt, {}, false});
    }
    if constexpr (!rule.empty()) {
        definition.attributes.emplace(attribute::kRenameForWriting, std::string(rule));
        definition.attributes.emplace(attribute::kRenameForReading, std::string(rule));
    }
    return TypeDefinition{std::move(definition)};
}

// An enumeration with data, from the alternatives its codec walks: a unit alternative is a unit variant, one with a
// `value` a variant of one field by position, a described record a variant of named fields.
template <class V>
[[nodiscard]] Described data_enum_definition(TypeCatalogue& catalogue) {
    using Base = jd::variant_base_t<V>;
    EnumDefinition definition;
    std::optional<DescriptionError> failed;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<Base>>>([&](auto I) {
        if (failed) return;
        using A = std::variant_alternative_t<I, Base>;
        // json_name is already the written name, so this definition carries no rename attribute.
        VariantDescription variant{std::string(A::json_name), FieldKind::Unit, {}, {}, std::nullopt, {}, false};
        // Tested before NewtypeAlternative, so a described record that also satisfies that concept
        // keeps its named fields. An alternative that matches neither branch stays the unit
        // variant it was set up as.
        if constexpr (jd::is_record_v<A>) {
            auto fields = fields_of<A>(catalogue);
            if (!fields) {
                failed = std::move(fields.error());
                return;
            }
            variant.kind = FieldKind::Named;
            variant.fields = std::move(*fields);
        } else if constexpr (jd::NewtypeAlternative<A>) {
            auto field = reference_to<decltype(A::value)>(catalogue);
            if (!field) {
                failed = std::move(field.error());
                return;
            }
            variant.kind = FieldKind::Unnamed;
            // The empty name marks a field by position. With a single such field,
            // Checker::check_fields checks the content directly, without an array around it.
            variant.fields.push_back(FieldDescription{{}, std::move(*field), false, {}, std::nullopt, {}});
        }
        definition.variants.push_back(std::move(variant));
    });
    if (failed) return std::unexpected(std::move(*failed));
    return TypeDefinition{std::move(definition)};
}

// The hand-written value types are tested first, so their own definitions win over whatever the
// traits would derive. They alone receive arguments; the derived branches do not use them.
template <class T>
[[nodiscard]] Described definition_of(TypeCatalogue& catalogue, std::span<const GenericArgument> arguments) {
    if constexpr (std::is_same_v<T, contracts::LocalId>) {
        return local_id_definition(catalogue, arguments);
    } else if constexpr (std::is_same_v<T, contracts::Fingerprint>) {
        return fingerprint_definition(catalogue, arguments);
    } else if constexpr (std::is_same_v<T, contracts::JsonValue>) {
        return json_value_definition(catalogue, arguments);
    } else if constexpr (jd::is_enum_v<T>) {
        return unit_enum_definition<T>();
    } else if constexpr (jd::DataEnum<T>) {
        return data_enum_definition<T>(catalogue);
    } else if constexpr (jd::is_record_v<T>) {
        auto fields = fields_of<T>(catalogue);
        if (!fields) return std::unexpected(std::move(fields.error()));
        return TypeDefinition{StructDefinition{FieldKind::Named, std::move(*fields), {}}};
    } else {
        // The condition depends on T, so it fires when this branch is instantiated for a type and
        // not when the template is merely parsed.
        static_assert(sizeof(T) == 0,
                      "this type has no description: declare it with QUILLPOST_RECORD or QUILLPOST_ENUM");
    }
}

}  // namespace detail

// Takes the first branch that matches and peels one wrapper per call:
// std::optional<std::vector<std::string>> gives a nullable, then a list, then the text entry. An
// error from an inner type is returned unchanged, so it still names the type that failed and not
// the container around it.
template <class T>
Described reference_to(TypeCatalogue& catalogue) {
    namespace jd = contracts::json::detail;
    // bool has to come before the integral branch, because std::is_integral_v<bool> is true and
    // integer_primitive has no case for it.
    if constexpr (std::is_same_v<T, bool>) {
        return primitive(Primitive::Bool);
    } else if constexpr (std::is_integral_v<T>) {
        return primitive(detail::integer_primitive<T>());
    } else if constexpr (std::is_same_v<T, double>) {
        return primitive(Primitive::F64);
    } else if constexpr (std::is_same_v<T, float>) {
        return primitive(Primitive::F32);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return text_reference(catalogue);
    } else if constexpr (std::is_same_v<T, contracts::DateTime> || std::is_same_v<T, contracts::RelaxedDateTime>) {
        return date_time_reference(catalogue);
    } else if constexpr (std::is_same_v<T, contracts::CalendarDate>) {
        return calendar_date_reference(catalogue);
    } else if constexpr (jd::is_optional_v<T>) {
        auto inner = reference_to<typename T::value_type>(catalogue);
        if (!inner) return inner;
        return nullable(std::move(*inner));
    } else if constexpr (jd::is_vector_v<T>) {
        auto element = reference_to<typename T::value_type>(catalogue);
        if (!element) return element;
        return list_reference(catalogue, std::move(*element));
    } else if constexpr (detail::is_std_set_v<T>) {
        auto element = reference_to<typename T::value_type>(catalogue);
        if (!element) return element;
        return set_reference(catalogue, std::move(*element));
    } else if constexpr (jd::is_map_v<T>) {
        // The key is settled before the value is looked at, so a key that fails hides an error in
        // the value type.
        auto key = reference_to<typename T::key_type>(catalogue);
        if (!key) return key;
        auto value = reference_to<typename T::mapped_type>(catalogue);
        if (!value) return value;
        return map_reference(catalogue, std::move(*key), std::move(*value));
    } else {
        return detail::named_reference<T>(catalogue);
    }
}

}  // namespace quillpost::catalogue
