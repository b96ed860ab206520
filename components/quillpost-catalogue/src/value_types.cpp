// The value types whose JSON form is written by hand in the encoding (a row id as decimal text, a digest as 32 bytes,
// a free JSON value written bare) are described by hand too, to the same forms.

#include "quillpost/catalogue/describe.hpp"

namespace quillpost::catalogue {

Described local_id_definition(TypeCatalogue& catalogue, std::span<const GenericArgument>) {
    return text_reference(catalogue);
}

Described fingerprint_definition(TypeCatalogue&, std::span<const GenericArgument>) {
    const TypeDefinition bytes{ListDefinition{primitive(Primitive::U8), contracts::Fingerprint{}.bytes.size(), false}};
    StructDefinition wrapper{FieldKind::Unnamed, {}, {}};
    wrapper.fields.push_back(FieldDescription{{}, bytes, false, {}, std::nullopt, {}});
    return TypeDefinition{std::move(wrapper)};
}

Described json_value_definition(TypeCatalogue& catalogue, std::span<const GenericArgument>) {
    auto unnamed = [](std::string name, TypeDefinition field, AttributeMap attributes = {}) {
        VariantDescription variant{std::move(name), FieldKind::Unnamed, {}, {}, std::nullopt, {}, false};
        variant.fields.push_back(
            FieldDescription{{}, std::move(field), false, {}, std::nullopt, std::move(attributes)});
        return variant;
    };
    // Both recursive references meet the placeholder and stay named, so the definition is finite.
    auto self = reference_to<contracts::JsonValue>(catalogue);
    if (!self) return self;
    auto array = list_reference(catalogue, *self);
    if (!array) return array;
    auto key = text_reference(catalogue);
    if (!key) return key;
    auto object = map_reference(catalogue, std::move(*key), *self);
    if (!object) return object;
    auto text = text_reference(catalogue);
    if (!text) return text;

    EnumDefinition definition;
    definition.variants.push_back(VariantDescription{"Null", FieldKind::Unit, {}, {}, std::nullopt, {}, false});
    definition.variants.push_back(unnamed("Bool", primitive(Primitive::Bool)));
    // Integers and fractions alike: the page holds every JSON number as a double.
    definition.variants.push_back(unnamed("Number", primitive(Primitive::F64),
                                          AttributeMap{{std::string(attribute::kDefinitionGivenExplicitly), true}}));
    definition.variants.push_back(unnamed("String", std::move(*text)));
    definition.variants.push_back(unnamed("Array", std::move(*array)));
    definition.variants.push_back(unnamed("Object", std::move(*object)));
    definition.attributes.emplace(attribute::kUntagged, true);
    return TypeDefinition{std::move(definition)};
}

}  // namespace quillpost::catalogue
