#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

struct SyncWindowDays {
    static constexpr std::string_view json_name = "Days";
    std::uint16_t value = 0;
    friend bool operator==(const SyncWindowDays&, const SyncWindowDays&) = default;
};

struct SyncWindowAll {
    static constexpr std::string_view json_name = "All";
    friend bool operator==(const SyncWindowAll&, const SyncWindowAll&) = default;
};

// How much mail an account keeps locally: the last n days, or all of it.
struct SyncWindow : std::variant<SyncWindowDays, SyncWindowAll> {
    using variant::variant;
};
QUILLPOST_NAMED(SyncWindow)

// The store keeps a window in the nullable column `sync_window_days`: the day count, or NULL for all mail.
[[nodiscard]] inline std::optional<std::uint16_t> sync_window_days_column(const SyncWindow& window) noexcept {
    if (const auto* days = std::get_if<SyncWindowDays>(&window)) return days->value;
    return std::nullopt;
}

[[nodiscard]] inline SyncWindow sync_window_from_days_column(std::optional<std::uint16_t> days) noexcept {
    if (days) return SyncWindowDays{*days};
    return SyncWindowAll{};
}

}  // namespace quillpost::contracts
