#pragma once
// A failed statement as the error of the store operation that ran it: the one helper the store's operations share
// for it, so that sources compiled in one unit do not each bring a copy.

#include <expected>
#include <utility>

#include "quillpost/store/error.hpp"

namespace quillpost::store {

// An object rather than a function: argument-dependent lookup (SqlError lives in this namespace) would otherwise
// offer it beside the calendar, contact and task records' own helper of this name, which returns the bare error.
inline constexpr auto sql_failure = [](SqlError error) -> std::unexpected<StoreError> {
    return std::unexpected(StoreError(std::move(error)));
};

}  // namespace quillpost::store
