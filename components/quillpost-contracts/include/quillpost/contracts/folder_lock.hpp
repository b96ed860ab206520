#pragma once
// An exclusive lock on a folder, held by this process for as long as it keeps the lock object: an flock on the
// file "quillpost.lock" in the folder, which the kernel drops when the process ends, however it ends.

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "quillpost/contracts/file_descriptor.hpp"

namespace quillpost::contracts {

class FolderLock {
  public:
    FolderLock(FolderLock&& other) noexcept = default;
    FolderLock& operator=(FolderLock&& other) noexcept = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    friend std::expected<FolderLock, std::error_code> lock_folder(const std::filesystem::path& folder);
    explicit FolderLock(FileDescriptor fd) noexcept : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// Locks `folder`, making it (0700) and its lock file (0600) when absent. Another holder, in this process or
// another, answers `std::errc::resource_unavailable_try_again`; a folder or file that cannot be made or opened
// answers its own error.
[[nodiscard]] std::expected<FolderLock, std::error_code> lock_folder(const std::filesystem::path& folder);

}  // namespace quillpost::contracts
