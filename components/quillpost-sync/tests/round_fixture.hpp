#pragma once
// A real store with one IMAP account and what a round borrows from its actor: the runtime, timers on a manual
// clock, a status publisher and the round state. Tests run the default phases of RoundSteps through it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"

namespace quillpost::sync::testing {

inline constexpr std::int64_t kRoundNow = 1'800'000'000;

class RoundFixture : public ::testing::Test {
  protected:
    RoundFixture() : account_(add_imap_account(*store_.handle)) {}

    RoundContext context(std::shared_ptr<contracts::AccountProvider> provider) {
        return RoundContext{worker_,  std::move(provider),
                            account_, publisher_,
                            state_,   ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
    }
    template <class T>
    T run(rt::Awaitable<T> awaitable) {
        return await_on(runtime_, std::move(awaitable));
    }

    TestStore store_;
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kRoundNow))};
    contracts::runtime::ManualTimers timers_{clock_};
    StatusSender sender_{plain_status(contracts::LocalId(1), texts::kStateSyncing)};
    StatusPublisher publisher_{sender_};
    RoundState state_;
    RoundSteps steps_;
    contracts::LocalId account_;
};

}  // namespace quillpost::sync::testing
