/*
 * Carries user texts through JSON, text columns and CoreError so that the catalogue id and the
 * values of the places survive beside the English. An empty id marks words from outside the
 * catalogue, which travel as a plain string. text_value() and text_args() call each other to write
 * nested values, and recorded_values() reads them back for errors and columns alike.
 */
#include "quillpost/contracts/core_error.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text_value.hpp"

namespace quillpost::contracts {

JsonValue text_value(const UserText& text) {
    if (text.id().empty()) return JsonValue(text.english());
    return JsonValue(JsonValue::Object{{"args", JsonValue(JsonValue::Array(text_args(text)))},
                                       {"text", JsonValue(std::string(text.id()))}});
}

namespace {

// Reverses text_args(). A string becomes words without an id; anything else is read as a nested
// text, whose English comes back empty because text_value() writes only its id and values. An
// entry without a string under "text" gets an empty id.
std::vector<UserText> recorded_values(const std::vector<JsonValue>& args) {
    std::vector<UserText> values;
    values.reserve(args.size());
    for (const auto& arg : args) {
        if (const auto* words = arg.if_string()) {
            values.emplace_back(*words);
            continue;
        }
        const auto* id = arg.find("text");
        const auto* nested = arg.find("args");
        const bool keyed = id != nullptr && id->if_string() != nullptr;
        values.push_back(UserText::recorded(keyed ? *id->if_string() : std::string(), std::string(),
                                            nested != nullptr && nested->if_array() != nullptr
                                                ? recorded_values(*nested->if_array())
                                                : std::vector<UserText>{}));
    }
    return values;
}

}  // namespace

UserText user_text_of(const CoreError& error) {
    if (error.text.empty()) return UserText(error.message);
    return UserText::recorded(error.text, error.message, recorded_values(error.args));
}

// With an empty id, `args` is ignored: there is no catalogue text whose places they could fill.
UserText recorded_text(std::string id, std::string english, const std::vector<JsonValue>& args) {
    if (id.empty()) return UserText(std::move(english));
    return UserText::recorded(std::move(id), std::move(english), recorded_values(args));
}

// Unlike text_value(), this form also stores the English of the outermost text under "words", so
// text_from_column() can restore it without the catalogue.
std::string text_column(const UserText& text) {
    if (text.id().empty()) return text.english();
    return json::write_json(JsonValue(JsonValue::Object{{"args", JsonValue(JsonValue::Array(text_args(text)))},
                                                        {"text", JsonValue(std::string(text.id()))},
                                                        {"words", JsonValue(text.english())}}));
}

// Only an object with exactly the three keys text_column() writes, of the right types and with a
// non-empty id, is read as a catalogued text. Everything else is kept whole as words, so a column
// holding {"a":1} reads as those seven characters.
UserText text_from_column(std::string column) {
    if (!column.starts_with('{')) return UserText(std::move(column));
    auto parsed = json::parse_json_value(column);
    if (!parsed) return UserText(std::move(column));
    const auto* object = parsed->if_object();
    const auto* id = parsed->find("text");
    const auto* words = parsed->find("words");
    const auto* args = parsed->find("args");
    if (object == nullptr || object->size() != 3 || id == nullptr || id->if_string() == nullptr ||
        id->if_string()->empty() || words == nullptr || words->if_string() == nullptr || args == nullptr ||
        args->if_array() == nullptr)
        return UserText(std::move(column));
    return UserText::recorded(*id->if_string(), *words->if_string(), recorded_values(*args->if_array()));
}

std::vector<JsonValue> text_args(const UserText& text) {
    std::vector<JsonValue> args;
    args.reserve(text.values().size());
    for (const auto& value : text.values()) args.push_back(text_value(value));
    return args;
}

CoreError::CoreError(std::string code_, const UserText& message_, bool retryable_)
    : code(std::move(code_)),
      message(message_.english()),
      retryable(retryable_),
      text(message_.id()),
      args(text_args(message_)) {}

CoreError protocol_core_error(const UserText& message) {
    return CoreError("Protocol", message, false);
}

bool addresses_match(std::string_view a, std::string_view b) noexcept {
    const auto at_a = a.rfind('@');
    const auto at_b = b.rfind('@');
    if (at_a == std::string_view::npos || at_b == std::string_view::npos) return a == b;
    if (a.substr(0, at_a) != b.substr(0, at_b)) return false;
    return text::iequals_ascii(a.substr(at_a + 1), b.substr(at_b + 1));
}

void PrintTo(const CoreError& error, std::ostream* out) {
    *out << error.code << ": \"" << error.message << '"';
    if (!error.text.empty()) *out << " (" << error.text << ')';
    if (error.retryable) *out << ", retryable";
}

}  // namespace quillpost::contracts
