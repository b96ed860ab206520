#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connections.hpp"
#include "quillpost/store/texts.hpp"
#include "support.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store {
namespace writer_queue_test {

using namespace std::chrono_literals;

// Callers that enter the queue one by one (each queued before the next starts) and record the order of grants.
class GrantRecorder {
  public:
    explicit GrantRecorder(std::shared_ptr<WriterQueue> queue) : queue_(std::move(queue)) {}
    ~GrantRecorder() {
        for (auto& t : threads_) t.join();
    }

    void arrive(std::string name, bool background) {
        const auto before = queue_->waiting();
        threads_.emplace_back([this, name, background] {
            auto enter = [&] { return writer_queue_enter(queue_); };
            auto ticket = background ? with_background_writes(enter) : enter();
            ASSERT_TRUE(ticket);
            std::lock_guard lock(mutex_);
            order_.push_back(name);
        });
        while (queue_->waiting() == before) std::this_thread::sleep_for(100us);
    }
    void join() {
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

  private:
    std::shared_ptr<WriterQueue> queue_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::vector<std::string> order_;
};

TEST(WriterQueue, FreeSlotIsGrantedAtOnceAndBackgroundResetsTheStreak) {
    auto queue = std::make_shared<WriterQueue>();
    {
        auto ticket = writer_queue_enter(queue);
        ASSERT_TRUE(ticket);
        EXPECT_TRUE(queue->busy());
    }
    EXPECT_FALSE(queue->busy());
    EXPECT_EQ(queue->foreground_streak(), 1);
    {
        auto ticket = with_background_writes([&] { return writer_queue_enter(queue); });
        ASSERT_TRUE(ticket);
    }
    EXPECT_EQ(queue->foreground_streak(), 0);
}

TEST(WriterQueue, BackgroundTicketIsServedAfterEightForegroundGrants) {
    auto queue = std::make_shared<WriterQueue>();
    auto holder = with_background_writes([&] { return writer_queue_enter(queue); });
    ASSERT_TRUE(holder);
    ASSERT_EQ(queue->foreground_streak(), 0);
    GrantRecorder recorder(queue);
    for (int i = 1; i <= 10; ++i) {
        recorder.arrive("F" + std::to_string(i), false);
        if (i == 3) recorder.arrive("B", true);
    }
    holder->release();
    recorder.join();
    EXPECT_EQ(recorder.order(),
              (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "B", "F9", "F10"}));
}

TEST(WriterQueue, StreakSaturatesAndALateBackgroundTicketGoesFirst) {
    auto queue = std::make_shared<WriterQueue>();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(writer_queue_enter(queue));
    EXPECT_EQ(queue->foreground_streak(), 255);
    auto holder = writer_queue_enter(queue);
    ASSERT_TRUE(holder);
    GrantRecorder recorder(queue);
    recorder.arrive("F1", false);
    recorder.arrive("F2", false);
    recorder.arrive("B", true);
    holder->release();
    recorder.join();
    EXPECT_EQ(recorder.order(), (std::vector<std::string>{"B", "F1", "F2"}));
}

TEST(WriterQueue, CallersBeyondTheAdmissionLimitWaitAndAreAllServed) {
    auto queue = std::make_shared<WriterQueue>();
    auto holder = writer_queue_enter(queue);
    ASSERT_TRUE(holder);
    std::atomic<int> granted{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 600; ++i) {
        callers.emplace_back([&] {
            auto ticket = writer_queue_enter(queue);
            if (!ticket) return;
            if (inside.fetch_add(1) != 0) overlap = true;
            inside.fetch_sub(1);
            ++granted;
        });
    }
    while (queue->waiting() < WriterQueue::kAdmissionLimit) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queue->waiting(), WriterQueue::kAdmissionLimit);
    holder->release();
    for (auto& t : callers) t.join();
    EXPECT_EQ(granted.load(), 600);
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(queue->waiting(), 0U);
}

TEST(WriterQueue, ExhaustedSequenceRefusesWithoutQueueing) {
    auto queue = std::make_shared<WriterQueue>(std::numeric_limits<std::uint64_t>::max() - 1);
    ASSERT_TRUE(writer_queue_enter(queue));
    auto refused = writer_queue_enter(queue);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), texts::kWriterSequenceExhausted);
    EXPECT_EQ(queue->waiting(), 0U);
    EXPECT_FALSE(queue->busy());
}

TEST(WriterQueue, RegistrySharesOneQueuePerFolderWhileItIsHeld) {
    testing::TempDir dir;
    auto first = writer_registry(dir.path());
    auto second = writer_registry(dir.path());
    ASSERT_TRUE(first && second);
    auto other = writer_registry(dir.path() / "other");
    ASSERT_TRUE(other);
    EXPECT_NE(first->get(), other->get());
    std::weak_ptr<WriterQueue> old = *first;
    EXPECT_EQ(first->get(), writer_registry(dir.path())->get());
    first->reset();
    second->reset();
    EXPECT_TRUE(old.expired());
    auto fresh = writer_registry(dir.path());
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)->waiting(), 0U);
    EXPECT_EQ((*fresh)->foreground_streak(), 0);
}

TEST(WriterQueue, BackgroundFlagIsRestoredOnEveryWayOut) {
    EXPECT_FALSE(background_writes());
    with_background_writes([] {
        EXPECT_TRUE(background_writes());
        with_background_writes([] { EXPECT_TRUE(background_writes()); });
        EXPECT_TRUE(background_writes());
    });
    EXPECT_FALSE(background_writes());
    EXPECT_THROW(with_background_writes([]() -> int { throw std::runtime_error("step failed"); }), std::runtime_error);
    EXPECT_FALSE(background_writes());
}

}  // namespace writer_queue_test
}  // namespace quillpost::store
