#pragma once
// The process-wide writer queue of one data folder: numbered tickets, two classes (foreground and background),
// first come first served within each class, and one writer slot granted to one ticket at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/writer_queue.hpp"

namespace quillpost::store {

class WriterTicket;

class WriterQueue {
  public:
    // The most tickets that may wait in both queues together; a further caller waits for admission.
    static constexpr std::size_t kAdmissionLimit = 512;
    // While foreground callers keep arriving, a waiting background ticket is served after this many foreground
    // grants in a row.
    static constexpr std::uint8_t kForegroundRun = 8;

    // `first_ticket` is the number the first caller draws (0 for every real queue).
    explicit WriterQueue(std::uint64_t first_ticket = 0) noexcept : next_ticket_(first_ticket) {}

    // A change of the user's (a flag set on a selection) that is waiting for the writer: a long write of the sync
    // engine's that can end early without harm (a round's last write, which the next round makes again) looks at
    // this between its rows and gives way, so that the user's change does not wait for it to end.
    class UserChangeWaiting {
      public:
        explicit UserChangeWaiting(WriterQueue& queue) noexcept : queue_(&queue) { queue_->user_changes_.fetch_add(1); }
        UserChangeWaiting(const UserChangeWaiting&) = delete;
        UserChangeWaiting& operator=(const UserChangeWaiting&) = delete;
        ~UserChangeWaiting() { end(); }
        // The change holds the writer now (or gave up): no write need give way to it any more.
        void end() noexcept {
            if (queue_ != nullptr) queue_->user_changes_.fetch_sub(1);
            queue_ = nullptr;
        }

      private:
        WriterQueue* queue_;
    };
    bool user_change_waiting() const noexcept { return user_changes_.load(std::memory_order_relaxed) != 0; }

    // Observers, for diagnostics and tests.
    std::size_t waiting() const;
    std::size_t waiting_background() const;
    std::uint8_t foreground_streak() const;
    bool busy() const;

  private:
    friend class WriterTicket;
    friend std::expected<WriterTicket, StoreError> writer_queue_enter(const std::shared_ptr<WriterQueue>&);
    friend struct WriterQueueLock;

    [[nodiscard]] std::expected<void, StoreError> enter();
    void leave() noexcept;

    mutable contracts::Mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> foreground_ QUILLPOST_GUARDED_BY(mutex_);
    std::deque<std::uint64_t> background_ QUILLPOST_GUARDED_BY(mutex_);
    std::uint64_t next_ticket_ QUILLPOST_GUARDED_BY(mutex_);
    bool busy_ QUILLPOST_GUARDED_BY(mutex_) = false;
    std::uint8_t streak_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    std::atomic<std::uint32_t> user_changes_{0};
    // Set when a thread left the lock by an exception in the middle of an update: no further ticket is granted.
    bool broken_ QUILLPOST_GUARDED_BY(mutex_) = false;
};

// Proof of holding a queue's writer slot. Dropping it frees the slot.
class WriterTicket {
  public:
    WriterTicket(WriterTicket&& other) noexcept : queue_(std::move(other.queue_)) {}
    WriterTicket& operator=(WriterTicket&& other) noexcept;
    ~WriterTicket() { release(); }

    // Frees the slot and wakes every waiter; a second call does nothing.
    void release() noexcept;
    bool holds_slot() const noexcept { return queue_ != nullptr; }

  private:
    friend std::expected<WriterTicket, StoreError> writer_queue_enter(const std::shared_ptr<WriterQueue>&);
    explicit WriterTicket(std::shared_ptr<WriterQueue> queue) noexcept : queue_(std::move(queue)) {}
    std::shared_ptr<WriterQueue> queue_;
};

// The queue of a canonical data folder, shared by every Store of that folder in this process. A folder whose
// queue nobody holds any more gets a new one, starting again at ticket 0.
[[nodiscard]] std::expected<std::shared_ptr<WriterQueue>, StoreError> writer_registry(
    const std::filesystem::path& canonical_dir);

// Blocks, without time limit, until the caller's ticket holds the slot. A thread that holds a ticket must not
// enter the same queue again: it would wait for itself.
[[nodiscard]] std::expected<WriterTicket, StoreError> writer_queue_enter(const std::shared_ptr<WriterQueue>& queue);

inline void writer_queue_leave(WriterTicket& ticket) noexcept {
    ticket.release();
}

}  // namespace quillpost::store
