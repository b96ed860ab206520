/*
 * Tracks connections in one mutex-guarded map ordered by id: admit() adds an entry and drops the
 * lowest ids while the map is full, and a Place removes its own entry when it leaves. Whichever
 * erases the entry first decides the outcome, so leave() learns from a missing entry that the
 * connection was ended. The map and the Place share the signal, so it outlives the erased entry.
 */
#include "transport/unproven_connections.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "quillpost/contracts/runtime/select.hpp"

namespace quillpost::agents::transport {

std::size_t unproven_connection_cap(std::uint64_t descriptors) noexcept {
    constexpr std::uint64_t kFewest = 64;
    constexpr std::uint64_t kMost = 1024;
    // 1024 descriptors give 256, 100 give 64 instead of 25, and 8192 give 1024 instead of 2048.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(descriptors / 4, kFewest, kMost));
}

std::size_t unproven_connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        // An unlimited or unreadable limit counts as 1048576 descriptors, which ends at the upper
        // bound.
        return unproven_connection_cap(std::uint64_t{1} << 20);
    }
    return unproven_connection_cap(static_cast<std::uint64_t>(limit.rlim_cur));
}

UnprovenConnections::Place& UnprovenConnections::Place::operator=(Place&& other) noexcept {
    if (this != &other) {
        (void)leave();
        owner_ = std::move(other.owner_);
        id_ = other.id_;
        end_ = std::move(other.end_);
    }
    return *this;
}

namespace {

contracts::runtime::Awaitable<void> notified(std::shared_ptr<contracts::runtime::Notify> end) {
    co_await end->notified();
}

}  // namespace

// Not a coroutine itself: the signal is taken now, while the place holds it, not when the wait first runs.
contracts::runtime::Awaitable<void> UnprovenConnections::Place::ended() const {
    if (!end_ || !owner_) return contracts::runtime::never();
    return notified(end_);
}

bool UnprovenConnections::Place::leave() noexcept {
    // Taking the owner out makes a second leave(), such as the destructor's, return true without
    // touching the map.
    auto owner = std::move(owner_);
    if (!owner) return true;
    return owner->release(id_);
}

UnprovenConnections::Place UnprovenConnections::admit() {
    auto end = std::make_shared<contracts::runtime::Notify>();
    contracts::MutexLock lock(mutex_);
    // With a cap of 0 the loop stops at an empty map, and the newcomer is still admitted.
    while (open_.size() >= cap_ && end_oldest_locked()) {
    }
    const std::uint64_t id = next_id_++;
    open_.emplace(id, end);
    return Place(shared_from_this(), id, std::move(end));
}

bool UnprovenConnections::end_oldest() {
    contracts::MutexLock lock(mutex_);
    return end_oldest_locked();
}

bool UnprovenConnections::end_oldest_locked() {
    if (open_.empty()) return false;
    const auto oldest = open_.begin();
    oldest->second->notify_one();
    open_.erase(oldest);
    return true;
}

std::size_t UnprovenConnections::size() const {
    contracts::MutexLock lock(mutex_);
    return open_.size();
}

bool UnprovenConnections::release(std::uint64_t id) {
    contracts::MutexLock lock(mutex_);
    return open_.erase(id) != 0;
}

}  // namespace quillpost::agents::transport
