#pragma once
// Fakes for the actor and round tests: scripted round steps, a push stream the test feeds, and a provider whose
// server can be made to stall.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "fakes/fake_provider.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/sync/round.hpp"

namespace quillpost::sync::testing {

// Round steps whose answers the test scripts. Runs on the test's single runtime thread.
class ScriptedSteps : public RoundSteps {
  public:
    // Answers of outbound_replay, one per round; when empty, nothing was replayed.
    std::deque<SyncResult<std::uint64_t>> replays;
    SyncResult<void> contacts{};
    SyncResult<void> calendars{};
    SyncResult<void> tasks{};
    SyncResult<void> mail{};
    std::deque<SyncResult<std::uint64_t>> offline_batches;
    // The largest batch each offline download was allowed, in call order.
    std::vector<std::uint64_t> offline_limits;
    // An offline batch of this account runs until it is asked to yield, and then answers 0 (none: every batch
    // answers from offline_batches at once).
    std::optional<contracts::LocalId> held_offline;
    int offline_yields = 0;
    bool on_open = true;
    bool pending = false;
    // The earliest future send, as the store answers it: a time that has passed is no longer listed.
    std::optional<std::int64_t> send_at;
    const contracts::Clock* clock = nullptr;
    // When set, the mail phase lists the provider's folders through the time-limited call.
    bool mail_calls_server = false;
    // When set, the mail phase answers `mail` as one that took the account's outbound lock (it opens the round's
    // change due).
    bool mail_holds_lock = false;
    // When set, the mail phase waits for `mail_release`, its round's status reachable in `held_status` meanwhile.
    bool hold_mail = false;
    contracts::runtime::Notify mail_release;
    std::optional<StatusPublisher> held_status;

    int rounds = 0;
    int contacts_calls = 0;
    int mail_calls = 0;
    int offline_calls = 0;
    std::vector<std::string> details_seen;

    contracts::runtime::Awaitable<SyncResult<std::uint64_t>> outbound_replay(RoundContext&, std::uint64_t) override {
        ++rounds;
        if (replays.empty()) co_return std::uint64_t{0};
        auto next = replays.front();
        replays.pop_front();
        co_return next;
    }
    contracts::runtime::Awaitable<SyncResult<void>> sync_contacts(RoundContext& round) override {
        ++contacts_calls;
        details_seen.push_back(round.status.current().detail.value_or(""));
        co_return contacts;
    }
    contracts::runtime::Awaitable<SyncResult<void>> sync_calendars(RoundContext& round) override {
        details_seen.push_back(round.status.current().detail.value_or(""));
        co_return calendars;
    }
    contracts::runtime::Awaitable<SyncResult<void>> sync_tasks(RoundContext& round) override {
        details_seen.push_back(round.status.current().detail.value_or(""));
        co_return tasks;
    }
    contracts::runtime::Awaitable<SyncResult<std::vector<contracts::RemoteRef>>> reconcile_mail(
        RoundContext& round) override {
        ++mail_calls;
        if (mail_calls_server) {
            auto provider = round.provider;
            auto list = [provider](const contracts::CancelToken& cancel) {
                return provider->mail()->list_folders(cancel);
            };
            auto listed = co_await call_provider<std::vector<contracts::RemoteFolder>>(round.calls, std::move(list));
            if (!listed) co_return std::unexpected(listed.error());
        }
        if (mail_holds_lock && round.change_due != nullptr) (void)round.change_due->open();
        if (hold_mail) {
            held_status.emplace(round.status);
            co_await mail_release.notified();
            held_status.reset();
        }
        if (!mail) co_return std::unexpected(mail.error());
        co_return std::vector<contracts::RemoteRef>{};
    }
    contracts::runtime::Awaitable<SyncResult<std::uint64_t>> download_offline_batch(RoundContext& round,
                                                                                   std::uint64_t limit) override {
        ++offline_calls;
        offline_limits.push_back(limit);
        if (held_offline == round.account_id) {
            if (round.yield == nullptr) co_await contracts::runtime::never();
            while (!round.yield->requested()) co_await round.yield->asked.notified();
            ++offline_yields;
            co_return std::uint64_t{0};
        }
        if (offline_batches.empty()) co_return std::uint64_t{0};
        auto next = offline_batches.front();
        offline_batches.pop_front();
        co_return next;
    }
    contracts::runtime::Awaitable<SyncResult<std::optional<std::int64_t>>> next_send_time(
        const store::StorageWorker&, contracts::LocalId) override {
        if (!send_at || clock == nullptr) co_return std::optional<std::int64_t>{};
        const auto wall = std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();
        co_return *send_at > wall ? send_at : std::optional<std::int64_t>{};
    }
    contracts::runtime::Awaitable<SyncResult<bool>> download_on_open(const store::StorageWorker&,
                                                                    contracts::LocalId) override {
        co_return on_open;
    }
    contracts::runtime::Awaitable<SyncResult<bool>> outbound_pending(const store::StorageWorker&,
                                                                    contracts::LocalId) override {
        co_return pending;
    }
};

// A push stream the test feeds; next() blocks until an item arrives or the caller stops it.
class FedPushStream : public contracts::PushStream {
  public:
    struct Feed {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<contracts::ProviderResult<contracts::PushNotification>> items;
        int open_streams = 0;
        void push(contracts::ProviderResult<contracts::PushNotification> item) {
            {
                std::lock_guard lock(mutex);
                items.push_back(std::move(item));
            }
            changed.notify_all();
        }
        int streams() {
            std::lock_guard lock(mutex);
            return open_streams;
        }
    };

    explicit FedPushStream(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {
        std::lock_guard lock(feed_->mutex);
        ++feed_->open_streams;
    }
    ~FedPushStream() override {
        std::lock_guard lock(feed_->mutex);
        --feed_->open_streams;
    }

    contracts::ProviderResult<contracts::PushNotification> next(const contracts::CancelToken& cancel) override {
        std::unique_lock lock(feed_->mutex);
        if (!feed_->changed.wait(lock, cancel, [&] { return !feed_->items.empty(); }))
            return std::unexpected(contracts::ProviderError(contracts::ProviderError::Network{"stopped"}));
        auto item = std::move(feed_->items.front());
        feed_->items.pop_front();
        return item;
    }

  private:
    std::shared_ptr<Feed> feed_;
};

// The in-memory provider with a push stream and a server that can stall: a stalled list_folders blocks until the
// caller stops it.
class TestProvider : public contracts::fakes::FakeProvider {
  public:
    explicit TestProvider(contracts::fakes::FakeProviderOptions options)
        : FakeProvider(std::move(options)), feed(std::make_shared<FedPushStream::Feed>()) {}

    std::shared_ptr<FedPushStream::Feed> feed;
    std::atomic<bool> stalled{false};
    std::atomic<int> stopped_calls{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> counts_bytes{false};

    std::optional<std::uint64_t> received_bytes() const override {
        if (!counts_bytes) return std::nullopt;
        return bytes.load();
    }
    // A stalled check blocks until its caller stops it; the user name of the last check is kept.
    std::atomic<bool> check_stalled{false};
    std::atomic<int> checks{0};
    std::mutex seen_mutex;
    std::string checked_username;

    contracts::ProviderResult<contracts::ConnectionCheck> check_connection(const contracts::Credentials& credentials,
                                                                           const contracts::AccountSettings& settings,
                                                                           const contracts::CancelToken& cancel) override {
        ++checks;
        if (const auto* password = std::get_if<contracts::CredentialsPassword>(&credentials)) {
            std::lock_guard lock(seen_mutex);
            checked_username = password->username;
        }
        if (check_stalled) {
            block_until_stopped(cancel);
            return std::unexpected(contracts::ProviderError(contracts::ProviderError::Network{"stopped"}));
        }
        return FakeProvider::check_connection(credentials, settings, cancel);
    }
    contracts::ProviderResult<std::vector<contracts::RemoteFolder>> list_folders(
        const contracts::CancelToken& cancel) override {
        if (stalled) {
            block_until_stopped(cancel);
            return std::unexpected(contracts::ProviderError(contracts::ProviderError::Network{"stopped"}));
        }
        return FakeProvider::list_folders(cancel);
    }
    contracts::ProviderResult<std::unique_ptr<contracts::PushStream>> open_push(
        std::span<const contracts::RemoteRef>, const contracts::CancelToken&) override {
        return std::make_unique<FedPushStream>(feed);
    }

  private:
    void block_until_stopped(const contracts::CancelToken& cancel) {
        std::mutex m;
        std::condition_variable_any never;
        std::unique_lock lock(m);
        never.wait(lock, cancel, [] { return false; });
        ++stopped_calls;
    }
};

}  // namespace quillpost::sync::testing
