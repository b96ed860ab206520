#pragma once
// The set-up attempts of this process run: the page names each account set-up, may cancel it at any moment, and
// a set-up that has begun saving can no longer be cancelled. One registry per Core, never written to disk; an
// identifier serves one set-up until its finished entry has been purged, 300 seconds after it ended or was
// cancelled. Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/watch.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMaxSetupAttempts = 256;
inline constexpr std::chrono::seconds kSetupAttemptPurgeAge{300};

enum class SetupAttemptState : std::uint8_t { Running = 0, Cancelled = 1, Committing = 2, Ended = 3 };

// "Cancelled" "Account setup cancelled. No account was saved."
[[nodiscard]] contracts::CoreError setup_cancelled_error();

class SetupAttemptRegistry;

// Held by one set-up for its whole run; dropping it releases the attempt. Move-only.
class SetupAttemptGuard {
  public:
    SetupAttemptGuard(SetupAttemptGuard&& other) noexcept;
    SetupAttemptGuard& operator=(SetupAttemptGuard&&) = delete;
    SetupAttemptGuard(const SetupAttemptGuard&) = delete;
    ~SetupAttemptGuard();

    [[nodiscard]] const std::string& id() const noexcept { return id_; }
    // Completes once a cancel was sent after the guard was made, or the registry let the entry go.
    [[nodiscard]] contracts::runtime::Awaitable<void> cancelled();

  private:
    friend class SetupAttemptRegistry;
    SetupAttemptGuard(std::string id, std::shared_ptr<SetupAttemptRegistry> registry,
                      contracts::runtime::WatchReceiver<bool> signal);

    std::string id_;
    std::shared_ptr<SetupAttemptRegistry> registry_;
    contracts::runtime::WatchReceiver<bool> signal_;
};

// Thread-safe; the lock is held for a few map operations only, never across a wait.
class SetupAttemptRegistry : public std::enable_shared_from_this<SetupAttemptRegistry> {
  public:
    // `clock` supplies the monotonic time stamps and must outlive the registry; the system clock when null.
    explicit SetupAttemptRegistry(const contracts::Clock* clock = nullptr);

    [[nodiscard]] std::expected<SetupAttemptGuard, contracts::CoreError> register_setup_attempt(std::string_view id);
    // True: the attempt is or will be cancelled; false: too late, it is saving or has finished.
    [[nodiscard]] std::expected<bool, contracts::CoreError> cancel_setup_attempt(std::string_view id);
    // The last step before anything is stored; the cancelled error when a cancel came first.
    [[nodiscard]] std::expected<void, contracts::CoreError> claim_setup_attempt(const SetupAttemptGuard& guard);

    // For tests and diagnostics: the entry's state, none when absent.
    [[nodiscard]] std::optional<SetupAttemptState> state_of(std::string_view id) const;

  private:
    friend class SetupAttemptGuard;
    struct Entry {
        std::chrono::steady_clock::time_point stamped;
        std::unique_ptr<contracts::runtime::WatchSender<bool>> sender;
        SetupAttemptState state = SetupAttemptState::Running;
    };
    void release_setup_attempt(const std::string& id);
    void purge() QUILLPOST_REQUIRES(mutex_);
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;

    const contracts::Clock* clock_;
    mutable contracts::Mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_ QUILLPOST_GUARDED_BY(mutex_);
};

// An attempt identifier: 8 to 80 ASCII letters, digits, "-" and "_".
[[nodiscard]] bool is_setup_attempt_id(std::string_view id);

}  // namespace quillpost::core
