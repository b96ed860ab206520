#pragma once
// A whole-file lock (flock) on a lock file that is created when missing (readable by the user alone) and never
// truncated. The lock belongs to this open file: a second opener, in this process or another, waits or is refused
// unless both hold it shared.

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "quillpost/contracts/file_descriptor.hpp"

namespace quillpost::store::detail {

class FileLock {
  public:
    enum class Wait { Block, Try };
    enum class Hold { Exclusive, Shared };

    // Block: waits without limit. Try: an error of std::errc::resource_unavailable_try_again when held elsewhere.
    [[nodiscard]] static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& file, Wait wait,
                                                                          Hold hold = Hold::Exclusive);
    // Turns an exclusive hold into a shared one; between the two others may take it shared, never exclusive.
    [[nodiscard]] std::error_code share() noexcept;

    FileLock(FileLock&& other) noexcept = default;
    FileLock& operator=(FileLock&&) = delete;

  private:
    explicit FileLock(contracts::FileDescriptor fd) noexcept : fd_(std::move(fd)) {}
    contracts::FileDescriptor fd_;
};

}  // namespace quillpost::store::detail
