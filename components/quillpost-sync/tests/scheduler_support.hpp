#pragma once
// Fakes for the scheduler tests: a provider factory that hands out scripted providers, and a credential vault
// whose reads can be held like a locked system keyring.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "actor_fakes.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"

namespace quillpost::sync::testing {

class FakeFactory : public ProviderFactory {
  public:
    // Called for every build: adjusts the new provider before the account task gets it.
    std::function<void(contracts::LocalId, TestProvider&)> prepare;
    std::optional<contracts::CoreError> refuse;
    // Every open push stream holds a thread of the blocking pool: only the tests about push ask for it.
    bool push = false;

    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> build_basic_provider(
        contracts::LocalId account, contracts::AccountKind kind) const override {
        std::lock_guard lock(mutex_);
        ++builds_[account];
        if (refuse) return std::unexpected(*refuse);
        contracts::fakes::FakeProviderOptions options;
        options.account = account;
        options.kind = kind;
        options.capabilities.mail = true;
        options.capabilities.mail_push = push;
        options.identities = {contracts::Identity{"User", "user@example.org", {}, {}, {}, true}};
        auto provider = std::make_shared<TestProvider>(options);
        if (prepare) prepare(account, *provider);
        latest_[account] = provider;
        return provider;
    }

    int builds(contracts::LocalId account) const {
        std::lock_guard lock(mutex_);
        auto found = builds_.find(account);
        return found == builds_.end() ? 0 : found->second;
    }
    std::shared_ptr<TestProvider> latest(contracts::LocalId account) const {
        std::lock_guard lock(mutex_);
        auto found = latest_.find(account);
        return found == latest_.end() ? nullptr : found->second;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::map<contracts::LocalId, int> builds_;
    mutable std::map<contracts::LocalId, std::shared_ptr<TestProvider>> latest_;
};

// An in-memory vault whose loads wait while it is locked.
class LockableVault : public contracts::CredentialStore {
  public:
    std::expected<void, contracts::CoreError> store(std::string_view name,
                                                               std::string_view secret) override {
        return inner_.store(name, secret);
    }
    std::expected<std::optional<std::string>, contracts::CoreError> load(std::string_view name) override {
        std::unique_lock lock(mutex_);
        ++loads_;
        changed_.wait(lock, [&] { return !locked_; });
        lock.unlock();
        return inner_.load(name);
    }
    std::expected<void, contracts::CoreError> remove(std::string_view name) override {
        return inner_.remove(name);
    }
    void set_locked(bool locked) {
        {
            std::lock_guard lock(mutex_);
            locked_ = locked;
        }
        changed_.notify_all();
    }
    int loads() {
        std::lock_guard lock(mutex_);
        return loads_;
    }

  private:
    contracts::InMemoryCredentialStore inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool locked_ = false;
    int loads_ = 0;
};

}  // namespace quillpost::sync::testing
