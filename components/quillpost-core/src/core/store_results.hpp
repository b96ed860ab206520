/*
 * Turns a store result into a Core result: an error goes through storage_error_to_core, a value is
 * moved out, and a void success becomes an empty success.
 */
#pragma once
// A store result as the Core answers it.

#include <expected>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/core/errors.hpp"

namespace quillpost::core {

template <class T>
[[nodiscard]] std::expected<T, contracts::CoreError> to_core(std::expected<T, store::StoreError> result) {
    if (!result) return std::unexpected(storage_error_to_core(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace quillpost::core
