#pragma once
// The main window's size, kept in "window-size.json" in logical pixels: remembered while the window is resized in
// its normal state, written when it is asked to close and when the application exits, restored at start.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::desktop {

inline constexpr std::string_view kWindowSizeFileName = "window-size.json";
// Far above the few dozen bytes it holds: a larger file is not one this program wrote.
inline constexpr std::uint64_t kWindowSizeFileLimit = 65'536;
inline constexpr double kMinimumWidth = 900;
inline constexpr double kMaximumWidth = 7680;
inline constexpr double kMinimumHeight = 600;
inline constexpr double kMaximumHeight = 4320;
// The main window's size when nothing is restored.
inline constexpr double kDefaultWidth = 1440;
inline constexpr double kDefaultHeight = 900;

struct SavedSize {
    double width = kDefaultWidth;
    double height = kDefaultHeight;
    friend bool operator==(const SavedSize&, const SavedSize&) = default;
};

// Both finite, 900 <= width <= 7680 and 600 <= height <= 4320.
[[nodiscard]] bool is_valid_size(const SavedSize& size) noexcept;

// Writes {"width":W,"height":H} through "<name>.json.tmp" renamed over the file, creating the folder first. An
// invalid size writes nothing and succeeds. The error is the failed step's text.
[[nodiscard]] std::expected<void, std::string> write_window_size(const std::filesystem::path& path,
                                                                 const SavedSize& size);

// Reads the file: an object with "width" and "height" (each once; other members skipped) or an array of exactly two
// numbers. Nothing when it is unreadable, malformed or not a valid size.
[[nodiscard]] std::optional<SavedSize> read_window_size(const std::filesystem::path& path);
[[nodiscard]] std::optional<SavedSize> parse_window_size(std::string_view text);

// The size to give the window at start: the saved size, each side at most the monitor's logical side; nothing when
// that falls below 900 x 600 (the window keeps its default).
[[nodiscard]] std::optional<SavedSize> restored_size(const SavedSize& saved, std::optional<SavedSize> monitor);

// A physical size and scale factor as a logical size; nothing for a scale factor that is not a positive number.
[[nodiscard]] std::optional<SavedSize> logical_size(double physical_width, double physical_height, double scale);

// The size the main window had last in its normal state, shared between its event handler and the exit handler.
class TrackedSize {
  public:
    TrackedSize(std::filesystem::path path, SavedSize initial) : path_(std::move(path)), size_(initial) {}
    // A resize: ignored while maximised or full-screen, and when the size is not valid.
    void resized(const SavedSize& logical, bool maximised, bool full_screen);
    [[nodiscard]] SavedSize size() const;
    // Writes the tracked size; a failure is one line on the standard error stream.
    void save() const;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
    mutable contracts::Mutex mutex_;
    SavedSize size_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::desktop
