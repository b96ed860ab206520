#pragma once
// The store's side of its JSON text columns and payloads: the one shared encoding (compact, fields in declared
// order, absent values as null) in, and the shared readers out, with their failures as StoreError Json. Inside a
// row reader use read_json_column (row_mapping.hpp) instead, whose failures are Sql.

#include <expected>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

// The writer cannot fail on the store's records: every map key is text and every number an integer.
template <class T>
std::string encode_json_column(const T& value) {
    return contracts::json::write_json(value);
}

template <class T>
[[nodiscard]] std::expected<T, StoreError> decode_json_column(std::string_view text) {
    auto value = contracts::json::read_json_text<T>(text);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    return std::move(*value);
}

}  // namespace quillpost::store
