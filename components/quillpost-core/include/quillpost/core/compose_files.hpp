#pragma once
// Files the user attaches to a draft or imports. A path reaches the Core from the page, which shows outside mail; so
// the Core reads only paths that the native file dialog handed to the user in this run. The shell records every path
// its dialog returns in a ChosenFiles set and the Core asks it before opening anything. An import job asks it when it
// is queued and keeps the answer for each of its own paths, so that a later run can finish the job.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::core {

// The paths the user chose in a file dialog of this run. Thread-safe.
class ChosenFiles {
  public:
    virtual ~ChosenFiles() = default;
    // Exactly the path text the dialog returned; no other spelling of the same file.
    [[nodiscard]] virtual bool allows(const std::filesystem::path& path) const = 0;
};

// The set kept in memory for the life of the process; empty, it allows nothing.
class ChosenFileSet final : public ChosenFiles {
  public:
    void add(const std::filesystem::path& path);
    [[nodiscard]] bool allows(const std::filesystem::path& path) const override;

  private:
    mutable contracts::Mutex mutex_;
    std::set<std::string> paths_ QUILLPOST_GUARDED_BY(mutex_);
};

struct SelectedFile {
    std::string bytes;
    std::uint64_t size = 0;  // as the file reported it when opened
    contracts::DateTime modified;  // its last-write time, UTC, at the file system's resolution
};

// Reads a regular file the user chose, never following a link in its last component, at most `max_bytes`
// (TooLarge naming `max_bytes` above it, also when the file grows while it is read). A path the dialog did not
// return is refused before anything about it is looked at. Blocking.
[[nodiscard]] std::expected<SelectedFile, contracts::CoreError> open_selected_regular_file(
    const ChosenFiles& chosen, const std::filesystem::path& path, std::uint64_t max_bytes);
// The same read without the dialog's gate, for files the program itself finds (shared configuration snapshots).
// Anything but a regular file (a FIFO, socket or device too) is refused without blocking.
[[nodiscard]] std::expected<SelectedFile, contracts::CoreError> open_regular_file(const std::filesystem::path& path,
                                                                                  std::uint64_t max_bytes);

}  // namespace quillpost::core
