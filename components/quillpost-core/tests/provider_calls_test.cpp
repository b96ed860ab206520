// A Core operation's server call: its time limit and the answer of a call that ends without a result.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "folders/provider_calls.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace provider_calls_test {

using namespace std::chrono_literals;

TEST(ProviderCalls, ACallPastItsLimitIsStoppedAndOneWithoutAResultIsNamedSo) {
    CoreFixture f;
    Core& core = f.started();
    // A server that never answers: the call waits until it is asked to stop.
    std::atomic<bool> stopped{false};
    auto silent = [&stopped](std::stop_token token) -> contracts::ProviderResult<int> {
        while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
        stopped = true;
        return 1;
    };
    const std::size_t sleeping = f.timers.sleeping();
    std::jthread clock([&f, sleeping] {
        while (f.timers.sleeping() <= sleeping) std::this_thread::sleep_for(1ms);
        f.timers.advance(detail::kProviderCallLimit);
    });
    auto late = f.await(detail::call_provider(core, silent));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), CoreError("Network", "Network unavailable: The server did not answer in time", true));
    EXPECT_EQ(late.error().text, "contracts.NetworkUnavailable");
    for (int i = 0; i < 5000 && !stopped; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(stopped);

    auto throwing = [](std::stop_token) -> contracts::ProviderResult<int> { throw std::runtime_error("lost"); };
    auto dropped = f.await(detail::call_provider(core, throwing));
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), CoreError("Protocol", "The server call stopped without an answer", false));

    auto answered = f.await(detail::call_provider(core, [](std::stop_token) -> contracts::ProviderResult<int> { return 7; }));
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, 7);
}

}  // namespace provider_calls_test
}  // namespace quillpost::core::testing
