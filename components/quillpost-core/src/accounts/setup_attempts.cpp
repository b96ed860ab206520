/*
 * Tracks each account set-up from registration to its end and decides races between saving and
 * cancelling. register_setup_attempt adds a Running entry and hands out a guard,
 * claim_setup_attempt moves it to Committing just before saving, and the guard's destructor
 * releases it. A cancel is honoured until the claim; both change the state under one mutex, so one
 * of them wins. Expired entries are purged in the course of registering, cancelling and claiming,
 * not by a timer.
 */
#include "accounts/setup_attempts.hpp"

#include <utility>

#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;

namespace {

CoreError attempt_error(contracts::Text message) {
    return contracts::protocol_core_error(message);
}

}  // namespace

CoreError setup_cancelled_error() {
    return CoreError{"Cancelled", texts::kSetupCancelled, false};
}

bool is_setup_attempt_id(std::string_view id) {
    if (id.size() < 8 || id.size() > 80) return false;
    for (char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

SetupAttemptGuard::SetupAttemptGuard(std::string id, std::shared_ptr<SetupAttemptRegistry> registry,
                                     rt::WatchReceiver<bool> signal)
    : id_(std::move(id)), registry_(std::move(registry)), signal_(std::move(signal)) {}

// Moving registry_ leaves the source null, so its destructor releases nothing.
// register_setup_attempt relies on this: the temporary guard in its return statement dies while
// the mutex is still held, and a release there would lock it again.
SetupAttemptGuard::SetupAttemptGuard(SetupAttemptGuard&& other) noexcept
    : id_(std::move(other.id_)), registry_(std::move(other.registry_)), signal_(other.signal_) {}

SetupAttemptGuard::~SetupAttemptGuard() {
    if (registry_) registry_->release_setup_attempt(id_);
}

rt::Awaitable<void> SetupAttemptGuard::cancelled() {
    // Both a cancel and a vanished sender end the wait.
    (void)co_await signal_.changed();
}

SetupAttemptRegistry::SetupAttemptRegistry(const contracts::Clock* clock)
    : clock_(clock != nullptr ? clock : &contracts::system_clock()) {}

std::chrono::steady_clock::time_point SetupAttemptRegistry::now() const {
    return clock_->steady_now();
}

void SetupAttemptRegistry::purge() {
    const auto current = now();
    std::erase_if(entries_, [&](const auto& item) {
        const auto& entry = item.second;
        // Running and Committing entries stay however old they are, since their set-up has not
        // released them. An entry that ended at 100 s goes at the first purge from 400 s on.
        const bool finished = entry.state == SetupAttemptState::Cancelled || entry.state == SetupAttemptState::Ended;
        // A stamp in the future (a clock that stepped back) keeps the entry.
        return finished && entry.stamped <= current && current - entry.stamped >= kSetupAttemptPurgeAge;
    });
}

std::expected<SetupAttemptGuard, CoreError> SetupAttemptRegistry::register_setup_attempt(std::string_view id) {
    if (!is_setup_attempt_id(id)) return std::unexpected(attempt_error(texts::kInvalidSetupAttempt));
    contracts::MutexLock lock(mutex_);
    purge();
    if (auto found = entries_.find(id); found != entries_.end()) {
        if (found->second.state == SetupAttemptState::Cancelled) return std::unexpected(setup_cancelled_error());
        return std::unexpected(attempt_error(texts::kSetupAttemptUsed));
    }
    if (entries_.size() >= kMaxSetupAttempts) return std::unexpected(attempt_error(texts::kTooManySetupAttempts));
    auto sender = std::make_unique<rt::WatchSender<bool>>(false);
    // Subscribed while the lock is held, so a cancel sent as soon as the lock is free reaches this
    // guard.
    auto receiver = sender->subscribe();
    entries_.emplace(std::string(id), Entry{now(), std::move(sender), SetupAttemptState::Running});
    // shared_from_this needs a registry owned by a shared_ptr; the guard then keeps the registry
    // alive.
    return SetupAttemptGuard(std::string(id), shared_from_this(), std::move(receiver));
}

std::expected<bool, CoreError> SetupAttemptRegistry::cancel_setup_attempt(std::string_view id) {
    if (!is_setup_attempt_id(id)) return std::unexpected(attempt_error(texts::kInvalidSetupAttempt));
    contracts::MutexLock lock(mutex_);
    purge();
    if (auto found = entries_.find(id); found != entries_.end()) {
        auto& entry = found->second;
        if (entry.state == SetupAttemptState::Committing || entry.state == SetupAttemptState::Ended) return false;
        // A second cancel passes here too: it answers true again and restarts the purge age.
        entry.state = SetupAttemptState::Cancelled;
        entry.stamped = now();
        entry.sender->send(true);
        return true;
    }
    // The cancel overtook its set-up: the set-up that follows is refused until the entry is purged.
    if (entries_.size() >= kMaxSetupAttempts) return std::unexpected(attempt_error(texts::kTooManySetupAttempts));
    entries_.emplace(std::string(id),
                     Entry{now(), std::make_unique<rt::WatchSender<bool>>(false), SetupAttemptState::Cancelled});
    return true;
}

std::expected<void, CoreError> SetupAttemptRegistry::claim_setup_attempt(const SetupAttemptGuard& guard) {
    contracts::MutexLock lock(mutex_);
    purge();
    auto found = entries_.find(guard.id());
    // An absent entry is treated like a cancelled one, so a claim succeeds from Running alone. A
    // second claim fails too, as the state is then Committing.
    if (found == entries_.end() || found->second.state != SetupAttemptState::Running)
        return std::unexpected(setup_cancelled_error());
    found->second.state = SetupAttemptState::Committing;
    found->second.stamped = now();
    return {};
}

void SetupAttemptRegistry::release_setup_attempt(const std::string& id) {
    contracts::MutexLock lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    // Cancelled is kept, so registering the identifier again still answers with the cancelled
    // error and not with the one for a used identifier. The new stamp starts the 300 seconds at
    // the end of the run.
    if (found->second.state != SetupAttemptState::Cancelled) found->second.state = SetupAttemptState::Ended;
    found->second.stamped = now();
}

std::optional<SetupAttemptState> SetupAttemptRegistry::state_of(std::string_view id) const {
    contracts::MutexLock lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    return found->second.state;
}

}  // namespace quillpost::core
