#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "../fakes/test_runtime.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/broadcast.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/contracts/runtime/watch.hpp"

namespace rt = quillpost::contracts::runtime;
using namespace std::chrono_literals;

namespace runtime_test {

using Runtime = quillpost::contracts::fakes::Runtime;

TEST(RuntimeNotify, StoresOnePermitForManyNotificationsAndWakesAWaiter) {
    rt::Notify notify;
    notify.notify_one();
    notify.notify_one();
    int woken = 0;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> {
        co_await notify.notified();  // the stored permit
        ++woken;
        co_await notify.notified();  // waits: the two notifications counted as one
        ++woken;
    });
    r.settle();
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(notify.has_permit());
    notify.notify_one();
    ASSERT_TRUE(r.run_until([&] { return woken == 2; }));
}

TEST(RuntimeNotify, ANotificationForAnAbortedWaiterIsKept) {
    rt::Notify notify;
    bool woke = false;
    Runtime r;
    auto& task = r.spawn([&]() -> rt::Awaitable<void> {
        co_await notify.notified();
        woke = true;
    });
    r.settle();
    task.abort();
    ASSERT_TRUE(r.run_until([&] { return task.finished(); }));
    EXPECT_FALSE(woke);
    notify.notify_one();
    EXPECT_TRUE(notify.has_permit());
}

TEST(RuntimeWatch, ReceiversSeeTheNewestValueAndClose) {
    rt::WatchSender<int> sender(1);
    auto receiver = sender.subscribe();
    std::vector<int> seen;
    bool closed = false;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> {
        while (co_await receiver.changed()) seen.push_back(receiver.borrow_and_update());
        closed = true;
    });
    r.settle();
    EXPECT_TRUE(seen.empty());
    sender.send(2);
    sender.send(3);  // two changes before the reader runs are one change
    ASSERT_TRUE(r.run_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<int>{3});
    sender.modify([](int& v) { v += 10; });
    ASSERT_TRUE(r.run_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), 13);
    { auto gone = std::move(sender); }
    ASSERT_TRUE(r.run_until([&] { return closed; }));
    EXPECT_TRUE(receiver.closed());
}

TEST(RuntimeBroadcast, ALaggingReceiverIsToldHowManyItLost) {
    rt::BroadcastSender<int> sender(3);
    EXPECT_EQ(sender.send(0), 0u);  // nobody listens: dropped
    auto receiver = sender.subscribe();
    for (int i = 1; i <= 5; ++i) sender.send(i);
    auto first = receiver.try_recv();
    ASSERT_FALSE(first);
    ASSERT_TRUE(first.error().lagged);
    EXPECT_EQ(first.error().lagged->missed, 2u);
    EXPECT_EQ(receiver.try_recv(), 3);
    EXPECT_EQ(receiver.try_recv(), 4);
    EXPECT_EQ(receiver.try_recv(), 5);
    auto empty = receiver.try_recv();
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().lagged);
    EXPECT_FALSE(empty.error().closed);
}

TEST(RuntimeBroadcast, AWaitingReceiverGetsTheNextValueThenTheClose) {
    std::optional<rt::BroadcastSender<std::string>> sender(std::in_place, 128);
    auto receiver = sender->subscribe();
    std::vector<std::string> got;
    bool closed = false;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> {
        for (;;) {
            auto next = co_await receiver.recv();
            if (!next) {
                closed = next.error().closed;
                co_return;
            }
            got.push_back(*next);
        }
    });
    r.settle();
    sender->send("a");
    ASSERT_TRUE(r.run_until([&] { return got.size() == 1; }));
    sender.reset();
    ASSERT_TRUE(r.run_until([&] { return closed; }));
    EXPECT_EQ(got, std::vector<std::string>{"a"});
}

TEST(RuntimeSemaphore, PermitsGoToWaitersInArrivalOrder) {
    auto semaphore = rt::FairSemaphore::create(2);
    std::vector<int> order;
    std::vector<std::optional<rt::SemaphorePermit>> held(5);
    std::vector<rt::TaskHandle*> tasks;
    Runtime r;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(&r.spawn([&, i]() -> rt::Awaitable<void> {
            auto permit = co_await semaphore->acquire();
            held[i].emplace(std::move(permit));
            order.push_back(i);
        }));
        r.settle();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(semaphore->waiting(), 3u);
    tasks[3]->abort();  // a waiter that stops waiting leaves the queue without a permit
    ASSERT_TRUE(r.run_until([&] { return semaphore->waiting() == 2; }));
    held[1].reset();
    ASSERT_TRUE(r.run_until([&] { return order.size() == 3; }));
    held[0].reset();
    ASSERT_TRUE(r.run_until([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4}));
    held[2].reset();
    held[4].reset();
    EXPECT_EQ(semaphore->available(), 2u);
}

// A wait for a free permit takes none: it ends at once on a free semaphore, and otherwise once a permit comes back
// that no queued request takes; a watcher that stops waiting leaves no trace.
TEST(RuntimeSemaphore, AWaitForAFreePermitTakesNone) {
    auto semaphore = rt::FairSemaphore::create(1);
    Runtime r;
    int freed = 0;
    const auto watch = [&]() -> rt::Awaitable<void> {
        co_await semaphore->until_free();
        ++freed;
    };
    r.spawn(watch);
    ASSERT_TRUE(r.run_until([&] { return freed == 1; }));
    EXPECT_EQ(semaphore->available(), 1u);

    auto held = semaphore->try_acquire();
    ASSERT_TRUE(held);
    std::optional<rt::SemaphorePermit> queued;
    r.spawn([&]() -> rt::Awaitable<void> { queued.emplace(co_await semaphore->acquire()); });
    r.spawn(watch);
    auto& gone = r.spawn(watch);
    r.settle();
    gone.abort();
    r.settle();
    held.reset();  // handed to the queued request: nothing is free
    ASSERT_TRUE(r.run_until([&] { return queued.has_value(); }));
    r.settle();
    EXPECT_EQ(freed, 1);
    queued.reset();  // now free, and the watcher left waiting sees it
    ASSERT_TRUE(r.run_until([&] { return freed == 2; }));
    r.settle();
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(semaphore->available(), 1u);
    EXPECT_EQ(semaphore->waiting(), 0u);
}

TEST(RuntimeSemaphore, AnAbortedHolderGivesItsPermitBack) {
    auto semaphore = rt::FairSemaphore::create(1);
    rt::Notify never_fires;
    Runtime r;
    auto& holder = r.spawn([&]() -> rt::Awaitable<void> {
        auto permit = co_await semaphore->acquire();
        co_await never_fires.notified();
    });
    r.settle();
    EXPECT_EQ(semaphore->available(), 0u);
    holder.abort();
    ASSERT_TRUE(r.run_until([&] { return semaphore->available() == 1; }));
}

// A loop that goes while tasks wait for a semaphore (a program quitting with work queued behind a running job). Its
// shutdown first ends every pending wait and only then destroys the tasks' frames, each through its strand, so a
// permit given back by a frame that goes reaches waiters whose wait is already over: it passes on down the queue,
// never touching a wait that is gone, and is free again once every frame has gone. Each case holds the permit in
// another way when the loop goes:
//   a task holding it waits for something else, and goes first (the newest task);
//   it was handed to the oldest waiter, which the loop had not yet resumed; the loop's first wait was on the bare
//   loop rather than a task's strand, as the program's start-up is, so the strands end before the waits do.
TEST(RuntimeSemaphore, ALoopThatGoesWithTasksWaitingLeavesThePermitFree) {
    for (const bool handed_over : {false, true}) {
        SCOPED_TRACE(handed_over ? "handed over" : "held by a waiting task");
        auto semaphore = rt::FairSemaphore::create(1);
        rt::Notify never_fires;
        std::vector<rt::TaskHandle> tasks;
        {
            boost::asio::io_context io;
            if (handed_over) {
                boost::asio::co_spawn(io, never_fires.notified(), boost::asio::detached);
                io.poll();
            }
            auto permit = semaphore->try_acquire();
            ASSERT_TRUE(permit);
            for (int i = 0; i < 3; ++i) {
                tasks.push_back(rt::spawn_task(io.get_executor(), [semaphore]() -> rt::Awaitable<void> {
                    auto waited = co_await semaphore->acquire();
                }));
            }
            io.restart();
            io.poll();
            EXPECT_EQ(semaphore->waiting(), 3u);
            if (handed_over) {
                permit.reset();
                EXPECT_EQ(semaphore->waiting(), 2u);
            } else {
                tasks.push_back(rt::spawn_task(
                    io.get_executor(), [held = std::move(permit), &never_fires]() mutable -> rt::Awaitable<void> {
                        auto keep = std::move(held);
                        co_await never_fires.notified();
                    }));
                io.restart();
                io.poll();
            }
            for (auto& task : tasks) task.detach();
        }
        EXPECT_EQ(semaphore->waiting(), 0u);
        EXPECT_EQ(semaphore->available(), 1u);
    }
}

TEST(RuntimeBlocking, ResultsThrowsAndAbandonedWork) {
    std::optional<std::expected<int, rt::BlockingStopped>> value;
    std::optional<std::expected<int, rt::BlockingStopped>> thrown;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> {
        value = co_await rt::run_blocking(r.pool.get_executor(), [] { return 42; });
        thrown = co_await rt::run_blocking(r.pool.get_executor(), []() -> int { throw std::runtime_error("x"); });
    });
    ASSERT_TRUE(r.run_until([&] { return thrown.has_value(); }));
    EXPECT_EQ(*value, 42);
    EXPECT_EQ(*thrown, std::unexpected(rt::BlockingStopped{}));
}

TEST(RuntimeBlocking, LosingASelectStopsTheWorkThroughItsToken) {
    quillpost::contracts::ManualClock clock;
    rt::ManualTimers timers(clock);
    std::atomic<bool> saw_stop{false};
    std::optional<std::size_t> winner;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> {
        auto work = [&](std::stop_token token) {
            while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
            saw_stop = true;
            return 0;
        };
        auto blocking = [&]() -> rt::Awaitable<void> {
            (void)co_await rt::run_blocking(r.pool.get_executor(), work);
        };
        winner = co_await rt::first_of(blocking(), timers.sleep_for(60s));
    });
    ASSERT_TRUE(r.run_until([&] { return timers.sleeping() == 1; }));
    timers.advance(60s);
    ASSERT_TRUE(r.run_until([&] { return winner.has_value() && saw_stop.load(); }));
    EXPECT_EQ(*winner, 1u);
}

// Every pool thread held by a call whose server holds its answer, more calls waiting behind them as in a pacing
// queue, then the program's end: 0 when each call ends within moments without a result (none is read as the
// server's answer), a store step without a token still runs and keeps its result, and a call started afterwards
// ends without one too.
int held_calls_at_program_end() {
    constexpr int kCalls = 10;
    std::atomic<int> holding{0};
    std::vector<std::optional<std::expected<int, rt::BlockingStopped>>> calls(kCalls);
    std::optional<std::expected<int, rt::BlockingStopped>> step;
    std::optional<std::expected<bool, rt::BlockingStopped>> later;
    bool failed = false;
    {
        Runtime r(4);
        for (int i = 0; i < kCalls; ++i) {
            r.spawn([&, i]() -> rt::Awaitable<void> {
                auto held = [&holding](std::stop_token token) {
                    ++holding;
                    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
                    return 1;
                };
                calls[static_cast<std::size_t>(i)] = co_await rt::run_blocking(r.pool.get_executor(), held);
            });
        }
        failed |= !r.run_until([&] { return holding.load() == 4; });
        r.spawn([&]() -> rt::Awaitable<void> {
            step = co_await rt::run_blocking(r.pool.get_executor(), [] { return 7; });
            later = co_await rt::run_blocking(r.pool.get_executor(),
                                              [](std::stop_token token) { return token.stop_requested(); });
        });
        const auto stopped_at = std::chrono::steady_clock::now();
        failed |= rt::blocking_work_stopped();
        rt::stop_blocking_work();
        failed |= !rt::blocking_work_stopped();
        failed |= !r.run_until([&] {
            return later.has_value() && std::ranges::all_of(calls, [](const auto& call) { return call.has_value(); });
        });
        failed |= std::chrono::steady_clock::now() - stopped_at > 2s;
    }
    for (const auto& call : calls) failed |= !call || *call != std::unexpected(rt::BlockingStopped{});
    failed |= !step || *step != 7;
    failed |= !later || *later != std::unexpected(rt::BlockingStopped{});
    return failed ? 1 : 0;
}

// The program's end is never taken back, so it runs in a process of its own.
TEST(RuntimeBlockingDeathTest, TheProgramsEndStopsEveryHeldCallAndKeepsTheStoreSteps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(held_calls_at_program_end()), ::testing::ExitedWithCode(0), "");
}

TEST(RuntimeTimers, ManualSleepsEndOnlyWhenTheClockPassesThem) {
    quillpost::contracts::ManualClock clock;
    rt::ManualTimers timers(clock);
    std::vector<int> woke;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> {
        co_await timers.sleep_for(5s);
        woke.push_back(5);
    });
    r.spawn([&]() -> rt::Awaitable<void> {
        co_await timers.sleep_for(300s);
        woke.push_back(300);
    });
    ASSERT_TRUE(r.run_until([&] { return timers.sleeping() == 2; }));
    timers.advance(4999ms);
    r.settle();
    EXPECT_TRUE(woke.empty());
    timers.advance(1ms);
    ASSERT_TRUE(r.run_until([&] { return woke.size() == 1; }));
    EXPECT_EQ(timers.advance_to_next(), std::chrono::nanoseconds(295s));
    ASSERT_TRUE(r.run_until([&] { return woke.size() == 2; }));
    EXPECT_EQ(woke, (std::vector<int>{5, 300}));
}

TEST(RuntimeTask, AbortStopsAtTheNextSuspensionAndJoinSeesTheEnd) {
    rt::Notify gate;
    int steps = 0;
    Runtime r;
    auto& task = r.spawn([&]() -> rt::Awaitable<void> {
        ++steps;
        co_await gate.notified();
        ++steps;
    });
    bool joined = false;
    r.spawn([&]() -> rt::Awaitable<void> {
        co_await task.join();
        joined = true;
    });
    r.settle();
    task.abort();
    ASSERT_TRUE(r.run_until([&] { return joined; }));
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(task.finished());
}

TEST(RuntimeSelect, TheFirstReadySourceWins) {
    rt::Notify wake;
    std::optional<std::size_t> winner;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> {
        winner = co_await rt::first_of(rt::never(), wake.notified(), rt::never());
    });
    r.settle();
    EXPECT_FALSE(winner);
    wake.notify_one();
    ASSERT_TRUE(r.run_until([&] { return winner.has_value(); }));
    EXPECT_EQ(*winner, 1u);
    EXPECT_FALSE(wake.has_permit());
}

// A select's limit that loses ends quietly (false, no exception) and leaves no sleeper behind; one that is reached
// wins at its time; on the system's timers alike.
TEST(RuntimeSelect, ALimitThatLosesEndsQuietlyAndOneReachedWins) {
    quillpost::contracts::ManualClock clock;
    rt::ManualTimers manual(clock);
    for (rt::Timers* timers : {static_cast<rt::Timers*>(&manual), &rt::system_timers()}) {
        rt::Notify wake;
        std::optional<bool> reached;
        std::optional<std::size_t> winner;
        Runtime r;
        r.spawn([&]() -> rt::Awaitable<void> {
            auto limit = [&]() -> rt::Awaitable<void> {
                reached = co_await timers->wait_until(timers->clock().steady_now() + 60s);
            };
            winner = co_await rt::first_of(wake.notified(), limit());
        });
        r.settle();
        wake.notify_one();
        ASSERT_TRUE(r.run_until([&] { return winner.has_value(); }));
        EXPECT_EQ(*winner, 0u);
        EXPECT_EQ(reached, std::optional<bool>(false));
        EXPECT_EQ(manual.sleeping(), 0u);
    }
    std::optional<std::size_t> manual_winner;
    std::optional<std::size_t> system_winner;
    Runtime r;
    r.spawn([&]() -> rt::Awaitable<void> { manual_winner = co_await rt::first_of(rt::never(), manual.limit_for(5s)); });
    r.spawn([&]() -> rt::Awaitable<void> {
        system_winner = co_await rt::first_of(rt::never(), rt::system_timers().limit_for(1ms));
    });
    ASSERT_TRUE(r.run_until([&] { return manual.sleeping() == 1 && system_winner.has_value(); }));
    EXPECT_EQ(*system_winner, 1u);
    manual.advance(4999ms);
    r.settle();
    EXPECT_FALSE(manual_winner);
    manual.advance(1ms);
    ASSERT_TRUE(r.run_until([&] { return manual_winner.has_value(); }));
    EXPECT_EQ(*manual_winner, 1u);
}

}  // namespace runtime_test
