#include "quillpost/contracts/model/sync_window.hpp"

namespace quillpost::contracts {

std::expected<std::optional<DateTime>, ProviderError> sync_window_cutoff(const SyncWindow& window,
                                                                         const DateTime& now) {
    const auto* days = std::get_if<SyncWindowDays>(&window);
    if (days == nullptr) return std::optional<DateTime>{};
    if (days->value == 0) return std::unexpected(protocol_error(kMailPeriodMustBePositive));
    constexpr std::int64_t kSecondsPerDay = 86'400;
    const std::int64_t back = now.unix_seconds() - std::int64_t{days->value} * kSecondsPerDay;
    // Floor division: instants before the epoch belong to the day that starts at or before them.
    std::int64_t day = back / kSecondsPerDay;
    if (back % kSecondsPerDay < 0) --day;
    return std::optional<DateTime>{DateTime::from_unix(day * kSecondsPerDay)};
}

}  // namespace quillpost::contracts
