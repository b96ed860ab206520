#pragma once
// Nullable JSON columns: SQL NULL is absent; a present text must hold one JSON value of the column's type (the
// JSON literal null included: it is not absence), with only white space after it. A text that does not decode is
// a conversion failure of the row read.

#include <expected>
#include <optional>
#include <string>

#include "row_mapping.hpp"

namespace quillpost::store::records {

template <class T>
[[nodiscard]] std::expected<std::optional<T>, SqlError> read_optional_json_column(const Row& row, ColumnRef column) {
    auto text = read_column<std::optional<std::string>>(row, column);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<T>();
    auto value = contracts::json::read_json_text<T>(**text);
    if (!value) return std::unexpected(store::detail::conversion_failure(value.error().message()));
    return std::optional<T>(std::move(*value));
}

}  // namespace quillpost::store::records
