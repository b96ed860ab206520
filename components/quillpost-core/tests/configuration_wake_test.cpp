// The loop of the configuration-sharing workers on manual timers: wake-ups during a pass collapse into one more
// pass, the interval brings the next one, and without sharing in the build nothing runs or wakes.

#include <gtest/gtest.h>

#include <atomic>

#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/configuration_workers.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace configuration_wake_test {

using namespace std::chrono_literals;

struct PassLog {
    std::atomic<int> exchange{0};
    std::atomic<int> shared{0};
    // While set, the exchange pass waits for it to be released (the wake-ups arrive during the pass).
    std::shared_ptr<rt::Notify> hold;
    std::atomic<bool> holding{false};
};

ConfigurationWorkers logged_workers(PassLog& log) {
    auto exchange = [&log](const Core&) -> rt::Awaitable<void> {
        ++log.exchange;
        if (log.hold) {
            log.holding = true;
            co_await log.hold->notified();
            log.holding = false;
        }
    };
    auto shared = [&log](const Core&) -> rt::Awaitable<void> {
        ++log.shared;
        co_return;
    };
    return configuration_workers(exchange, shared);
}

TEST(ConfigurationWake, WakeUpsDuringAPassGiveOneMorePass) {
    CoreFixture f;
    f.extra = [](CoreServices& services) { services.options.configuration_sync_available = true; };
    auto& core = f.started();
    PassLog log;
    log.hold = std::make_shared<rt::Notify>();
    auto handles = std::make_optional(start_configuration_workers(core, logged_workers(log)));
    ASSERT_TRUE(f.runtime.run_until([&] { return log.holding.load(); }));
    for (int i = 0; i < 3; ++i) wake_configuration_workers(core);
    auto hold = std::exchange(log.hold, nullptr);
    hold->notify_one();
    // The stored permit ends the first wait at once: exactly one more exchange pass, then the interval.
    ASSERT_TRUE(f.runtime.run_until([&] { return log.exchange == 2; }));
    f.runtime.run_until([] { return false; }, 100ms);
    EXPECT_EQ(log.exchange.load(), 2);
    f.timers.advance(kConfigurationWorkerInterval);
    EXPECT_TRUE(f.runtime.run_until([&] { return log.exchange == 3; }));
    // Each exchange pass wakes the shared-accounts worker.
    EXPECT_GE(log.shared.load(), 2);
    handles.reset();
    f.runtime.run_until([] { return false; }, 50ms);
}

TEST(ConfigurationWake, WithoutSharingNothingRunsOrWakes) {
    CoreFixture f;
    auto& core = f.started();
    PassLog log;
    auto handles = start_configuration_workers(core, logged_workers(log));
    EXPECT_TRUE(handles.empty());
    wake_configuration_workers(core);
    EXPECT_FALSE(core.configuration_wake().has_permit());
    EXPECT_FALSE(core.shared_accounts_wake().has_permit());
    f.timers.advance(kConfigurationWorkerInterval);
    f.runtime.run_until([] { return false; }, 50ms);
    EXPECT_EQ(log.exchange.load(), 0);
    EXPECT_EQ(log.shared.load(), 0);
}

}  // namespace configuration_wake_test
}  // namespace quillpost::core::testing
