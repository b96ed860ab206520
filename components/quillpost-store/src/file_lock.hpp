#pragma once
// An exclusive whole-file lock (flock) on a lock file that is created when missing and never truncated. The lock
// belongs to this open file: a second opener, in this process or another, waits or is refused.

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quillpost::store::detail {

class FileLock {
  public:
    enum class Wait { Block, Try };

    // Block: waits without limit. Try: an error of std::errc::resource_unavailable_try_again when held elsewhere.
    [[nodiscard]] static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& file, Wait wait);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quillpost::store::detail
