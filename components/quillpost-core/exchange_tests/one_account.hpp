#pragma once
// The Core started with the live provider of one account, as the tests of its jobs inside one account use it: the
// provider the sync registry hands out, one mail round to fill the store, and the account's folders by name.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/services.hpp"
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

}  // namespace quillpost::core::peer
