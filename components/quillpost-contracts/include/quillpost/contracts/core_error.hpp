#pragma once
// The error record that the page receives.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/result_printing.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::contracts {

class ProviderError;

struct CoreError {
    std::string code;
    // The English the back end wrote.
    std::string message;
    bool retryable = false;
    // The catalogue id of the text the message was made from, and the values of its places in order, each a value
    // shown as it is (a JSON string) or a text of its own ({"text": id, "args": [...]}). Both empty for words the
    // program did not write (a server's), which the page shows as they are.
    std::string text;
    std::vector<JsonValue> args;

    CoreError() = default;
    // A catalogued text with its id and values, or words from outside the catalogue as `UserText::verbatim`. There
    // is no constructor from a plain string, so a text's id cannot be dropped on the way.
    CoreError(std::string code_, const UserText& message_, bool retryable_ = false);

    // Equal when they say the same: the id and values are how the message was made.
    friend bool operator==(const CoreError& a, const CoreError& b) noexcept {
        return a.code == b.code && a.message == b.message && a.retryable == b.retryable;
    }
};
QUILLPOST_RECORD(CoreError, (code, message, retryable, text, args))

// For test failures: the code, the English and whether it may be retried.
void PrintTo(const CoreError& error, std::ostream* out);
template <class T>
void PrintTo(const std::expected<T, CoreError>& result, std::ostream* out) {
    print_result(result, out);
}

namespace json {
template <>
struct RecordTraits<CoreError> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"text", "args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"text", "args"};
};
}  // namespace json

// The values of a text's places as CoreError::args holds them.
[[nodiscard]] std::vector<JsonValue> text_args(const UserText& text);
// The error's message as the text it was made from, with its id and values, for a layer that passes it on; the
// English of a value that is a text of its own stays behind (the page translates it from its id).
[[nodiscard]] UserText user_text_of(const CoreError& error);
// A text recorded as a record carries it: its id, its English, the values of its places as `text_args` gives them.
[[nodiscard]] UserText recorded_text(std::string id, std::string english, const std::vector<JsonValue>& args);

// A text kept in a text column of the store. Words without an id are kept as they are, which is all an older row
// holds; a catalogued text as the JSON object {"args": [...], "text": id, "words": English}.
[[nodiscard]] std::string text_column(const UserText& text);
// The text a column holds: words that are no such object are words without an id, shown as they are.
[[nodiscard]] UserText text_from_column(std::string column);

// Code "Protocol", the given message, not retryable.
[[nodiscard]] CoreError protocol_core_error(const UserText& message);

// The variant's code name, its display text, and retryable exactly for Network and Throttled; the throttling
// delay, status and host stay behind.
[[nodiscard]] CoreError core_error_from_provider(ProviderError error);

// Each address is split at its last at sign: the local parts must be equal byte for byte, the domains equal
// with ASCII letters compared without regard to case. Without an at sign on either side only equal texts match.
[[nodiscard]] bool addresses_match(std::string_view a, std::string_view b) noexcept;

}  // namespace quillpost::contracts
