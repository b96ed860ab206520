#pragma once
// The Core started with the live provider of one account, as the tests of its jobs inside one account use it: the
// provider the sync registry hands out, one mail round to fill the store, and the account's folders by name.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"
#include "threaded_runtime.hpp"

namespace quillpost::core::peer {

class OneAccount final : public AccountSync {
  public:
    void set_provider(contracts::LocalId account, std::shared_ptr<contracts::AccountProvider> provider) {
        std::lock_guard lock(mutex_);
        account_ = account;
        provider_ = std::move(provider);
    }
    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId account) override {
        std::lock_guard lock(mutex_);
        if (account != account_) return nullptr;
        return provider_;
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }

  private:
    std::mutex mutex_;
    contracts::LocalId account_;
    std::shared_ptr<contracts::AccountProvider> provider_;
};

// One mail round of the account into the store.
inline void sync_mail_once(Core& core, ThreadedRuntime& runtime, std::shared_ptr<contracts::AccountProvider> provider,
                           contracts::LocalId account) {
    sync::StatusSender sender{sync::plain_status(account, sync::texts::kStateSyncing)};
    sync::StatusPublisher publisher{sender};
    sync::RoundState state;
    sync::RoundSteps steps;
    sync::RoundContext round{core.worker(), std::move(provider), account, publisher, state,
                             sync::ProviderCallScope{runtime.pool.get_executor(), &contracts::runtime::system_timers()}};
    auto synced = run_to_end(runtime, steps.reconcile_mail(round));
    ASSERT_TRUE(synced) << sync::sync_store_error_text(synced.error());
}

// The local folder of the account with this name.
inline contracts::LocalId folder_named(Core& core, ThreadedRuntime& runtime, contracts::LocalId account,
                                       std::string_view name) {
    auto folders = run_to_end(runtime, list_folders(core, account));
    EXPECT_TRUE(folders);
    for (const auto& folder : folders.value_or(std::vector<contracts::Folder>{}))
        if (folder.name == name) return folder.id;
    ADD_FAILURE() << "no folder " << name;
    return contracts::LocalId();
}

// Waits for the jobs to end (at most five minutes): how many of their items failed or were skipped; none, with the
// test failed, when a job failed, paused or never ended.
inline std::optional<std::uint64_t> failed_items_once_ended(Core& core, const std::vector<contracts::Job>& jobs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all_done = true;
        std::uint64_t failed = 0;
        for (const auto& queued : jobs) {
            auto job = store::get_job_record(*core.store(), queued.id);
            if (!job) return std::nullopt;
            if (job->state == contracts::JobState::Failed || job->state == contracts::JobState::Paused) {
                ADD_FAILURE() << "job " << queued.id.value() << ": " << job->error.value_or("");
                return std::nullopt;
            }
            if (job->state != contracts::JobState::Done) all_done = false;
            failed += job->progress.failed + job->progress.skipped;
        }
        if (all_done) return failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the jobs never ended";
    return std::nullopt;
}

}  // namespace quillpost::core::peer
