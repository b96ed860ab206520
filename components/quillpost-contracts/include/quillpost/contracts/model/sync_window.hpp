#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"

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
QUILLPOST_MODULE(SyncWindow, "quillpost_contracts::model")

// The store keeps a window in the nullable column `sync_window_days`: the day count, or NULL for all mail.
[[nodiscard]] inline std::optional<std::uint16_t> sync_window_days_column(const SyncWindow& window) noexcept {
    if (const auto* days = std::get_if<SyncWindowDays>(&window)) return days->value;
    return std::nullopt;
}

[[nodiscard]] inline SyncWindow sync_window_from_days_column(std::optional<std::uint16_t> days) noexcept {
    if (days) return SyncWindowDays{*days};
    return SyncWindowAll{};
}

// The earliest instant of mail that a provider asking its server by date fetches: the start (00:00:00 UTC) of the
// UTC date n days before `now`, so that the window covers the current UTC day and the n days before it. None for
// all mail. A window of zero days is refused with a protocol error, before anything is fetched.
[[nodiscard]] std::expected<std::optional<DateTime>, ProviderError> sync_window_cutoff(const SyncWindow& window,
                                                                                       const DateTime& now);

}  // namespace quillpost::contracts
