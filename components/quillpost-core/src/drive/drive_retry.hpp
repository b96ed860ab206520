#pragma once
// Two small services other areas call: the error of an account-settings discovery that found nothing, and the
// waiting times the Drive service asked for, per account, kept in memory for as long as the Core runs.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::core {

class Core;

inline constexpr std::uint64_t kMinDriveRetryAfterSeconds = 5;
inline constexpr std::uint64_t kMaxDriveRetryAfterSeconds = 3600;
inline constexpr std::uint64_t kDefaultDriveRetryAfterSeconds = 60;

// One entry per account, replaced by each record and removed by a take.
class DriveRetryAfter {
  public:
    // Kept between 5 and 3600 seconds.
    void record(contracts::LocalId account, std::uint64_t seconds);
    // The recorded time, or 60 without one; the entry is gone afterwards.
    [[nodiscard]] std::uint64_t take(contracts::LocalId account);

  private:
    contracts::Mutex mutex_;
    std::map<contracts::LocalId, std::uint64_t> waits_ QUILLPOST_GUARDED_BY(mutex_);
};

[[nodiscard]] contracts::CoreError discovery_not_found_error();

// What an answer of the Drive service asks to wait: only 429 and 503 count, and only a "retry-after" of decimal
// seconds ("+" allowed, fitting 64 bits); anything else asks nothing.
[[nodiscard]] std::optional<std::uint64_t> drive_retry_after_of(int status,
                                                                std::optional<std::string_view> retry_after);

void record_drive_retry_after(const Core& core, contracts::LocalId account, std::uint64_t seconds);
[[nodiscard]] std::uint64_t take_drive_retry_after(const Core& core, contracts::LocalId account);

}  // namespace quillpost::core
