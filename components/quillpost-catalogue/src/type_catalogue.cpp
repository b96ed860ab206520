/*
 * Keeps one record per type identity and builds the definitions that refer to those records, with
 * ready-made entries for the library types. A public reference function packs its arguments with a
 * record function and a definition function and ends in take_reference. There the record function
 * runs only if the identity is not yet in the catalogue, while the definition function runs on
 * each request that asks for expansion. Element, key and value definitions are built by the caller
 * beforehand and are embedded in the result.
 */
#include "quillpost/catalogue/type_catalogue.hpp"

namespace quillpost::catalogue {

// Returns null for an unknown identity. While a record function is running, its own identity is
// found, but as the empty placeholder. The pointer refers into records_, so it must not be kept
// past the removal of that entry.
const NamedTypeRecord* TypeCatalogue::find(std::string_view identity) const {
    auto it = records_.find(identity);
    return it == records_.end() ? nullptr : &it->second;
}

// Registers the identity if it is new, then builds the reference. An unexpanded reference keeps
// the arguments and has no definition; an expanded one has the definition and no arguments.
Described TypeCatalogue::take_reference(ReferenceRequest request) {
    const std::string identity(request.identity);
    if (!records_.contains(identity)) {
        // The placeholder is what a reference back to this identity finds while the record function runs.
        records_.emplace(identity, NamedTypeRecord{});
        // Filled outside the map, because the record function receives this catalogue and may add
        // further identities to records_ meanwhile.
        NamedTypeRecord record;
        auto filled = request.record(*this, record);
        if (!filled) {
            // Without this the placeholder would pass for a finished record, and later requests
            // would skip the record function instead of trying again.
            records_.erase(identity);
            return std::unexpected(std::move(filled.error()));
        }
        // The placeholder already occupies the key, so a plain insert or emplace would leave the
        // empty record in place.
        records_.insert_or_assign(identity, std::move(record));
        // Counts completed registrations only. If the record function of one new type refers to a
        // second new type, the count rises by two, the inner type first.
        ++registrations_;
    }
    if (!request.expand) {
        return TypeDefinition{TypeReference{identity, std::move(request.arguments), std::nullopt}};
    }
    auto expanded = request.definition(*this, request.arguments);
    // The record stays registered when only the definition fails.
    if (!expanded) return expanded;
    return TypeDefinition{TypeReference{identity, {}, DefinitionBox(std::move(*expanded))}};
}

TypeDefinition primitive(Primitive p) {
    return TypeDefinition{PrimitiveDefinition{p}};
}

TypeDefinition nullable(TypeDefinition inner) {
    return TypeDefinition{NullableDefinition{DefinitionBox(std::move(inner))}};
}

namespace {

// A library record: name, module path and parameter names, no definition.
template <const std::string_view& Name, const std::string_view&... Parameters>
[[nodiscard]] std::expected<void, DescriptionError> library_record(TypeCatalogue&, NamedTypeRecord& record) {
    // Takes the part after the last colon: "a::b::Name" gives "Name". Without a colon, rfind
    // returns npos, adding 1 wraps to 0, and the whole string is used.
    record.name = std::string(Name.substr(Name.rfind(':') + 1));
    record.module_path = std::string(library::kModule);
    (record.generic_parameters.push_back(GenericParameter{std::string(Parameters), std::nullopt}), ...);
    return {};
}

// Named objects, because a string literal cannot be bound to a reference template parameter.
inline constexpr std::string_view kT = "T";
inline constexpr std::string_view kE = "E";
inline constexpr std::string_view kK = "K";
inline constexpr std::string_view kV = "V";

// Matches by name, not position; the first match wins. The pointer is valid only as long as the
// caller's arguments are.
const TypeDefinition* argument(std::span<const GenericArgument> arguments, std::string_view name) {
    for (const GenericArgument& a : arguments) {
        if (a.name == name) return &a.definition.get();
    }
    return nullptr;
}

[[nodiscard]] Described missing_argument(std::string_view identity, std::string_view name) {
    return std::unexpected(
        DescriptionError{std::string(identity), "no generic argument " + std::string(name) + " was given"});
}

[[nodiscard]] Described text_definition(TypeCatalogue&, std::span<const GenericArgument>) {
    return primitive(Primitive::String);
}

// Serves both list and set: Unique goes into the definition, Identity only into the error text.
template <bool Unique, const std::string_view& Identity>
[[nodiscard]] Described list_definition(TypeCatalogue&, std::span<const GenericArgument> arguments) {
    const TypeDefinition* element = argument(arguments, kT);
    if (!element) return missing_argument(Identity, kT);
    return TypeDefinition{ListDefinition{DefinitionBox(*element), std::nullopt, Unique}};
}

[[nodiscard]] Described map_definition(TypeCatalogue&, std::span<const GenericArgument> arguments) {
    const TypeDefinition* key = argument(arguments, kK);
    const TypeDefinition* value = argument(arguments, kV);
    // The key is tested first, so with both arguments absent the error names K.
    if (!key) return missing_argument(library::kOrderedMap, kK);
    if (!value) return missing_argument(library::kOrderedMap, kV);
    return TypeDefinition{MapDefinition{DefinitionBox(*key), DefinitionBox(*value)}};
}

TypeDefinition generic_parameter(std::string_view name) {
    return TypeDefinition{GenericParameterDefinition{std::string(name)}};
}

// The fields refer to T and E by name, not to actual types, so one body fits every result type.
[[nodiscard]] Described result_body(TypeCatalogue&, std::span<const GenericArgument>) {
    StructDefinition body;
    body.kind = FieldKind::Named;
    body.fields.push_back(FieldDescription{"ok", generic_parameter(kT), false, {}, std::nullopt, {}});
    body.fields.push_back(FieldDescription{"err", generic_parameter(kE), false, {}, std::nullopt, {}});
    return TypeDefinition{std::move(body)};
}

// Unlike the other library entries, the result entry keeps its generic body as its definition.
[[nodiscard]] std::expected<void, DescriptionError> result_record(TypeCatalogue& catalogue, NamedTypeRecord& record) {
    // Fills name, module path and parameters first; the definition is then added to the same
    // record.
    if (auto filled = library_record<library::kResult, kT, kE>(catalogue, record); !filled) return filled;
    auto body = result_body(catalogue, {});
    if (!body) return std::unexpected(body.error());
    record.definition = std::move(*body);
    return {};
}

[[nodiscard]] Described library_reference(TypeCatalogue& catalogue, std::string_view identity,
                                          std::vector<GenericArgument> arguments, RecordFunction record,
                                          DefinitionFunction definition) {
    return catalogue.take_reference(ReferenceRequest{identity, std::move(arguments), true, record, definition});
}

}  // namespace

Described text_reference(TypeCatalogue& catalogue) {
    return library_reference(catalogue, library::kText, {}, &library_record<library::kText>, &text_definition);
}

Described date_time_reference(TypeCatalogue& catalogue) {
    // The parameter is passed as itself: no time zone is described, and the page sees text.
    return library_reference(catalogue, library::kDateTime, {GenericArgument{"T", generic_parameter(kT)}},
                             &library_record<library::kDateTime, kT>, &text_definition);
}

Described calendar_date_reference(TypeCatalogue& catalogue) {
    return library_reference(catalogue, library::kCalendarDate, {}, &library_record<library::kCalendarDate>,
                             &text_definition);
}

Described list_reference(TypeCatalogue& catalogue, TypeDefinition element) {
    return library_reference(catalogue, library::kList, {GenericArgument{"T", std::move(element)}},
                             &library_record<library::kList, kT>, &list_definition<false, library::kList>);
}

Described set_reference(TypeCatalogue& catalogue, TypeDefinition element) {
    return library_reference(catalogue, library::kOrderedSet, {GenericArgument{"T", std::move(element)}},
                             &library_record<library::kOrderedSet, kT>, &list_definition<true, library::kOrderedSet>);
}

Described map_reference(TypeCatalogue& catalogue, TypeDefinition key, TypeDefinition value) {
    return library_reference(catalogue, library::kOrderedMap,
                             {GenericArgument{"K", std::move(key)}, GenericArgument{"V", std::move(value)}},
                             &library_record<library::kOrderedMap, kK, kV>, &map_definition);
}

// Not expanded, so the actual types travel as arguments T and E while the generic body stays in
// the record.
Described result_reference(TypeCatalogue& catalogue, TypeDefinition ok, TypeDefinition err) {
    return catalogue.take_reference(ReferenceRequest{
        library::kResult,
        {GenericArgument{"T", std::move(ok)}, GenericArgument{"E", std::move(err)}},
        false,
        &result_record,
        &result_body,
    });
}

}  // namespace quillpost::catalogue
