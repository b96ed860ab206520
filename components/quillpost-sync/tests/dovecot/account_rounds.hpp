#pragma once
// Whole account rounds as the actor runs them (the replay, the mail reconciliation and the offline body batch), on
// a store folder against an IMAP account of the test Dovecot. Shared by the kill -9 soak and the program it kills.

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "fakes/test_runtime.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::testing {

// A provider for `user` of the Dovecot at `imaps_port`, whose certificate `ca_pem` signs; none when the sign-in
// check failed.
inline std::shared_ptr<contracts::AccountProvider> dovecot_account(contracts::LocalId account, const std::string& user,
                                                                   std::uint16_t imaps_port,
                                                                   const std::string& ca_pem) {
    imap::ImapProviderOptions options;
    options.extra_trust_anchors_pem.push_back(ca_pem);
    auto provider = imap::make_imap_provider(account, std::move(options));
    auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(imaps_port));
    settings.email = user + "@example.test";
    auto check = provider->check_connection(contracts::CredentialsPassword{settings.email, "secret"}, settings, {});
    if (!check) return nullptr;
    return provider;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One full round of the account with the default phases; none when it did not end within the wait.
inline std::optional<SyncResult<RoundOutcome>> account_round_once(const std::shared_ptr<store::Store>& store,
                                                                  std::shared_ptr<contracts::AccountProvider> provider,
                                                                  contracts::LocalId account) {
    contracts::fakes::Runtime runtime;
    store::StorageWorker worker{store, runtime.pool.get_executor()};
    StatusSender sender{plain_status(account, texts::kStateSyncing)};
    StatusPublisher publisher{sender};
    RoundState state;
    state.mail_enabled = true;
    state.full_sync_due = true;
    RoundSteps steps;
    auto permits = contracts::runtime::FairSemaphore::create(1);
    RoundContext round{worker,  std::move(provider),
                       account, publisher,
                       state,   ProviderCallScope{runtime.pool.get_executor(), &contracts::runtime::system_timers()}};
    std::optional<SyncResult<RoundOutcome>> out;
    runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
        auto outcome = co_await account_sync_driver(round, steps, *permits, kRoundLimit);
        out.emplace(std::move(outcome));
    });
    runtime.run_until([&] { return out.has_value(); }, std::chrono::minutes(2));
    return out;
}

}  // namespace quillpost::sync::testing
