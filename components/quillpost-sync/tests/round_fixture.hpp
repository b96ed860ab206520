#pragma once
// A real store with one IMAP account and what a round borrows from its actor: the runtime, timers on a manual
// clock, a status publisher and the round state. Tests run the default phases of RoundSteps through it. Beside it, a
// flag change of the user's written under the account's outbound lock and handed on to a round ahead of its commit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/mail/message_flags.hpp"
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

// Writes the user's flag change `patch` to `messages` under the account's outbound lock (held by another, the test
// fails), each change its claim is to take handed to `send` once the write has checked the rows, ahead of the commit.
inline std::expected<store::QueuedFlagChanges, store::StoreError> write_flags_ahead(
    const std::shared_ptr<store::Store>& store, contracts::LocalId account,
    std::span<const contracts::LocalId> messages, const contracts::FlagsPatch& patch,
    std::function<bool(store::ClaimedFlagChange)> send) {
    std::vector<store::OutboundGuard> guards;
    auto locked = store::lock_account_outbound(store, account);
    EXPECT_TRUE(locked);
    if (locked) guards.push_back(std::move(*locked));
    store::FlagChangeAhead ahead;
    ahead.accounts.push_back(account);
    ahead.send = std::move(send);
    return store::queue_message_flags(*store, messages, patch, std::move(guards), ahead);
}

// A flag change handed on from its write's sender to a replay on a thread of its own, as the account's round takes
// it up while the write still runs. `replayed` holds what the replay answered once `join` has waited for it.
class ReplayAhead {
  public:
    ReplayAhead() = default;
    ReplayAhead(const ReplayAhead&) = delete;
    ReplayAhead& operator=(const ReplayAhead&) = delete;
    ~ReplayAhead() { join(); }

    // Hands `change` on and starts `replay`, which sends what is handed to it.
    void start(store::ClaimedFlagChange change, std::function<SyncResult<std::uint64_t>(HandedFlagChanges&)> replay) {
        EXPECT_TRUE(handed_.hand(std::move(change)));
        replaying_ = std::thread([this, replay = std::move(replay)] { replayed.emplace(replay(handed_)); });
    }
    void join() {
        if (replaying_.joinable()) replaying_.join();
    }

    std::optional<SyncResult<std::uint64_t>> replayed;

  private:
    HandedFlagChanges handed_;
    std::thread replaying_;
};

}  // namespace quillpost::sync::testing
