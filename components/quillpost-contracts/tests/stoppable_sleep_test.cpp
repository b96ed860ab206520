// The blocking sleep that a stop token ends early.

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "quillpost/contracts/stoppable_sleep.hpp"

namespace quillpost::contracts {
namespace {

using namespace std::chrono_literals;

TEST(StoppableSleep, AnswersWhetherTheWholeTimePassed) {
    std::stop_source never;
    EXPECT_TRUE(stoppable_sleep_for(1ms, never.get_token()));
    EXPECT_TRUE(stoppable_sleep_until(std::chrono::steady_clock::now() + 1ms, never.get_token()));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(stoppable_sleep_for(1h, stopped.get_token()));
    EXPECT_FALSE(stoppable_sleep_until(std::chrono::steady_clock::now() + 1h, stopped.get_token()));
}

TEST(StoppableSleep, AStopFromAnotherThreadEndsALongSleep) {
    for (const bool until : {false, true}) {
        std::stop_source source;
        std::jthread stopper([&source] {
            std::this_thread::sleep_for(20ms);
            source.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        const bool slept = until ? stoppable_sleep_until(started + 1h, source.get_token())
                                 : stoppable_sleep_for(1h, source.get_token());
        EXPECT_FALSE(slept) << until;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << until;
    }
}

}  // namespace
}  // namespace quillpost::contracts
