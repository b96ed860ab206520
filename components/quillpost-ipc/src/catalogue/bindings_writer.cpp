// Rendering choices for the page (this component's README.md, "The page's typed bindings"): a row id (LocalId) is a
// string, a fingerprint an array of its 32 byte values, every integer a number (exact up to 2^53 - 1), a date-time a
// string, a nullable value `T | null`, no value `null`; a fallible command's promise rejects with its CoreError.

#include "quillpost/ipc/bindings_writer.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/preference_list.hpp"

namespace quillpost::ipc {

namespace {

namespace cat = catalogue;
using contracts::JsonValue;
using Object = JsonValue::Object;
using Array = JsonValue::Array;

// ---- shared helpers

std::vector<const cat::NamedTypeRecord*> sorted_program_types(const cat::TypeCatalogue& types) {
    std::vector<const cat::NamedTypeRecord*> records;
    for (const auto& [identity, record] : types.records()) {
        if (record.module_path == cat::library::kModule) continue;
        records.push_back(&record);
    }
    std::sort(records.begin(), records.end(),
              [](const auto* a, const auto* b) { return a->identity() < b->identity(); });
    return records;
}

std::string_view last_segment(std::string_view identity) {
    const auto at = identity.rfind("::");
    return at == std::string_view::npos ? identity : identity.substr(at + 2);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A unit variant's name as written, after the enumeration's rename rule.
std::string written_name(std::string_view declared, const cat::AttributeMap& attributes) {
    auto rule = attributes.find(cat::attribute::kRenameForWriting);
    if (rule == attributes.end()) return std::string(declared);
    const auto* text = std::get_if<std::string>(&rule->second);
    std::string out;
    for (std::size_t i = 0; i < declared.size(); ++i) {
        const char c = declared[i];
        if (text && *text == "snake_case" && c >= 'A' && c <= 'Z' && i > 0) out += '_';
        out += lower(c);
    }
    return out;
}

bool untagged(const cat::EnumDefinition& e) {
    return e.attributes.contains(cat::attribute::kUntagged);
}

bool is_result_reference(const cat::TypeDefinition& d) {
    const auto* r = d.as<cat::TypeReference>();
    return r && !r->is_inline() && r->identity == cat::library::kResult;
}

const cat::TypeDefinition* generic_argument(const cat::TypeReference& r, std::string_view name) {
    for (const auto& a : r.arguments)
        if (a.name == name) return &a.definition.get();
    return nullptr;
}

// ---- TypeScript

class TypeScript {
  public:
    std::string type(const cat::TypeDefinition& d) const {
        return std::visit([&](const auto& kind) { return render(kind); }, d.kind);
    }

    // The body of a named type's declaration: an interface body for a record, else a type.
    std::string declaration(const cat::NamedTypeRecord& record) const {
        std::string out = doc_comment(record.doc, "");
        const auto* s = record.definition ? record.definition->as<cat::StructDefinition>() : nullptr;
        if (s && s->kind == cat::FieldKind::Named) {
            out += "export interface " + record.name + " " + object(s->fields, "") + "\n";
        } else {
            out += "export type " + record.name + " = " + (record.definition ? type(*record.definition) : "unknown") +
                   ";\n";
        }
        return out;
    }

    static std::string doc_comment(std::string_view doc, std::string_view indent) {
        while (!doc.empty() && doc.front() == ' ') doc.remove_prefix(1);
        if (doc.empty()) return {};
        std::string out(indent);
        out += "/** ";
        for (char c : doc) {
            if (c == '\n') {
                out += "\n" + std::string(indent) + " * ";
            } else {
                out += c;
            }
        }
        out += " */\n";
        return out;
    }

  private:
    static std::string grouped(std::string t) { return t.find_first_of("| ") == std::string::npos ? t : "(" + t + ")"; }

    std::string object(const std::vector<cat::FieldDescription>& fields, const std::string& indent) const {
        if (fields.empty()) return "{}";
        std::string out = "{\n";
        for (const auto& f : fields) {
            out += doc_comment(f.doc, indent + "    ");
            out += indent + "    " + property_name(f.name) + (f.optional ? "?: " : ": ");
            out += nested(f.definition.get(), indent + "    ") + ";\n";
        }
        return out + indent + "}";
    }

    // A record written out in place keeps the indentation of where it stands.
    std::string nested(const cat::TypeDefinition& d, const std::string& indent) const {
        if (const auto* s = d.as<cat::StructDefinition>(); s && s->kind == cat::FieldKind::Named)
            return object(s->fields, indent);
        return type(d);
    }

    static std::string property_name(std::string_view name) {
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        return plain ? std::string(name) : "'" + std::string(name) + "'";
    }

    std::string render(const cat::PrimitiveDefinition& p) const {
        switch (p.primitive) {
            case cat::Primitive::Bool:
                return "boolean";
            case cat::Primitive::String:
            case cat::Primitive::Char:
                return "string";
            default:
                return "number";
        }
    }
    std::string render(const cat::ListDefinition& l) const { return grouped(type(l.element.get())) + "[]"; }
    std::string render(const cat::MapDefinition& m) const {
        const auto* key = &m.key.get();
        while (const auto* r = key->as<cat::TypeReference>()) {
            if (!r->is_inline()) break;
            key = &r->expanded->get();
        }
        const auto* text = key->as<cat::PrimitiveDefinition>();
        // An index signature, unlike Record, may refer back to the type it is part of.
        if (text && text->primitive == cat::Primitive::String) return "{[key: string]: " + type(m.value.get()) + "}";
        return "Partial<Record<" + type(m.key.get()) + ", " + type(m.value.get()) + ">>";
    }
    std::string render(const cat::StructDefinition& s) const {
        switch (s.kind) {
            case cat::FieldKind::Unit:
                return "null";
            case cat::FieldKind::Unnamed: {
                if (s.fields.size() == 1) return type(s.fields.front().definition.get());
                std::string out = "[";
                for (std::size_t i = 0; i < s.fields.size(); ++i)
                    out += (i ? ", " : "") + type(s.fields[i].definition.get());
                return out + "]";
            }
            case cat::FieldKind::Named:
                return object(s.fields, "");
        }
        return "unknown";
    }
    std::string render(const cat::EnumDefinition& e) const {
        std::vector<std::string> alternatives;
        for (const auto& v : e.variants) {
            if (v.skip) continue;
            std::string content;
            if (v.kind == cat::FieldKind::Unnamed && v.fields.size() == 1) {
                content = type(v.fields.front().definition.get());
            } else if (v.kind == cat::FieldKind::Named) {
                content = object(v.fields, "");
            }
            if (untagged(e)) {
                alternatives.push_back(v.kind == cat::FieldKind::Unit ? "null" : content);
            } else if (v.kind == cat::FieldKind::Unit) {
                alternatives.push_back("'" + written_name(v.name, e.attributes) + "'");
            } else {
                alternatives.push_back("{" + property_name(v.name) + ": " + content + "}");
            }
        }
        if (alternatives.empty()) return "never";
        std::string out;
        for (std::size_t i = 0; i < alternatives.size(); ++i) out += (i ? " | " : "") + alternatives[i];
        return out;
    }
    std::string render(const cat::TupleDefinition& t) const {
        if (t.elements.empty()) return "null";
        std::string out = "[";
        for (std::size_t i = 0; i < t.elements.size(); ++i) out += (i ? ", " : "") + type(t.elements[i].get());
        return out + "]";
    }
    std::string render(const cat::NullableDefinition& n) const { return type(n.inner.get()) + " | null"; }
    std::string render(const cat::GenericParameterDefinition& g) const { return g.name; }
    std::string render(const cat::TypeReference& r) const {
        if (r.is_inline()) return type(r.expanded->get());
        if (r.identity == cat::library::kResult) {
            const auto* ok = generic_argument(r, "T");
            const auto* err = generic_argument(r, "E");
            return "Result<" + (ok ? type(*ok) : "unknown") + ", " + (err ? type(*err) : "unknown") + ">";
        }
        return std::string(last_segment(r.identity));
    }
};

struct CommandTypes {
    std::string args;    // the object type of the arguments
    std::string result;  // the success value
    std::string error;   // CoreError, or never
};

CommandTypes command_types(const TypeScript& ts, const CommandDescription& c) {
    CommandTypes out;
    if (c.arguments.empty()) {
        out.args = "Record<string, never>";
    } else {
        out.args = "{";
        for (std::size_t i = 0; i < c.arguments.size(); ++i) {
            out.args += (i ? "; " : "") + std::string(c.arguments[i].page_name) + ": " + ts.type(c.arguments[i].type);
        }
        out.args += "}";
    }
    if (c.fallible && is_result_reference(c.result)) {
        const auto& r = *c.result.as<cat::TypeReference>();
        const auto* ok = generic_argument(r, "T");
        const auto* err = generic_argument(r, "E");
        out.result = ok ? ts.type(*ok) : "unknown";
        out.error = err ? ts.type(*err) : "unknown";
    } else {
        out.result = ts.type(c.result);
        out.error = "never";
    }
    return out;
}

// ---- JSON

JsonValue object_of(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
    return JsonValue(Object(members));
}

class Schema {
  public:
    JsonValue of(const cat::TypeDefinition& d) const {
        return std::visit([&](const auto& kind) { return render(kind); }, d.kind);
    }

  private:
    static JsonValue integer(double minimum, double maximum) {
        return object_of({{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}});
    }
    template <class I>
    static JsonValue integer_of() {
        return integer(static_cast<double>(std::numeric_limits<I>::min()),
                       static_cast<double>(std::numeric_limits<I>::max()));
    }
    JsonValue render(const cat::PrimitiveDefinition& p) const {
        switch (p.primitive) {
            case cat::Primitive::Bool:
                return object_of({{"type", "boolean"}});
            case cat::Primitive::String:
            case cat::Primitive::Char:
                return object_of({{"type", "string"}});
            case cat::Primitive::I8:
                return integer_of<std::int8_t>();
            case cat::Primitive::I16:
                return integer_of<std::int16_t>();
            case cat::Primitive::I32:
                return integer_of<std::int32_t>();
            case cat::Primitive::I64:
            case cat::Primitive::I128:
            case cat::Primitive::ISize:
                return integer_of<std::int64_t>();
            case cat::Primitive::U8:
                return integer_of<std::uint8_t>();
            case cat::Primitive::U16:
                return integer_of<std::uint16_t>();
            case cat::Primitive::U32:
                return integer_of<std::uint32_t>();
            case cat::Primitive::U64:
            case cat::Primitive::U128:
            case cat::Primitive::USize:
                return integer_of<std::uint64_t>();
            default:
                return object_of({{"type", "number"}});
        }
    }
    JsonValue render(const cat::ListDefinition& l) const {
        Object out{{"type", "array"}, {"items", of(l.element.get())}};
        if (l.length) {
            out.emplace("minItems", static_cast<std::uint64_t>(*l.length));
            out.emplace("maxItems", static_cast<std::uint64_t>(*l.length));
        }
        if (l.unique) out.emplace("uniqueItems", true);
        return JsonValue(std::move(out));
    }
    JsonValue render(const cat::MapDefinition& m) const {
        return object_of({{"type", "object"}, {"additionalProperties", of(m.value.get())}});
    }
    JsonValue fields(const std::vector<cat::FieldDescription>& list) const {
        Object properties;
        Array required;
        for (const auto& f : list) {
            properties.emplace(f.name, of(f.definition.get()));
            if (!f.optional) required.emplace_back(f.name);
        }
        return object_of({{"type", "object"},
                          {"properties", JsonValue(std::move(properties))},
                          {"required", JsonValue(std::move(required))},
                          {"additionalProperties", false}});
    }
    JsonValue tuple(const std::vector<JsonValue>& items) const {
        return object_of({{"type", "array"},
                          {"items", JsonValue(Array(items))},
                          {"additionalItems", false},
                          {"minItems", static_cast<std::uint64_t>(items.size())},
                          {"maxItems", static_cast<std::uint64_t>(items.size())}});
    }
    JsonValue render(const cat::StructDefinition& s) const {
        switch (s.kind) {
            case cat::FieldKind::Unit:
                return object_of({{"type", "null"}});
            case cat::FieldKind::Unnamed: {
                if (s.fields.size() == 1) return of(s.fields.front().definition.get());
                std::vector<JsonValue> items;
                for (const auto& f : s.fields) items.push_back(of(f.definition.get()));
                return tuple(items);
            }
            case cat::FieldKind::Named:
                return fields(s.fields);
        }
        return object_of({});
    }
    JsonValue render(const cat::EnumDefinition& e) const {
        Array alternatives;
        for (const auto& v : e.variants) {
            if (v.skip) continue;
            JsonValue content = object_of({{"type", "null"}});
            if (v.kind == cat::FieldKind::Unnamed && v.fields.size() == 1) {
                content = of(v.fields.front().definition.get());
            } else if (v.kind == cat::FieldKind::Named) {
                content = fields(v.fields);
            }
            if (untagged(e)) {
                alternatives.push_back(std::move(content));
            } else if (v.kind == cat::FieldKind::Unit) {
                alternatives.push_back(object_of({{"const", written_name(v.name, e.attributes)}}));
            } else {
                alternatives.push_back(object_of({{"type", "object"},
                                                  {"properties", object_of({{v.name, std::move(content)}})},
                                                  {"required", JsonValue(Array{JsonValue(v.name)})},
                                                  {"additionalProperties", false}}));
            }
        }
        // Untagged alternatives may overlap (an integer is also a number): any one of them serves.
        return object_of({{untagged(e) ? "anyOf" : "oneOf", JsonValue(std::move(alternatives))}});
    }
    JsonValue render(const cat::TupleDefinition& t) const {
        if (t.elements.empty()) return object_of({{"type", "null"}});
        std::vector<JsonValue> items;
        for (const auto& element : t.elements) items.push_back(of(element.get()));
        return tuple(items);
    }
    JsonValue render(const cat::NullableDefinition& n) const {
        return object_of({{"anyOf", JsonValue(Array{of(n.inner.get()), object_of({{"type", "null"}})})}});
    }
    JsonValue render(const cat::GenericParameterDefinition&) const { return object_of({}); }
    JsonValue render(const cat::TypeReference& r) const {
        if (r.is_inline()) return of(r.expanded->get());
        if (r.identity == cat::library::kResult) {
            const auto* ok = generic_argument(r, "T");
            return ok ? of(*ok) : object_of({});
        }
        return object_of({{"$ref", "#/definitions/" + r.identity}});
    }
};

// The description itself, every member spelled out, for the golden dump.
class Dump {
  public:
    JsonValue of(const cat::TypeDefinition& d) const {
        return std::visit([&](const auto& kind) { return render(kind); }, d.kind);
    }
    static JsonValue attributes(const cat::AttributeMap& map) {
        Object out;
        for (const auto& [key, value] : map)
            out.emplace(key, std::visit([](const auto& v) { return JsonValue(v); }, value));
        return JsonValue(std::move(out));
    }
    JsonValue field(const cat::FieldDescription& f) const {
        return object_of({{"name", f.name},
                          {"type", of(f.definition.get())},
                          {"optional", f.optional},
                          {"doc", f.doc},
                          {"attributes", attributes(f.attributes)}});
    }
    JsonValue field_list(const std::vector<cat::FieldDescription>& fields) const {
        Array out;
        for (const auto& f : fields) out.push_back(field(f));
        return JsonValue(std::move(out));
    }

  private:
    static std::string_view kind_name(cat::FieldKind k) {
        switch (k) {
            case cat::FieldKind::Unit:
                return "unit";
            case cat::FieldKind::Unnamed:
                return "unnamed";
            case cat::FieldKind::Named:
                return "named";
        }
        return "?";
    }
    static std::string_view primitive_name(cat::Primitive p) {
        static constexpr std::array<std::string_view, 19> kNames{"i8",  "i16",  "i32",  "i64",  "i128",  "isize", "u8",
                                                                 "u16", "u32",  "u64",  "u128", "usize", "f16",   "f32",
                                                                 "f64", "f128", "bool", "char", "string"};
        return kNames.at(static_cast<std::size_t>(p));
    }
    JsonValue render(const cat::PrimitiveDefinition& p) const {
        return object_of({{"primitive", primitive_name(p.primitive)}});
    }
    JsonValue render(const cat::ListDefinition& l) const {
        return object_of({{"list", object_of({{"element", of(l.element.get())},
                                              {"length", l.length ? JsonValue(static_cast<std::uint64_t>(*l.length))
                                                                  : JsonValue(nullptr)},
                                              {"unique", l.unique}})}});
    }
    JsonValue render(const cat::MapDefinition& m) const {
        return object_of({{"map", object_of({{"key", of(m.key.get())}, {"value", of(m.value.get())}})}});
    }
    JsonValue render(const cat::StructDefinition& s) const {
        return object_of({{"struct", object_of({{"kind", kind_name(s.kind)},
                                                {"fields", field_list(s.fields)},
                                                {"attributes", attributes(s.attributes)}})}});
    }
    JsonValue render(const cat::EnumDefinition& e) const {
        Array variants;
        for (const auto& v : e.variants) {
            variants.push_back(object_of({{"name", v.name},
                                          {"kind", kind_name(v.kind)},
                                          {"fields", field_list(v.fields)},
                                          {"skip", v.skip},
                                          {"attributes", attributes(v.attributes)}}));
        }
        return object_of({{"enum", object_of({{"variants", JsonValue(std::move(variants))},
                                              {"attributes", attributes(e.attributes)}})}});
    }
    JsonValue render(const cat::TupleDefinition& t) const {
        Array elements;
        for (const auto& element : t.elements) elements.push_back(of(element.get()));
        return object_of({{"tuple", JsonValue(std::move(elements))}});
    }
    JsonValue render(const cat::NullableDefinition& n) const { return object_of({{"nullable", of(n.inner.get())}}); }
    JsonValue render(const cat::GenericParameterDefinition& g) const { return object_of({{"generic", g.name}}); }
    JsonValue render(const cat::TypeReference& r) const {
        if (r.is_inline())
            return object_of(
                {{"inline", object_of({{"identity", r.identity}, {"definition", of(r.expanded->get())}})}});
        Object arguments;
        for (const auto& a : r.arguments) arguments.emplace(a.name, of(a.definition.get()));
        return object_of(
            {{"reference", object_of({{"identity", r.identity}, {"arguments", JsonValue(std::move(arguments))}})}});
    }
};

// One member or element per line, two blanks of indentation per level, keys in ascending byte order.
void pretty(const JsonValue& value, std::string& out, std::size_t depth) {
    const std::string indent(2 * (depth + 1), ' ');
    const std::string closing(2 * depth, ' ');
    if (const auto* object = value.if_object(); object && !object->empty()) {
        out += "{\n";
        std::size_t i = 0;
        for (const auto& [key, member] : *object) {
            out += indent + contracts::json::write_json(JsonValue(key)) + ": ";
            pretty(member, out, depth + 1);
            out += ++i < object->size() ? ",\n" : "\n";
        }
        out += closing + "}";
    } else if (const auto* array = value.if_array(); array && !array->empty()) {
        out += "[\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += indent;
            pretty((*array)[i], out, depth + 1);
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        out += closing + "]";
    } else {
        out += contracts::json::write_json(value);
    }
}

std::string pretty_text(const JsonValue& value) {
    std::string out;
    pretty(value, out, 0);
    return out + "\n";
}

}  // namespace

// A preference's value as the page types it: a choice as the union of its values.
std::string preference_type(const core::PreferenceDescription& preference) {
    switch (preference.kind) {
        case core::PreferenceKind::Boolean:
            return "boolean";
        case core::PreferenceKind::Integer:
            return "number";
        case core::PreferenceKind::Text:
            return "string";
        case core::PreferenceKind::Sort:
            return "MessageSortName";
        case core::PreferenceKind::Choice: {
            std::string values;
            for (const auto choice : preference.choices)
                values += (values.empty() ? "'" : " | '") + std::string(choice) + "'";
            return values;
        }
    }
    return "string";
}

std::expected<std::string, std::string> render_typescript(const BindingsInput& input) {
    const TypeScript ts;
    const auto records = sorted_program_types(input.types);
    std::map<std::string, std::string> seen;
    for (const auto* record : records) {
        auto [at, fresh] = seen.emplace(record->name, record->identity());
        if (!fresh)
            return std::unexpected("two types are both named " + record->name + " on the page: " + at->second +
                                   " and " + record->identity());
    }

    std::string out;
    out += "// Generated by quillpost_bindings from the command signature table and the type catalogue: do not edit.\n";
    out += "// Regenerate with `cmake --build build --target page_bindings`.\n";
    out += "\n// Integers arrive as JSON numbers, exact up to 2^53 - 1; the back end never writes a larger one.\n";
    for (const auto* record : records) out += "\n" + ts.declaration(*record);

    out +=
        "\n// The fields a message list sorts by, as the store reads them, and a sort's name: a field with its "
        "direction.\nexport const messageSortFields = [\n";
    for (const auto field : core::message_sort_fields()) out += "    '" + std::string(field) + "',\n";
    out += "] as const;\n\nexport type MessageSortField = (typeof messageSortFields)[number];\n";
    out += "export type MessageSortName = `${MessageSortField}_${'asc' | 'desc'}`;\n";

    out +=
        "\n// Every preference the store keeps, by key, with the value it takes: settings.get answers them all and "
        "settings.set\n// takes any of them.\nexport type Settings = {\n";
    for (const auto& preference : core::preference_descriptions())
        out += "    '" + std::string(preference.key) + "': " + preference_type(preference) + ";\n";
    out += "};\n\nexport type SettingKey = keyof Settings;\n";

    out +=
        "\n// Every command: its arguments under the names the page passes, its value, and what a failure rejects "
        "with.\nexport interface CatalogueCommands {\n";
    for (const auto& c : input.commands) {
        const auto t = command_types(ts, c);
        out += "    '" + std::string(c.name) + "': {args: " + t.args + "; result: " + t.result + "; error: " + t.error +
               "; asynchronous: " + (c.asynchronous ? "true" : "false") + "};\n";
    }
    out += "}\n\nexport type CatalogueCommandName = keyof CatalogueCommands;\n";
    out += "\n// The command names in catalogue order.\nexport const catalogueCommandNames = [\n";
    for (const auto& c : input.commands) out += "    '" + std::string(c.name) + "',\n";
    out += "] as const satisfies readonly CatalogueCommandName[];\n";

    out += "\n// The events the back end sends, by name.\nexport interface EventPayloads {\n";
    for (const auto& e : input.events) out += "    '" + std::string(e.name) + "': " + ts.type(e.payload) + ";\n";
    out += "}\n\nexport type EventName = keyof EventPayloads;\n";

    return out;
}

std::string render_json_schema(const BindingsInput& input) {
    const Schema schema;
    Object definitions;
    for (const auto* record : sorted_program_types(input.types)) {
        definitions.emplace(record->identity(), record->definition ? schema.of(*record->definition) : object_of({}));
    }
    return pretty_text(object_of(
        {{"$schema", "http://json-schema.org/draft-07/schema#"}, {"definitions", JsonValue(std::move(definitions))}}));
}

std::string json_schema_of(const cat::TypeDefinition& description) {
    return contracts::json::write_json(Schema{}.of(description));
}

std::string render_catalogue_dump(const BindingsInput& input) {
    const Dump dump;
    Array commands;
    for (const auto& c : input.commands) {
        Array arguments;
        for (const auto& a : c.arguments) {
            arguments.push_back(object_of({{"name", a.name}, {"page_name", a.page_name}, {"type", dump.of(a.type)}}));
        }
        commands.push_back(object_of({{"name", c.name},
                                      {"asynchronous", c.asynchronous},
                                      {"arguments", JsonValue(std::move(arguments))},
                                      {"result", dump.of(c.result)},
                                      {"fallible", c.fallible},
                                      {"documentation", c.documentation},
                                      {"deprecation", c.deprecation ? JsonValue(c.deprecation->note) : JsonValue()}}));
    }
    Array events;
    for (const auto& e : input.events) events.push_back(object_of({{"name", e.name}, {"payload", dump.of(e.payload)}}));
    Object types;
    for (const auto& [identity, record] : input.types.records()) {
        Array parameters;
        for (const auto& p : record.generic_parameters) parameters.emplace_back(p.name);
        types.emplace(identity,
                      object_of({{"name", record.name},
                                 {"module_path", record.module_path},
                                 {"doc", record.doc},
                                 {"generic_parameters", JsonValue(std::move(parameters))},
                                 {"definition", record.definition ? dump.of(*record.definition) : JsonValue()}}));
    }
    return pretty_text(object_of({{"commands", JsonValue(std::move(commands))},
                                  {"events", JsonValue(std::move(events))},
                                  {"types", JsonValue(std::move(types))}}));
}

}  // namespace quillpost::ipc
