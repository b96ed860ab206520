// The stand-ins a Core takes for the parts it is started without: its tests start it so (see services.hpp).

#include <memory>

#include "quillpost/core/services.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/mail/message_flags.hpp"

namespace quillpost::core {

// The default falls back on the virtual unschedule_account and awaits nothing, so an
// implementation with just the plain removal need not override it.
contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> AccountSync::stop_account_sync(
    contracts::LocalId account) {
    co_return unschedule_account(account);
}

contracts::runtime::Awaitable<void> AccountSync::stop_all_account_sync() {
    co_return;
}

// The change is taken by value and dropped here; false is the whole answer.
bool AccountSync::hand_claimed_flag_change(contracts::LocalId, store::ClaimedFlagChange) {
    return false;
}

// The handle is null, so holding or releasing it has no effect.
std::shared_ptr<void> AccountSync::announce_flag_change(contracts::LocalId) {
    return nullptr;
}

namespace {

class IdleAccountSync final : public AccountSync {
  public:
    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId) override {
        // This is a success that holds a null pointer: testing the expected alone does not show
        // that a provider exists.
        return nullptr;
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }
};

class IdleJobRunner final : public JobRunner {
  public:
    // Returns at once and leaves the job as it is stored.
    void start_job(const Core&, contracts::LocalId) override {}
};

class IdleAccountCleanup final : public AccountCleanup {
  public:
    void resume(const Core&) override {}
};

}  // namespace

std::shared_ptr<AccountSync> idle_account_sync() {
    return std::make_shared<IdleAccountSync>();
}
std::shared_ptr<JobRunner> idle_job_runner() {
    return std::make_shared<IdleJobRunner>();
}
std::shared_ptr<AccountCleanup> idle_account_cleanup() {
    return std::make_shared<IdleAccountCleanup>();
}

}  // namespace quillpost::core
