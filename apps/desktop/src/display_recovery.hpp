#pragma once
// Display recovery: the menu asks the focused window's page to repair itself. The native side never reloads a
// window: it asks, at most 3 times within any 300 seconds and one at a time, tells the user what to do when the page
// cannot help, and records every outcome in "display-recovery.log" (one previous generation kept).

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::desktop {

inline constexpr std::string_view kRestoreScript = "(() => window.__quillpostRestoreDisplay?.() ?? 'unavailable')()";
inline constexpr std::chrono::seconds kRecoveryWindow{300};
inline constexpr std::size_t kRecoveriesPerWindow = 3;
inline constexpr std::chrono::seconds kRecoveryAnswerLimit{3};
inline constexpr std::uintmax_t kRecoveryLogRotation = 65'536;
inline constexpr std::string_view kRecoveryLogName = "display-recovery.log";
inline constexpr std::string_view kPreviousRecoveryLogName = "display-recovery.previous.log";

enum class RecoveryStart {
    Accepted,
    Running,  // a recovery is under way: the click is ignored silently
    Limited,  // too many within 300 seconds: the failure dialog, nothing logged
};

class RecoveryState {
  public:
    // Sets the in-progress flag for an accepted start; the caller clears it with finished().
    [[nodiscard]] RecoveryStart start(const contracts::Clock& clock);
    void finished() noexcept { in_progress_.store(false); }

  private:
    contracts::Mutex attempts_mutex_;
    std::deque<std::chrono::steady_clock::time_point> attempts_ QUILLPOST_GUARDED_BY(attempts_mutex_);
    std::atomic<bool> in_progress_{false};
};

// "manual-reload-requested", "manual-editor-protected" or "manual-unresponsive" for the page's answer as JSON
// text (nothing: no answer in time, or the script could not be sent).
[[nodiscard]] std::string_view recovery_outcome(const std::optional<std::string>& answer_json);
// The dialog an outcome asks for (English), or nothing.
[[nodiscard]] std::optional<std::string_view> recovery_dialog(std::string_view outcome);
// "main", "message" or "editor-or-other".
[[nodiscard]] std::string_view recovery_window_kind(std::string_view label);

// Appends "<unix seconds> <kind> <outcome>\n" to the log in `folder` (created when missing), first moving a log of
// 65,536 bytes or more over the previous one. Failures lose the line only. Serialised within the process.
void write_recovery_log(const std::filesystem::path& folder, std::string_view label, std::string_view outcome,
                        const contracts::Clock& clock);

}  // namespace quillpost::desktop
