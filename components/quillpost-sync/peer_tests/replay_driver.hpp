#pragma once
// One outbound replay of an IMAP account against the test Dovecot and SMTP submission server, on a store folder,
// as a sync round runs it. Shared by the loopback tests and the send probe they kill.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fakes/test_runtime.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/status_publisher.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::testing {

inline constexpr std::string_view kSender = "alice@example.test";
inline constexpr std::string_view kRecipient = "bob@example.test";

inline contracts::Credentials password_of(std::string_view user) {
    return contracts::CredentialsPassword{std::string(user), "secret"};
}

inline contracts::AccountSettings imap_settings(std::string_view user, std::uint16_t imaps_port,
                                                std::uint16_t smtps_port) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = std::string(user);
    settings.display_name = "Peer";
    settings.endpoints["imap_url"] = "imaps://localhost:" + std::to_string(imaps_port);
    settings.endpoints["smtp_url"] = "smtps://localhost:" + std::to_string(smtps_port);
    return settings;
}

// A provider signed in as `user` (checked once while the servers answer); none when the check failed.
inline std::shared_ptr<contracts::AccountProvider> signed_in(contracts::LocalId account, std::string_view user,
                                                             std::uint16_t imaps_port, std::uint16_t smtps_port,
                                                             const std::string& ca_pem) {
    imap::ImapProviderOptions options;
    options.extra_trust_anchors_pem.push_back(ca_pem);
    auto provider = imap::make_imap_provider(account, std::move(options));
    auto check = provider->check_connection(password_of(user), imap_settings(user, imaps_port, smtps_port), {});
    if (!check) return nullptr;
    return provider;
}

// Runs one replay of up to `limit` operations; none when it did not finish within the wait.
inline std::optional<SyncResult<std::uint64_t>> replay_once(const std::shared_ptr<store::Store>& store,
                                                            std::shared_ptr<contracts::AccountProvider> provider,
                                                            contracts::LocalId account, std::uint64_t limit = 20) {
    contracts::fakes::Runtime runtime;
    store::StorageWorker worker{store, runtime.pool.get_executor()};
    contracts::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers{clock};
    StatusSender sender{plain_status(account, texts::kStateSyncing)};
    StatusPublisher publisher{sender};
    RoundState state;
    RoundContext round{worker,  std::move(provider),
                       account, publisher,
                       state,   ProviderCallScope{runtime.pool.get_executor(), &timers}};
    std::optional<SyncResult<std::uint64_t>> out;
    runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
        auto replayed = co_await outbound_replay(round, limit);
        out.emplace(std::move(replayed));
    });
    runtime.run_until([&] { return out.has_value(); }, std::chrono::minutes(2));
    return out;
}

}  // namespace quillpost::sync::testing
