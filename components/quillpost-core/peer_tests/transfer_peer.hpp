#pragma once
// What the transfer tests against the private Dovecot share with the probe they kill: a Core on a data folder whose
// accounts' providers are IMAP providers signed in to that Dovecot, on a runtime of its own threads.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "peer/dovecot.hpp"
#include "threaded_runtime.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/imap/imap_provider.hpp"

namespace quillpost::core::peer {

// The address and settings of a user of the test Dovecot.
inline std::string address(const std::string& user) {
    return user + "@example.test";
}
inline contracts::AccountSettings dovecot_settings(const imap::testing::DovecotPeer& peer, const std::string& user) {
    auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(peer.imaps_port));
    settings.email = address(user);
    settings.display_name = user;
    return settings;
}

// A signed-in IMAP provider of the account, or null when the server refused.
inline std::shared_ptr<contracts::AccountProvider> sign_in(const imap::testing::DovecotPeer& peer, contracts::LocalId account,
                                                           const std::string& user,
                                                           std::optional<contracts::ConnectionCheck>* check = nullptr) {
    imap::ImapProviderOptions options;
    options.extra_trust_anchors_pem.push_back(peer.ca_pem);
    auto provider = imap::make_imap_provider(account, std::move(options));
    auto checked = provider->check_connection(contracts::CredentialsPassword{address(user), "secret"},
                                              dovecot_settings(peer, user), {});
    if (!checked) return nullptr;
    if (check) *check = *checked;
    return provider;
}

// The registry the Core asks for live providers: every listed account is connected to the Dovecot.
class DovecotAccounts final : public AccountSync {
  public:
    DovecotAccounts(const imap::testing::DovecotPeer& peer, std::map<contracts::LocalId, std::string> users)
        : peer_(peer), users_(std::move(users)) {}

    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId account) override {
        std::lock_guard lock(mutex_);
        if (auto found = providers_.find(account); found != providers_.end()) return found->second;
        auto user = users_.find(account);
        if (user == users_.end()) return nullptr;
        auto provider = sign_in(peer_, account, user->second);
        if (provider) providers_[account] = provider;
        return provider;
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }

  private:
    const imap::testing::DovecotPeer& peer_;
    std::map<contracts::LocalId, std::string> users_;
    std::mutex mutex_;
    std::map<contracts::LocalId, std::shared_ptr<contracts::AccountProvider>> providers_;
};

}  // namespace quillpost::core::peer
