/*
 * Turns type descriptions into short phrases and rows that tests can compare with written tables,
 * and checks JSON against them. wording() does the central work: it walks a definition
 * recursively, and the row builders call it for each field. The shared_ lookups go from a short
 * name to a record in one catalogue that is built on first use and kept for the process. They
 * report a failed lookup through gtest and then answer an empty object, so callers always get a
 * valid reference.
 */
#include "description_testing.hpp"

#include "quillpost/catalogue/shared_model.hpp"

namespace quillpost::catalogue::testing {

namespace {

// The switch has no default, so a compiler can warn when a primitive is added; the question mark
// is reached only for a value outside the cases.
std::string primitive_word(Primitive p) {
    switch (p) {
        case Primitive::I8:
            return "i8";
        case Primitive::I16:
            return "i16";
        case Primitive::I32:
            return "i32";
        case Primitive::I64:
            return "i64";
        case Primitive::I128:
            return "i128";
        case Primitive::ISize:
            return "isize";
        case Primitive::U8:
            return "u8";
        case Primitive::U16:
            return "u16";
        case Primitive::U32:
            return "u32";
        case Primitive::U64:
            return "u64";
        case Primitive::U128:
            return "u128";
        case Primitive::USize:
            return "usize";
        case Primitive::F16:
            return "f16";
        case Primitive::F32:
            return "f32";
        case Primitive::F64:
            return "f64";
        case Primitive::F128:
            return "f128";
        case Primitive::Bool:
            return "boolean";
        case Primitive::Char:
            return "char";
        // Kept apart from the word for the library text entry, so a field described as a bare
        // string primitive does not match a table row that says "text".
        case Primitive::String:
            return "primitive text";
    }
    return "?";
}

// Keeps what follows the last colon: quillpost_contracts::model::Address gives Address. Without a
// colon, rfind answers npos, adding 1 wraps to 0, and the whole string is returned.
std::string short_name(std::string_view identity) {
    return std::string(identity.substr(identity.rfind(':') + 1));
}

std::string list_wording(const ListDefinition& list) {
    std::string out = list.unique ? "set of " : "list of ";
    // Only a fixed length is spelled out: 32 bytes read "list of exactly 32 u8", a growing list
    // reads "list of u8".
    if (list.length) out += "exactly " + std::to_string(*list.length) + " ";
    return out + wording(*list.element);
}

std::string field_list(const std::vector<FieldDescription>& fields, bool named) {
    std::string out;
    for (const FieldDescription& f : fields) {
        // The separator goes in front of each field but the first, so two named fields give
        // "username: text, password: text".
        if (!out.empty()) out += ", ";
        if (named) out += f.name + ": ";
        out += wording(*f.definition);
    }
    return out;
}

}  // namespace

// Ends on recursive types because a reference without an expansion answers with its name and is
// not followed.
std::string wording(const TypeDefinition& definition) {
    if (const auto* p = definition.as<PrimitiveDefinition>()) return primitive_word(p->primitive);
    if (const auto* n = definition.as<NullableDefinition>()) return "nullable " + wording(*n->inner);
    if (const auto* l = definition.as<ListDefinition>()) return list_wording(*l);
    if (const auto* m = definition.as<MapDefinition>())
        return "map from " + wording(*m->key) + " to " + wording(*m->value);
    if (const auto* g = definition.as<GenericParameterDefinition>()) return "generic " + g->name;
    if (const auto* r = definition.as<TypeReference>()) {
        // Must come before the dereference below, which is valid only when an expansion is
        // present.
        if (!r->expanded) return short_name(r->identity);
        const TypeDefinition& expanded = **r->expanded;
        // Text, date-time and calendar date all expand to the same string primitive, so only the
        // identity can tell them apart. Falling through would word all three as "primitive text".
        if (r->identity == library::kText) return "text";
        if (r->identity == library::kDateTime) return "date-time";
        if (r->identity == library::kCalendarDate) return "calendar date";
        // Lists, sets and maps arrive here and are worded from the expansion, which holds their
        // element, key and value.
        return wording(expanded);
    }
    return "struct or enum written in place";
}

std::vector<std::string> variant_rows(const EnumDefinition& definition) {
    std::vector<std::string> rows;
    for (const VariantDescription& v : definition.variants) {
        switch (v.kind) {
            case FieldKind::Unit:
                rows.push_back(v.name);
                break;
            case FieldKind::Unnamed:
                rows.push_back(v.name + "(" + field_list(v.fields, false) + ")");
                break;
            case FieldKind::Named:
                rows.push_back(v.name + "{" + field_list(v.fields, true) + "}");
                break;
        }
    }
    return rows;
}

std::vector<FieldRow> field_rows(const StructDefinition& definition) {
    std::vector<FieldRow> rows;
    for (const FieldDescription& f : definition.fields) {
        std::string flags;
        if (f.attributes.contains(attribute::kDefaultWhenAbsent)) flags = "default when absent";
        // Overwrites the flag set above, so a field with both attributes shows only this one.
        if (f.attributes.contains(attribute::kDefinitionGivenExplicitly)) flags = "definition given explicitly";
        rows.push_back(FieldRow{f.name, wording(*f.definition), flags});
    }
    return rows;
}

const TypeCatalogue& shared_catalogue() {
    // Built once, on first use. The expectation inside therefore reports a failed description in
    // the test that happens to come first; later tests get the same catalogue without a new
    // report.
    static const TypeCatalogue catalogue = [] {
        TypeCatalogue types;
        auto described = describe_shared_model(types);
        EXPECT_TRUE(described.has_value());
        return types;
    }();
    return catalogue;
}

const NamedTypeRecord& shared_record(std::string_view name) {
    for (std::string_view identity : kSharedModelIdentities) {
        if (short_name(identity) == name) {
            const NamedTypeRecord* record = shared_catalogue().find(identity);
            // A listed identity without a record does not return; the loop runs out and the
            // failure below is reported.
            if (record) return *record;
        }
    }
    ADD_FAILURE() << name << " is not described";
    // Static, because the function returns a reference that must outlive the call.
    static const NamedTypeRecord none{};
    return none;
}

const StructDefinition& shared_struct(std::string_view name) {
    const NamedTypeRecord& record = shared_record(name);
    if (record.definition) {
        if (const auto* s = record.definition->as<StructDefinition>()) return *s;
    }
    // An unknown name gives two failures, one from shared_record and this one, since the empty
    // record has no definition.
    ADD_FAILURE() << name << " is not a struct";
    static const StructDefinition none{};
    return none;
}

const EnumDefinition& shared_enum(std::string_view name) {
    const NamedTypeRecord& record = shared_record(name);
    if (record.definition) {
        if (const auto* e = record.definition->as<EnumDefinition>()) return *e;
    }
    ADD_FAILURE() << name << " is not an enum";
    static const EnumDefinition none{};
    return none;
}

TypeDefinition named(std::string_view name) {
    // No arguments and no expansion, so wording() gives the short name and fits() has to find the
    // body in the catalogue it is passed.
    return TypeDefinition{TypeReference{shared_record(name).identity(), {}, std::nullopt}};
}

::testing::AssertionResult Fits(const contracts::JsonValue& json, const TypeDefinition& description) {
    auto fitted = fits(json, description, shared_catalogue());
    if (fitted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fitted.error().path << ": " << fitted.error().reason;
}

::testing::AssertionResult FitsText(std::string_view json, std::string_view type_name) {
    auto value = contracts::json::parse_json_value(json);
    if (!value) return ::testing::AssertionFailure() << "not JSON: " << json;
    // The suffix is added to success and failure alike; it shows the whole JSON beside the
    // misfit's path.
    return Fits(*value, named(type_name)) << " in " << json;
}

}  // namespace quillpost::catalogue::testing
