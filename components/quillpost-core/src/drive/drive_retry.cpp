/*
 * Reads the wait a Drive answer asks for and holds it per account until it is taken. Parsing
 * stores nothing: recording is a separate call, and one take uses the entry up, so a second take
 * gets the default. The error for a fruitless discovery stands apart from this.
 */
#include "drive/drive_retry.hpp"

#include <algorithm>
#include <limits>

#include "quillpost/core/core.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

void DriveRetryAfter::record(contracts::LocalId account, std::uint64_t seconds) {
    // An asked 0 becomes 5 and 7200 becomes 3600, so run_drive_save_job can cast the result to 32
    // bits without loss.
    const std::uint64_t kept = std::clamp(seconds, kMinDriveRetryAfterSeconds, kMaxDriveRetryAfterSeconds);
    contracts::MutexLock lock(mutex_);
    waits_[account] = kept;
}

std::uint64_t DriveRetryAfter::take(contracts::LocalId account) {
    contracts::MutexLock lock(mutex_);
    const auto found = waits_.find(account);
    if (found == waits_.end()) return kDefaultDriveRetryAfterSeconds;
    const std::uint64_t seconds = found->second;
    waits_.erase(found);
    return seconds;
}

contracts::CoreError discovery_not_found_error() {
    return new_core_error(texts::kDiscoveryNotFoundCode, texts::kDiscoveryNotFound, true);
}

std::optional<std::uint64_t> drive_retry_after_of(int status, std::optional<std::string_view> retry_after) {
    if ((status != 429 && status != 503) || !retry_after) return std::nullopt;
    std::string_view digits = *retry_after;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently to a small wait:
        // value * 10 + digit fits exactly when value is at most (max - digit) / 10.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void record_drive_retry_after(const Core& core, contracts::LocalId account, std::uint64_t seconds) {
    core.drive_retry_after().record(account, seconds);
}

std::uint64_t take_drive_retry_after(const Core& core, contracts::LocalId account) {
    return core.drive_retry_after().take(account);
}

}  // namespace quillpost::core
