#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "main_thread.hpp"

namespace quillpost::desktop {
namespace {

// The test's thread stands for the main thread: it takes the default main context and turns it until `done`.
template <class Done>
void turn_main_context_until(Done done) {
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(context, FALSE);
    g_main_context_release(context);
}

// As at a quit: nobody turns the default main context any more, and a runtime thread hands the windows a job. It
// runs on the main thread at its next turn, never on the thread that handed it over.
TEST(MainThreadJobs, AJobHandedOverWhileNoLoopRunsWaitsForTheMainThread) {
    MainThreadJobs jobs;
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    std::thread worker([&] {
        jobs.post([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    worker.join();
    EXPECT_FALSE(ran.load()) << "run on the thread that handed it over";
    turn_main_context_until([&] { return ran.load(); });
    ASSERT_TRUE(ran.load());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThreadJobs, AWaitGetsTheValueTheMainThreadWorkedOut) {
    MainThreadJobs jobs;
    std::atomic<bool> answered{false};
    std::thread::id worked_on;
    int value = 0;
    std::thread worker([&] {
        value = jobs.wait([&] {
            worked_on = std::this_thread::get_id();
            return 42;
        });
        answered = true;
    });
    turn_main_context_until([&] { return answered.load(); });
    worker.join();
    EXPECT_EQ(value, 42);
    EXPECT_EQ(worked_on, std::this_thread::get_id());
}

// Once the loop has ended nothing runs what is handed over: a job is dropped and a wait gives up with a default
// value instead of blocking the thread (and the program's end, which joins it) for good.
TEST(MainThreadJobs, AfterTheLoopEndedJobsAreDroppedAndWaitsGiveUp) {
    MainThreadJobs jobs;
    jobs.end();
    std::atomic<int> runs{0};
    bool waited = true;
    std::thread worker([&] {
        jobs.post([&] { ++runs; });
        waited = jobs.wait([&] {
            ++runs;
            return true;
        });
    });
    worker.join();
    EXPECT_FALSE(waited);
    turn_main_context_until([] { return !g_main_context_pending(g_main_context_default()); });
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace quillpost::desktop
