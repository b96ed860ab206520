/*
 * Decides whether a display recovery may start, and turns the page's answer into an outcome, a
 * dialog text and a log line. An accepted start() holds the in-progress flag until finished()
 * clears it. The outcome words link the functions: recovery_dialog() compares them letter for
 * letter with what recovery_outcome() returns, so both must change together.
 */
#include "display_recovery.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/program_log.hpp"
#include "texts.hpp"
#include "windows.hpp"

namespace quillpost::desktop {

RecoveryStart RecoveryState::start(const contracts::Clock& clock) {
    // The exchange tests and sets in one step, so of two simultaneous clicks only one gets past
    // it.
    if (in_progress_.exchange(true)) return RecoveryStart::Running;
    contracts::MutexLock lock(attempts_mutex_);
    const auto now = clock.steady_now();
    while (!attempts_.empty()) {
        // A clock reading earlier than the stored attempt counts as age zero. An age of exactly
        // 300 s is already outside the window: after attempts at 0, 100 and 200 s, a start at 299
        // s is refused and one at 300 s accepted.
        const auto age = now > attempts_.front() ? now - attempts_.front() : std::chrono::steady_clock::duration{};
        if (age < kRecoveryWindow) break;
        attempts_.pop_front();
    }
    if (attempts_.size() >= kRecoveriesPerWindow) {
        // A refused start has to release the flag itself, or each later one would get Running. It
        // is not recorded either, so repeated clicks do not prolong the wait.
        in_progress_.store(false);
        return RecoveryStart::Limited;
    }
    attempts_.push_back(now);
    return RecoveryStart::Accepted;
}

std::string_view recovery_outcome(const std::optional<std::string>& answer_json) {
    if (answer_json) {
        // The answer is JSON, so a string arrives in quotes and has to be parsed before comparing.
        // Malformed text, another type or another word such as "unavailable" ends as unresponsive.
        if (auto value = contracts::json::parse_json_value(*answer_json); value && value->if_string() != nullptr) {
            if (*value->if_string() == "reloading") return "manual-reload-requested";
            if (*value->if_string() == "protected") return "manual-editor-protected";
        }
    }
    return "manual-unresponsive";
}

std::optional<std::string_view> recovery_dialog(std::string_view outcome) {
    if (outcome == "manual-editor-protected") return texts::kDisplayProtected;
    if (outcome == "manual-unresponsive") return texts::kDisplayNotRestored;
    return std::nullopt;
}

std::string_view recovery_window_kind(std::string_view label) {
    if (label == "main") return "main";
    if (is_message_window_label(label)) return "message";
    return "editor-or-other";
}

void write_recovery_log(const std::filesystem::path& folder, std::string_view label, std::string_view outcome,
                        const contracts::Clock& clock) {
    // Guards the log file, not a member: one writer at a time appends or rotates it.
    static contracts::Mutex log_mutex;
    contracts::MutexLock lock(log_mutex);
    // Read under the lock, so lines are appended in the order in which their times were taken.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    const std::string line =
        std::to_string(seconds) + " " + std::string(recovery_window_kind(label)) + " " + std::string(outcome) + "\n";
    (void)contracts::append_rotated_line(folder, {kRecoveryLogName, kPreviousRecoveryLogName, kRecoveryLogRotation},
                                         line);
}

}  // namespace quillpost::desktop
