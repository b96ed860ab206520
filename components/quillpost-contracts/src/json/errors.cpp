/*
 * Builds the errors of the JSON readers and words their messages. Each factory composes its text
 * and hands it to one helper, which leaves the position empty; message() appends line and column
 * once a position has been set. The type and value errors first turn the offending node into a
 * short phrase, so both describe the same input in the same words.
 */
#include <ostream>
#include <string>

#include "quillpost/contracts/json/detail/nodes.hpp"
#include "quillpost/contracts/json/detail/write.hpp"
#include "quillpost/contracts/json/error.hpp"

namespace quillpost::contracts::json {

std::string JsonError::message() const {
    if (!position) return text;
    return text + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JsonError.
void PrintTo(const JsonError& error, std::ostream* out) {
    *out << '"' << error.message() << '"';
}

namespace detail {
namespace {

// Takes the text by value and moves it into the error, so callers may pass views that end with the
// call.
JsonError make(JsonErrorKind kind, std::string text) {
    return JsonError{kind, std::move(text), std::nullopt};
}

std::string quoted_list(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

}  // namespace

// The phrase follows "invalid type: " or "invalid value: ", as in "invalid type: integer `5`,
// expected ...". Scalars show their value, while arrays and objects are named by kind alone, which
// keeps the message short however large they are.
std::string describe(const Found& found) {
    switch (found.kind) {
        case NodeKind::Null:
            return "null";
        case NodeKind::Bool:
            return found.boolean ? "boolean `true`" : "boolean `false`";
        case NodeKind::Unsigned:
            return "integer `" + std::to_string(found.u) + "`";
        case NodeKind::Signed:
            return "integer `" + std::to_string(found.i) + "`";
        case NodeKind::Float: {
            std::string text = "floating point `";
            // The JSON writer formats the number, as it does the string below, so the message
            // shows the value in the form the writer gives it.
            write_double(text, found.f);
            return text + "`";
        }
        case NodeKind::String: {
            std::string text = "string ";
            write_string(text, found.s);
            return text;
        }
        case NodeKind::Array:
            return "sequence";
        case NodeKind::Object:
            return "map";
        case NodeKind::Missing:
            // Missing leaves the switch and shares the final "nothing" with any kind outside the
            // enumeration.
            break;
    }
    return "nothing";
}

JsonError wrong_type(const Found& found, std::string_view expected) {
    // The temporary string from describe lives until the end of this full expression, so the view
    // passed on stays valid while the message is built.
    return wrong_type(describe(found), expected);
}

JsonError wrong_type(std::string_view found, std::string_view expected) {
    return make(JsonErrorKind::WrongType,
                "invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

JsonError wrong_value(const Found& found, std::string_view expected) {
    return wrong_value(describe(found), expected);
}

JsonError wrong_value(std::string_view found, std::string_view expected) {
    return make(JsonErrorKind::WrongValue,
                "invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

JsonError wrong_length(std::size_t found, std::size_t expected) {
    return make(JsonErrorKind::WrongLength,
                "invalid length " + std::to_string(found) + ", expected " + std::to_string(expected) + " elements");
}

JsonError missing_key(std::string_view key) {
    return make(JsonErrorKind::MissingKey, "missing field `" + std::string(key) + "`");
}

JsonError duplicate_key(std::string_view key) {
    return make(JsonErrorKind::DuplicateKey, "duplicate field `" + std::string(key) + "`");
}

JsonError unknown_key(std::string_view key, std::span<const std::string_view> fields) {
    std::string text = "unknown field `" + std::string(key) + "`, ";
    // An empty field list gets its own wording, since the list would otherwise end the message
    // after "expected one of ". With fields id and name it ends in "expected one of `id`, `name`".
    text += fields.empty() ? "there are no fields" : "expected one of " + quoted_list(fields);
    return make(JsonErrorKind::UnknownKey, std::move(text));
}

JsonError unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
    return make(JsonErrorKind::UnknownVariant,
                "unknown variant `" + std::string(found) + "`, expected one of " + quoted_list(variants));
}

JsonError no_fitting_variant(std::string_view type) {
    return make(JsonErrorKind::NoFittingVariant, "data did not match any variant of " + std::string(type));
}

JsonError custom_error(std::string_view text) {
    return make(JsonErrorKind::Custom, std::string(text));
}

JsonError trailing_characters() {
    return make(JsonErrorKind::Syntax, "trailing characters");
}

}  // namespace detail
}  // namespace quillpost::contracts::json
