/*
 * Passes change records from one publisher to many receivers through a ring of fixed size. Records
 * carry rising sequence numbers, and number n lives in slot n % kCapacity, so publishing does not
 * wait for slow receivers but overwrites what they have not read. Each receiver keeps its own
 * position and learns from it how many records it missed. One mutex guards the ring, and callbacks
 * run after it is released.
 */
#include "quillpost/store/change_broadcast.hpp"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::store {

using contracts::LocalId;

namespace detail {

// Shared by the broadcaster and its receivers through shared_ptr, so a receiver can still read
// what is left after the broadcaster is gone.
struct BroadcastRing {
    struct Slot {
        StoreChange record;
        std::size_t unread = 0;  // receivers that still have to read it; released early at 0
    };

    contracts::Mutex mutex;
    std::condition_variable published;
    std::array<std::optional<Slot>, ChangeBroadcaster::kCapacity> slots QUILLPOST_GUARDED_BY(mutex);
    std::uint64_t tail QUILLPOST_GUARDED_BY(mutex) = 0;  // the sequence number of the next record
    std::size_t receivers QUILLPOST_GUARDED_BY(mutex) = 0;
    std::uint64_t next_receiver_id QUILLPOST_GUARDED_BY(mutex) = 0;
    std::map<std::uint64_t, std::function<void()>> wakers QUILLPOST_GUARDED_BY(mutex);
};

}  // namespace detail

StoreChange settings_change(ChangeAction action) {
    return StoreChange{std::nullopt, {}, LocalId(1), action, ChangeKind::Settings};
}

ChangeBroadcaster::ChangeBroadcaster() : ring_(std::make_shared<detail::BroadcastRing>()) {}
ChangeBroadcaster::~ChangeBroadcaster() = default;

void ChangeBroadcaster::publish(StoreChange change) {
    std::map<std::uint64_t, std::function<void()>> wake;
    {
        contracts::MutexLock lock(ring_->mutex);
        // With no receiver the record is dropped and tail stays, so no slot is filled that nobody
        // would empty.
        if (ring_->receivers == 0) return;
        auto& slot = ring_->slots[ring_->tail % kCapacity];
        slot.emplace(detail::BroadcastRing::Slot{std::move(change), ring_->receivers});
        ++ring_->tail;
        // Taking the whole map makes each callback fire once. They are called below without the
        // lock, since a callback that calls try_next or notify_once would lock the same mutex
        // again.
        wake.swap(ring_->wakers);
    }
    ring_->published.notify_all();
    for (auto& [id, callback] : wake) callback();
}

ChangeReceiver ChangeBroadcaster::subscribe() {
    contracts::MutexLock lock(ring_->mutex);
    ++ring_->receivers;
    // Starts at tail, so the receiver sees only records published from now on.
    ChangeReceiver receiver(ring_, ring_->tail);
    receiver.id_ = ring_->next_receiver_id++;
    return receiver;
}

std::size_t ChangeBroadcaster::receiver_count() const {
    contracts::MutexLock lock(ring_->mutex);
    return ring_->receivers;
}

ChangeReceiver::ChangeReceiver(std::shared_ptr<detail::BroadcastRing> ring, std::uint64_t next) noexcept
    : ring_(std::move(ring)), next_(next) {}

// Leaves `other` without a ring, so its destructor does not lower the receiver count; the
// subscription and its id move here.
ChangeReceiver::ChangeReceiver(ChangeReceiver&& other) noexcept
    : ring_(std::move(other.ring_)), next_(other.next_), id_(other.id_) {}

ChangeReceiver& ChangeReceiver::operator=(ChangeReceiver&& other) noexcept {
    if (this != &other) {
        unsubscribe();
        ring_ = std::move(other.ring_);
        next_ = other.next_;
        id_ = other.id_;
    }
    return *this;
}

ChangeReceiver::~ChangeReceiver() {
    unsubscribe();
}

void ChangeReceiver::unsubscribe() noexcept {
    if (!ring_) return;
    {
        contracts::MutexLock lock(ring_->mutex);
        --ring_->receivers;
        ring_->wakers.erase(id_);
    }
    ring_.reset();
}

std::optional<ChangeEvent> ChangeReceiver::try_next() {
    contracts::MutexLock lock(ring_->mutex);
    if (next_ == ring_->tail) return std::nullopt;
    // Sequence number of the oldest record the ring can still hold. If kCapacity were 4, with tail
    // 10 and next_ 3, held_from is 6: the receiver is told it missed 3 and goes on at 6.
    const std::uint64_t held_from =
        ring_->tail > ChangeBroadcaster::kCapacity ? ring_->tail - ChangeBroadcaster::kCapacity : 0;
    if (next_ < held_from) {
        const std::uint64_t missed = held_from - next_;
        next_ = held_from;
        return ChangesMissed{missed};
    }
    auto& slot = ring_->slots[next_ % ChangeBroadcaster::kCapacity];
    ++next_;
    StoreChange copy = slot->record;
    if (--slot->unread == 0) slot.reset();
    return copy;
}

ChangeEvent ChangeReceiver::next() {
    for (;;) {
        if (auto event = try_next()) return std::move(*event);
        // The lock was free since try_next looked, so the position is compared again before
        // waiting; a record published in between would otherwise go unnoticed until the next one.
        contracts::MutexLock lock(ring_->mutex);
        while (next_ == ring_->tail) lock.wait(ring_->published);
    }
}

void ChangeReceiver::notify_once(std::function<void()> wake) {
    {
        contracts::MutexLock lock(ring_->mutex);
        // Checked under the lock that publish takes, so no record can slip in between the check
        // and the registration. If one is already there, wake runs at once on the calling thread,
        // after the lock is released.
        if (next_ == ring_->tail) {
            ring_->wakers[id_] = std::move(wake);
            return;
        }
    }
    wake();
}

}  // namespace quillpost::store
