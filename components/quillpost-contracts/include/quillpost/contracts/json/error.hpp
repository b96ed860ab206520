#pragma once
// The one error of the JSON readers.

#include <cstddef>
#include <expected>
#include <optional>
#include <ostream>
#include <string>

#include "quillpost/contracts/result_printing.hpp"

namespace quillpost::contracts::json {

enum class JsonErrorKind {
    WrongType,
    WrongValue,
    WrongLength,
    MissingKey,
    DuplicateKey,
    UnknownKey,
    UnknownVariant,
    NoFittingVariant,
    Syntax,
    // A value of the right JSON kind whose text a field's own rules refuse (an id, a date).
    Custom,
    // A text past the reader's bounds (JsonLimits): refused where the bound was passed.
    Limits,
};

struct JsonPosition {
    std::size_t line = 1;    // counted from 1
    std::size_t column = 1;  // byte column, counted from 1

    friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

struct JsonError {
    JsonErrorKind kind = JsonErrorKind::Syntax;
    // The description without the position, for example "missing field `recursive`".
    std::string text;
    // Present for errors of the text reader only.
    std::optional<JsonPosition> position;

    // The text, followed by " at line L column C" when a position is known.
    [[nodiscard]] std::string message() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

// For test failures: the message with its position.
void PrintTo(const JsonError& error, std::ostream* out);
template <class T>
void PrintTo(const std::expected<T, JsonError>& result, std::ostream* out) {
    print_result(result, out);
}

}  // namespace quillpost::contracts::json
