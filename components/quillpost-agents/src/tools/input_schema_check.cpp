/*
 * Checks a tool call's arguments against the JSON schema of that tool and names the argument to
 * blame. One recursive test walks value and schema together; objects have a helper that calls back
 * into it for each member. Every recursive call moves to a smaller part of the schema, so the
 * depth follows the schema's nesting and not that of the agent's value. Only the keywords looked
 * up here have an effect. The naming step runs only after the whole has failed, and repeats the
 * test per member to find the cause.
 */
#include "tools/input_schema_check.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "quillpost/contracts/datetime.hpp"
#include "tools/catalogue.hpp"

namespace quillpost::agents {

namespace {

using contracts::JsonNumber;
using contracts::JsonValue;

// -1, 0 or 1 as `a` lies below, at or above `b`; two integers compare exactly, whatever their size.
int compare(const JsonNumber& a, const JsonNumber& b) {
    const auto& x = a.storage();
    const auto& y = b.storage();
    if (!a.is_float() && !b.is_float()) {
        // Relies on the signed form being used for negative integers only. The sign then settles
        // mixed pairs, and no value is converted to a type that cannot hold it.
        const bool x_negative = std::holds_alternative<std::int64_t>(x);
        const bool y_negative = std::holds_alternative<std::int64_t>(y);
        if (x_negative != y_negative) return x_negative ? -1 : 1;
        if (x_negative) {
            const auto l = std::get<std::int64_t>(x), r = std::get<std::int64_t>(y);
            return l < r ? -1 : (l > r ? 1 : 0);
        }
        const auto l = std::get<std::uint64_t>(x), r = std::get<std::uint64_t>(y);
        return l < r ? -1 : (l > r ? 1 : 0);
    }
    // Once either side is a float, both are compared as doubles, so 5 and 5.0 are equal.
    const double l = a.as_double(), r = b.as_double();
    return l < r ? -1 : (l > r ? 1 : 0);
}

bool is_integer(const JsonNumber& number) {
    if (!number.is_float()) return true;
    const double value = number.as_double();
    // A float with no fraction counts as an integer: 3.0 does, 3.5 does not. Infinities and NaN
    // are ruled out first.
    return std::isfinite(value) && std::floor(value) == value;
}

bool has_type(const JsonValue& value, const std::string& type) {
    if (type == "null") return value.is_null();
    if (type == "boolean") return value.if_bool() != nullptr;
    if (type == "string") return value.if_string() != nullptr;
    if (type == "object") return value.if_object() != nullptr;
    if (type == "array") return value.if_array() != nullptr;
    if (type == "number") return value.if_number() != nullptr;
    if (type == "integer") return value.if_number() != nullptr && is_integer(*value.if_number());
    // An unknown type name fits nothing, so a misspelt schema refuses values and does not let them
    // through.
    return false;
}

// The catalogue writes two patterns (a local identifier, a request id), checked here by hand in one pass: a regular-expression matcher may recurse per
// character of a text the agent chose, and no shared state is needed. A pattern this check does not know fits
// nothing, so a schema can never admit more than its author meant.
bool matches(std::string_view text, std::string_view pattern) {
    if (pattern == kRequestIdPattern) {
        return text.size() >= 8 && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == ':' || c == '_';
               });
    }
    if (pattern != kLocalIdPattern) return false;
    // The first digit may not be 0, which refuses both "0" and padded forms such as "007", leaving
    // one spelling per identifier.
    const bool digits = !text.empty() && text.front() >= '1' && text.front() <= '9' &&
                        std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    // Numbers of equal length compare as their digits do.
    return digits && (text.size() < kLargestLocalId.size() ||
                      (text.size() == kLargestLocalId.size() && text <= kLargestLocalId));
}

// The two formats the catalogue writes are checked as the tools read them, so that a time no tool can read is
// refused before anything is recorded of the call; any other format is an annotation.
bool fits_format(std::string_view text, std::string_view format) {
    if (format == "date-time") return contracts::parse_rfc3339(text).has_value();
    if (format == "date") return contracts::parse_calendar_date(text).has_value();
    return true;
}

// Gives null both when the keyword is absent and when it is not a number; callers then skip that
// bound.
const JsonNumber* number_member(const JsonValue::Object& schema, std::string_view name) {
    const auto found = schema.find(name);
    return found == schema.end() ? nullptr : found->second.if_number();
}

std::uint64_t code_points(const std::string& text) {
    std::uint64_t count = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is the
        // two bytes C3 A9 and counts as one.
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
    }
    return count;
}

bool fits(const JsonValue& value, const JsonValue& schema_value);

bool fits_object(const JsonValue::Object& value, const JsonValue::Object& schema) {
    const auto properties = schema.find("properties");
    const JsonValue::Object* known = properties != schema.end() ? properties->second.if_object() : nullptr;
    // Required names are looked up in the value alone, so they hold even if the schema has no
    // properties entry for them.
    if (const auto required = schema.find("required"); required != schema.end() && required->second.if_array()) {
        for (const auto& name : *required->second.if_array()) {
            if (name.if_string() == nullptr || !value.contains(*name.if_string())) return false;
        }
    }
    const auto additional = schema.find("additionalProperties");
    // Only a literal false closes the object; absent or true leaves it open.
    const bool closed = additional != schema.end() && additional->second.if_bool() != nullptr &&
                        !*additional->second.if_bool();
    for (const auto& [name, member] : value) {
        const JsonValue* member_schema = nullptr;
        if (known != nullptr) {
            const auto found = known->find(name);
            if (found != known->end()) member_schema = &found->second;
        }
        // A member without a schema of its own is refused in a closed object, tested against
        // additionalProperties if that is a schema, and otherwise accepted.
        if (member_schema == nullptr) {
            if (closed) return false;
            if (additional != schema.end() && additional->second.if_object() != nullptr &&
                !fits(member, additional->second)) {
                return false;
            }
            continue;
        }
        if (!fits(member, *member_schema)) return false;
    }
    return true;
}

bool fits(const JsonValue& value, const JsonValue& schema_value) {
    // A schema may be a plain boolean: true admits any value and false none. Anything else that is
    // not an object admits nothing.
    if (const bool* constant = schema_value.if_bool()) return *constant;
    const JsonValue::Object* schema = schema_value.if_object();
    if (schema == nullptr) return false;
    if (const auto type = schema->find("type"); type != schema->end()) {
        if (const std::string* one = type->second.if_string()) {
            if (!has_type(value, *one)) return false;
        } else if (const JsonValue::Array* several = type->second.if_array()) {
            // With a list of types, one match is enough, as in a string that may also be null.
            if (std::ranges::none_of(*several, [&](const JsonValue& t) {
                    return t.if_string() != nullptr && has_type(value, *t.if_string());
                })) {
                return false;
            }
        }
    }
    if (const auto options = schema->find("enum"); options != schema->end() && options->second.if_array()) {
        if (std::ranges::find(*options->second.if_array(), value) == options->second.if_array()->end()) return false;
    }
    if (const auto any = schema->find("anyOf"); any != schema->end() && any->second.if_array()) {
        if (std::ranges::none_of(*any->second.if_array(), [&](const JsonValue& s) { return fits(value, s); })) {
            return false;
        }
    }
    if (const auto one = schema->find("oneOf"); one != schema->end() && one->second.if_array()) {
        // Exactly one branch may fit: against the branches integer and number, 5 fits both and is
        // refused here, while anyOf would take it.
        if (std::ranges::count_if(*one->second.if_array(), [&](const JsonValue& s) { return fits(value, s); }) != 1) {
            return false;
        }
    }
    // Bounds apply only to values of their own kind: a minimum says nothing about a string, and a
    // minLength nothing about a number. Refusing the wrong kind is the type keyword's work.
    if (const JsonNumber* number = value.if_number()) {
        if (const JsonNumber* low = number_member(*schema, "minimum"); low && compare(*number, *low) < 0) return false;
        if (const JsonNumber* high = number_member(*schema, "maximum"); high && compare(*number, *high) > 0) {
            return false;
        }
    }
    if (const std::string* text = value.if_string()) {
        // Length is counted in characters, not bytes, so accented text is not cut short by its
        // encoding.
        const std::uint64_t length = code_points(*text);
        if (const JsonNumber* low = number_member(*schema, "minLength"); low && compare(JsonNumber(length), *low) < 0) {
            return false;
        }
        if (const JsonNumber* high = number_member(*schema, "maxLength");
            high && compare(JsonNumber(length), *high) > 0) {
            return false;
        }
        if (const auto pattern = schema->find("pattern"); pattern != schema->end() && pattern->second.if_string()) {
            if (!matches(*text, *pattern->second.if_string())) return false;
        }
        if (const auto format = schema->find("format"); format != schema->end() && format->second.if_string()) {
            if (!fits_format(*text, *format->second.if_string())) return false;
        }
    }
    if (const JsonValue::Array* items = value.if_array()) {
        const JsonNumber size(static_cast<std::uint64_t>(items->size()));
        if (const JsonNumber* low = number_member(*schema, "minItems"); low && compare(size, *low) < 0) return false;
        if (const JsonNumber* high = number_member(*schema, "maxItems"); high && compare(size, *high) > 0) return false;
        if (const auto item = schema->find("items"); item != schema->end()) {
            // One items schema applies to each element; an empty array passes it and can be
            // refused only by minItems or an earlier keyword.
            if (std::ranges::any_of(*items, [&](const JsonValue& v) { return !fits(v, item->second); })) return false;
        }
    }
    if (const JsonValue::Object* object = value.if_object()) return fits_object(*object, *schema);
    return true;
}

}  // namespace

// Nothing means the arguments fit; an empty string means they do not, but no single member can be
// named. Callers must keep the two apart.
std::optional<std::string> misfit_argument(const JsonValue& arguments, const JsonValue& schema) {
    if (fits(arguments, schema)) return std::nullopt;
    const JsonValue::Object* given = arguments.if_object();
    const JsonValue::Object* rules = schema.if_object();
    if (given == nullptr || rules == nullptr) return std::string();
    const auto properties = rules->find("properties");
    const JsonValue::Object* known = properties != rules->end() ? properties->second.if_object() : nullptr;
    if (const auto required = rules->find("required"); required != rules->end() && required->second.if_array()) {
        for (const auto& name : *required->second.if_array()) {
            // Missing members are named before unfit ones: if id and revision are required and
            // only an id of "0" is given, the answer is revision.
            if (name.if_string() != nullptr && !given->contains(*name.if_string())) return *name.if_string();
        }
    }
    // The first unknown or unfit member in the object's own order is named; later ones are not
    // reported.
    for (const auto& [name, member] : *given) {
        if (known == nullptr) return name;
        const auto found = known->find(name);
        if (found == known->end() || !fits(member, found->second)) return name;
    }
    // Reached when each member fits by itself but the whole does not, for instance through an
    // anyOf at the top of the schema.
    return std::string();
}

}  // namespace quillpost::agents
