#pragma once
// The type catalogue: a typed description of every record that crosses the bridge to the page, from which the
// page's typed bindings are generated. Filled once at start-up, on the thread that assembles the bridge; it takes no
// locks and must not be shared while it is filled.
//
// A named type enters the catalogue the first time a reference to it is taken (take_reference); a reference to a
// type whose registration is under way finds its placeholder, so recursive types terminate. The six library value
// types (text, date-time, calendar date, list, ordered set, ordered map) are always expanded at the place of use;
// the result entry is a named generic.
//
// Light header: the standard library only. The descriptions of records are derived in describe.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quillpost::catalogue {

enum class Primitive : std::uint8_t {
    I8,
    I16,
    I32,
    I64,
    I128,
    ISize,
    U8,
    U16,
    U32,
    U64,
    U128,
    USize,
    F16,
    F32,
    F64,
    F128,
    Bool,
    Char,
    String,
};

// A text or a boolean.
using AttributeValue = std::variant<bool, std::string>;
using AttributeMap = std::map<std::string, AttributeValue, std::less<>>;

// The keys of the wire attributes.
namespace attribute {
// Field: the key may be missing when the record is read; the field then takes its default.
inline constexpr std::string_view kDefaultWhenAbsent = "default_when_absent";
// Field: the definition was given by hand instead of being derived from the field's stored type.
inline constexpr std::string_view kDefinitionGivenExplicitly = "definition_given_explicitly";
// Field: the writer leaves the key out while the value is its default; the value names that test.
inline constexpr std::string_view kLeftOutWhen = "left_out_when";
// Enumeration: each value is written and read as its variant's content alone.
inline constexpr std::string_view kUntagged = "untagged";
// Struct or enumeration: the case style ("lowercase", "snake_case") of names written and names read.
inline constexpr std::string_view kRenameForWriting = "rename_all_writing";
inline constexpr std::string_view kRenameForReading = "rename_all_reading";
}  // namespace attribute

struct Deprecation {
    std::string note;
    std::optional<std::string> since;
    friend bool operator==(const Deprecation&, const Deprecation&) = default;
};

// Informational only.
struct DeclarationPlace {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const DeclarationPlace&, const DeclarationPlace&) = default;
};

struct TypeDefinition;

// An immutable, shared definition: copies share it, equality compares the definitions.
class DefinitionBox {
  public:
    DefinitionBox(TypeDefinition definition);  // NOLINT(google-explicit-constructor)
    [[nodiscard]] const TypeDefinition& get() const noexcept { return *definition_; }
    const TypeDefinition& operator*() const noexcept { return *definition_; }
    const TypeDefinition* operator->() const noexcept { return definition_.get(); }
    friend bool operator==(const DefinitionBox& a, const DefinitionBox& b);

  private:
    std::shared_ptr<const TypeDefinition> definition_;
};

// Whether a struct or a variant has no fields, fields by position, or fields by name.
enum class FieldKind : std::uint8_t { Unit, Unnamed, Named };

struct FieldDescription {
    std::string name;  // empty for a field by position
    DefinitionBox definition;
    bool optional = false;  // the key may be missing from the object (it is left out when written)
    std::string doc;
    std::optional<Deprecation> deprecation;
    AttributeMap attributes;
    friend bool operator==(const FieldDescription&, const FieldDescription&) = default;
};

struct VariantDescription {
    std::string name;  // as declared, before any rename rule
    FieldKind kind = FieldKind::Unit;
    std::vector<FieldDescription> fields;
    std::string doc;
    std::optional<Deprecation> deprecation;
    AttributeMap attributes;
    bool skip = false;  // not offered to the page
    friend bool operator==(const VariantDescription&, const VariantDescription&) = default;
};

struct PrimitiveDefinition {
    Primitive primitive = Primitive::String;
    friend bool operator==(const PrimitiveDefinition&, const PrimitiveDefinition&) = default;
};

struct ListDefinition {
    DefinitionBox element;
    std::optional<std::size_t> length;  // a fixed length
    bool unique = false;                // an ordered set
    friend bool operator==(const ListDefinition&, const ListDefinition&) = default;
};

struct MapDefinition {
    DefinitionBox key;
    DefinitionBox value;
    friend bool operator==(const MapDefinition&, const MapDefinition&) = default;
};

struct StructDefinition {
    FieldKind kind = FieldKind::Named;
    std::vector<FieldDescription> fields;
    AttributeMap attributes;
    friend bool operator==(const StructDefinition&, const StructDefinition&) = default;
};

struct EnumDefinition {
    std::vector<VariantDescription> variants;
    AttributeMap attributes;
    friend bool operator==(const EnumDefinition&, const EnumDefinition&) = default;
};

// A tuple with no elements stands for no value.
struct TupleDefinition {
    std::vector<DefinitionBox> elements;
    friend bool operator==(const TupleDefinition&, const TupleDefinition&) = default;
};

struct NullableDefinition {
    DefinitionBox inner;
    friend bool operator==(const NullableDefinition&, const NullableDefinition&) = default;
};

struct GenericParameterDefinition {
    std::string name;
    friend bool operator==(const GenericParameterDefinition&, const GenericParameterDefinition&) = default;
};

struct GenericArgument {
    std::string name;
    DefinitionBox definition;
    friend bool operator==(const GenericArgument&, const GenericArgument&) = default;
};

// A named reference (identity and generic arguments) or an inline one (identity and the expanded definition).
struct TypeReference {
    std::string identity;
    std::vector<GenericArgument> arguments;  // named references only
    std::optional<DefinitionBox> expanded;   // inline references only
    [[nodiscard]] bool is_inline() const noexcept { return expanded.has_value(); }
    friend bool operator==(const TypeReference&, const TypeReference&) = default;
};

struct TypeDefinition {
    using Kind = std::variant<PrimitiveDefinition, ListDefinition, MapDefinition, StructDefinition, EnumDefinition,
                              TupleDefinition, NullableDefinition, GenericParameterDefinition, TypeReference>;
    Kind kind;

    template <class K>
    [[nodiscard]] const K* as() const noexcept {
        return std::get_if<K>(&kind);
    }
    friend bool operator==(const TypeDefinition&, const TypeDefinition&) = default;
};

inline DefinitionBox::DefinitionBox(TypeDefinition definition)
    : definition_(std::make_shared<const TypeDefinition>(std::move(definition))) {}

inline bool operator==(const DefinitionBox& a, const DefinitionBox& b) {
    return a.definition_ == b.definition_ || *a.definition_ == *b.definition_;
}

struct GenericParameter {
    std::string name;
    std::optional<DefinitionBox> default_definition;
    friend bool operator==(const GenericParameter&, const GenericParameter&) = default;
};

struct NamedTypeRecord {
    std::string name;
    std::string module_path;
    std::string doc;  // keeps its leading blank and its line breaks
    std::optional<Deprecation> deprecation;
    std::vector<GenericParameter> generic_parameters;
    DeclarationPlace place;
    // Unset while the registration is under way, and in the library value types.
    std::optional<TypeDefinition> definition;

    // The module path and the name joined by "::".
    [[nodiscard]] std::string identity() const { return module_path + "::" + name; }
};

struct DescriptionError {
    std::string identity;  // the type whose description failed
    std::string text;
    friend bool operator==(const DescriptionError&, const DescriptionError&) = default;
};

using Described = std::expected<TypeDefinition, DescriptionError>;

class TypeCatalogue;

// Fills name, module path, doc text and generic parameters of the record, then stores the type's definition in it.
using RecordFunction = std::expected<void, DescriptionError> (*)(TypeCatalogue&, NamedTypeRecord&);
// Builds the type's definition for the given generic arguments, taking references on the way.
using DefinitionFunction = Described (*)(TypeCatalogue&, std::span<const GenericArgument>);

struct ReferenceRequest {
    std::string_view identity;
    std::vector<GenericArgument> arguments;
    bool expand = false;  // answer the definition in place instead of a named reference
    RecordFunction record = nullptr;
    DefinitionFunction definition = nullptr;
};

class TypeCatalogue {
  public:
    // Null when nothing is registered under the identity.
    [[nodiscard]] const NamedTypeRecord* find(std::string_view identity) const;
    // Every record, in no fixed order.
    [[nodiscard]] const auto& records() const noexcept { return records_; }
    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] std::size_t registration_count() const noexcept { return registrations_; }

    // The first request for an identity registers it: a placeholder first, then the record function's result. A
    // failed record function leaves no record for the identity and its failure is answered.
    [[nodiscard]] Described take_reference(ReferenceRequest request);

  private:
    struct IdentityHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view identity) const noexcept {
            return std::hash<std::string_view>{}(identity);
        }
    };
    std::unordered_map<std::string, NamedTypeRecord, IdentityHash, std::equal_to<>> records_;
    std::size_t registrations_ = 0;
};

// The library value types, by their requests.
[[nodiscard]] Described text_reference(TypeCatalogue& catalogue);
[[nodiscard]] Described date_time_reference(TypeCatalogue& catalogue);
[[nodiscard]] Described calendar_date_reference(TypeCatalogue& catalogue);
[[nodiscard]] Described list_reference(TypeCatalogue& catalogue, TypeDefinition element);
[[nodiscard]] Described set_reference(TypeCatalogue& catalogue, TypeDefinition element);
[[nodiscard]] Described map_reference(TypeCatalogue& catalogue, TypeDefinition key, TypeDefinition value);
// A named reference to the result entry with "T" bound to ok and "E" to err; the entry's definition is the generic
// body: a struct of `ok` (T) and `err` (E).
[[nodiscard]] Described result_reference(TypeCatalogue& catalogue, TypeDefinition ok, TypeDefinition err);

// The identities of the library entries.
namespace library {
inline constexpr std::string_view kModule = "quillpost_catalogue::library";
inline constexpr std::string_view kText = "quillpost_catalogue::library::Text";
inline constexpr std::string_view kDateTime = "quillpost_catalogue::library::DateTime";
inline constexpr std::string_view kCalendarDate = "quillpost_catalogue::library::CalendarDate";
inline constexpr std::string_view kList = "quillpost_catalogue::library::List";
inline constexpr std::string_view kOrderedSet = "quillpost_catalogue::library::OrderedSet";
inline constexpr std::string_view kOrderedMap = "quillpost_catalogue::library::OrderedMap";
inline constexpr std::string_view kResult = "quillpost_catalogue::library::Result";
}  // namespace library

// The definition a field or an argument of type T has at its place of use, registering the named types it names.
// Defined in describe.hpp; instantiated for the shared model's types in this component (shared_model.hpp).
template <class T>
[[nodiscard]] Described reference_to(TypeCatalogue& catalogue);

// Small constructors for hand-written definitions.
[[nodiscard]] TypeDefinition primitive(Primitive p);
[[nodiscard]] TypeDefinition nullable(TypeDefinition inner);

}  // namespace quillpost::catalogue
