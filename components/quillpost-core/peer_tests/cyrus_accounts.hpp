#pragma once
// The Core's live providers of the Cyrus tests: an account of the private Cyrus (the JMAP component's peer script),
// signed in over JMAP, beside an account of the private Dovecot, and the JMAP method calls they send.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dovecot/interposed_provider.hpp"
#include "peer/cyrus.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "transfer_peer.hpp"

namespace quillpost::core::peer {

inline const std::string kCyrusUser = "hank";

inline const jmap::testing::CyrusPeer& cyrus() {
    static const jmap::testing::CyrusPeer peer = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return peer;
}

// The JMAP method calls of the providers that count them, by method.
class MethodCalls {
  public:
    void count(std::string_view method) {
        if (before_send) before_send(method);
        std::lock_guard lock(mutex_);
        ++counts_[std::string(method)];
    }
    std::size_t of(const std::string& method) {
        std::lock_guard lock(mutex_);
        return counts_[method];
    }

    // Called before each call is sent, on the thread sending it (set before the provider is made).
    std::function<void(std::string_view)> before_send;

  private:
    std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
};

inline std::shared_ptr<contracts::AccountProvider> sign_in_cyrus(contracts::LocalId account,
                                                          std::optional<contracts::ConnectionCheck>* check = nullptr,
                                                          const std::string& user = kCyrusUser,
                                                          std::shared_ptr<MethodCalls> calls = nullptr) {
    jmap::JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {cyrus().ca_pem};
    if (calls) options.http.on_method_call = [calls](std::string_view method) { calls->count(method); };
    auto provider = jmap::make_jmap_provider(account, options);
    auto checked = provider->check_connection(contracts::CredentialsPassword{user, "secret"},
                                              jmap::jmap_account_settings(user + "@localhost",
                                                                          {{"jmap_session_url", cyrus().url("/jmap/")}}),
                                              {});
    if (!checked) return nullptr;
    if (check) *check = *checked;
    return provider;
}

// The Core's live providers: the Dovecot account's and the Cyrus account's.
class PeerAccounts final : public AccountSync {
  public:
    // `dovecot` may be none: the Cyrus account alone.
    PeerAccounts(const imap::testing::DovecotPeer* dovecot, std::string dovecot_user,
                 std::string cyrus_user = kCyrusUser, std::shared_ptr<MethodCalls> calls = nullptr)
        : dovecot_(dovecot), dovecot_user_(std::move(dovecot_user)), cyrus_user_(std::move(cyrus_user)),
          calls_(std::move(calls)) {}

    void set_accounts(contracts::LocalId dovecot_account, contracts::LocalId cyrus_account) {
        std::lock_guard lock(mutex_);
        dovecot_account_ = dovecot_account;
        cyrus_account_ = cyrus_account;
    }
    // The Cyrus account's provider refuses the messages this names when the server is to place them.
    void refuse_placements(
        std::function<std::optional<contracts::ProviderError>(const contracts::ServerPlacementRequest&)> refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = std::move(refuse);
    }
    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId account) override {
        std::lock_guard lock(mutex_);
        if (auto found = providers_.find(account); found != providers_.end()) return found->second;
        std::shared_ptr<contracts::AccountProvider> provider;
        if (dovecot_ != nullptr && account == dovecot_account_) provider = sign_in(*dovecot_, account, dovecot_user_);
        if (account == cyrus_account_) provider = sign_in_cyrus(account, nullptr, cyrus_user_, calls_);
        if (provider && account == cyrus_account_ && refuse_) {
            auto interposed = std::make_shared<sync::testing::InterposedProvider>(provider);
            interposed->refuse_placement = refuse_;
            provider = interposed;
        }
        if (provider) providers_[account] = provider;
        return provider;
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }

  private:
    const imap::testing::DovecotPeer* dovecot_;
    std::string dovecot_user_;
    std::string cyrus_user_;
    std::shared_ptr<MethodCalls> calls_;
    std::function<std::optional<contracts::ProviderError>(const contracts::ServerPlacementRequest&)> refuse_;
    std::mutex mutex_;
    contracts::LocalId dovecot_account_;
    contracts::LocalId cyrus_account_;
    std::map<contracts::LocalId, std::shared_ptr<contracts::AccountProvider>> providers_;
};

}  // namespace quillpost::core::peer
