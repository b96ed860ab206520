#pragma once
#include <cstdint>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

enum class Importance { Low, Normal, High };
QUILLPOST_ENUM(Importance, Low, Normal, High)
QUILLPOST_MODULE(Importance, "quillpost_contracts::model")

// The integer column `importance` of the messages table: -1, 0 (the column's default) and 1.
[[nodiscard]] constexpr std::int64_t importance_to_column(Importance importance) noexcept {
    switch (importance) {
        case Importance::Low:
            return -1;
        case Importance::High:
            return 1;
        case Importance::Normal:
            break;
    }
    return 0;
}

// Any number other than -1 and 1 reads as Normal.
[[nodiscard]] constexpr Importance importance_from_column(std::int64_t value) noexcept {
    if (value == -1) return Importance::Low;
    if (value == 1) return Importance::High;
    return Importance::Normal;
}

}  // namespace quillpost::contracts
