/*
 * Lets writers to one directory through one at a time. A process-wide registry hands openers of
 * the same path the same queue, and a writer blocks in it until its ticket's turn comes.
 * Foreground and background tickets wait in separate lines, each in arrival order, with foreground
 * preferred for a bounded run. Leaving the queue frees the turn and wakes the waiters, which then
 * work out for themselves who goes next.
 */
#include "writer_tickets.hpp"

#include <exception>
#include <limits>
#include <map>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

// Holds a queue's lock; a thread that leaves it by an exception marks the queue broken, since its fields may be
// half updated.
struct QUILLPOST_SCOPED_CAPABILITY WriterQueueLock {
    explicit WriterQueueLock(WriterQueue& queue) QUILLPOST_ACQUIRE(queue.mutex_) : queue(queue), lock(queue.mutex_) {}
    // The members are destroyed after the body, so the mutex is still held here; the analysis cannot see that
    // through the member.
    ~WriterQueueLock() QUILLPOST_RELEASE() QUILLPOST_NO_THREAD_SAFETY_ANALYSIS {
        // Compared with the count taken at entry, so a guard created while another exception is
        // already unwinding does not break the queue. Returning an error is not an exception and
        // leaves it usable.
        if (std::uncaught_exceptions() > exceptions) queue.broken_ = true;
    }
    WriterQueue& queue;
    contracts::MutexLock lock;
    int exceptions = std::uncaught_exceptions();
};

namespace {

thread_local std::uint8_t background_flag = 0;

StoreError queue_unavailable() {
    return StoreError::conflict(texts::kWriterQueueUnavailable);
}

}  // namespace

std::uint8_t detail::exchange_background_writes(std::uint8_t value) noexcept {
    return std::exchange(background_flag, value);
}

bool background_writes() noexcept {
    return background_flag == 1;
}

std::size_t WriterQueue::waiting() const {
    contracts::MutexLock lock(mutex_);
    return foreground_.size() + background_.size();
}

std::size_t WriterQueue::waiting_background() const {
    contracts::MutexLock lock(mutex_);
    return background_.size();
}

std::uint8_t WriterQueue::foreground_streak() const {
    contracts::MutexLock lock(mutex_);
    return streak_;
}

bool WriterQueue::busy() const {
    contracts::MutexLock lock(mutex_);
    return busy_;
}

std::expected<void, StoreError> WriterQueue::enter() {
    WriterQueueLock guard(*this);
    if (broken_) return std::unexpected(queue_unavailable());
    // A thread held back here has no ticket yet, so it has no place in the order. The writer whose
    // turn is running has left its line and does not count towards the limit.
    while (foreground_.size() + background_.size() >= kAdmissionLimit) {
        guard.lock.wait(changed_);
        if (broken_) return std::unexpected(queue_unavailable());
    }
    if (next_ticket_ == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(StoreError::conflict(texts::kWriterSequenceExhausted));
    }
    const std::uint64_t ticket = next_ticket_++;
    const bool background = background_writes();
    (background ? background_ : foreground_).push_back(ticket);
    for (;;) {
        std::deque<std::uint64_t>* serve = nullptr;
        // Every waiter computes the same choice under the lock. Were kForegroundRun 2, with a
        // fresh streak and foreground 1, 2, 4 and background 3 all queued, the order would be 1,
        // 2, 3, 4.
        if (!foreground_.empty() && (background_.empty() || streak_ < kForegroundRun)) {
            serve = &foreground_;
        } else if (!background_.empty()) {
            serve = &background_;
        }
        if (!busy_ && serve != nullptr && serve->front() == ticket) break;
        guard.lock.wait(changed_);
        if (broken_) return std::unexpected(queue_unavailable());
    }
    busy_ = true;
    if (background) {
        background_.pop_front();
        streak_ = 0;
    } else {
        foreground_.pop_front();
        // Saturates, because wrapping from 255 to 0 would make a waiting background writer sit
        // through another foreground run.
        if (streak_ < std::numeric_limits<std::uint8_t>::max()) ++streak_;
    }
    return {};
}

void WriterQueue::leave() noexcept {
    {
        contracts::MutexLock lock(mutex_);
        if (broken_) return;
        busy_ = false;
    }
    // Wakes all, since threads waiting for admission and for their turn share this condition, and
    // a single wake could reach one that cannot proceed.
    changed_.notify_all();
}

WriterTicket& WriterTicket::operator=(WriterTicket&& other) noexcept {
    if (this != &other) {
        // The turn already held is given up before the other is taken over; otherwise its queue
        // would stay busy.
        release();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

void WriterTicket::release() noexcept {
    if (queue_) {
        queue_->leave();
        queue_.reset();
    }
}

std::expected<WriterTicket, StoreError> writer_queue_enter(const std::shared_ptr<WriterQueue>& queue) {
    auto entered = queue->enter();
    if (!entered) return std::unexpected(std::move(entered.error()));
    return WriterTicket(queue);
}

namespace {

struct Registry {
    contracts::Mutex mutex;
    bool broken QUILLPOST_GUARDED_BY(mutex) = false;
    // Weak, so a queue lives only as long as its users hold it.
    std::map<std::filesystem::path, std::weak_ptr<WriterQueue>> queues QUILLPOST_GUARDED_BY(mutex);
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::expected<std::shared_ptr<WriterQueue>, StoreError> writer_registry(const std::filesystem::path& canonical_dir) {
    auto& r = registry();
    contracts::MutexLock lock(r.mutex);
    if (r.broken) return std::unexpected(StoreError::conflict(texts::kWriterRegistryUnavailable));
    try {
        std::erase_if(r.queues, [](const auto& entry) { return entry.second.expired(); });
        // The path is compared as given, so two spellings of one directory would get separate
        // queues and no mutual exclusion.
        auto& slot = r.queues[canonical_dir];
        if (auto existing = slot.lock()) return existing;
        auto created = std::make_shared<WriterQueue>();
        slot = created;
        return created;
    } catch (...) {
        r.broken = true;
        return std::unexpected(StoreError::conflict(texts::kWriterRegistryUnavailable));
    }
}

}  // namespace quillpost::store
