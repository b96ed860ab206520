#pragma once
// The first synchronisation of an account as the program runs it: the Core's services started with the scheduler
// on a runtime like the desktop program's (an io_context on one thread, a blocking pool of four), the account set up
// through core::setup_account as the window's set-up command does it, and the end of its first synchronisation read
// from the sync status events: the account's first "idle" after its set-up at which the caller's `done` holds, when it
// gives one (a mail account's offline downloads may take more rounds); "error" or "auth_required" end it as a failure.
// What the user does right after adding the account (choosing to keep every message offline) goes in `after_set_up`.
// Later rounds of the account are asked for as the window's "sync now" asks (settle, sync_now). Each ProgramServices
// has a new data folder, removed when it goes. Link quillpost::core.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <stdlib.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/message_download.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::bench {

class ProgramServices {
  public:
    explicit ProgramServices(core::ProviderNetwork network) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-program-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        const core::CoreRuntime where{pool_.get_executor(), io_.get_executor(), nullptr, nullptr};
        core::CoreServices services;
        services.provider_network = std::move(network);
        services.make_sync = core::scheduler_sync_factory(where);
        auto started = wait(core::start_core_services(dir_, where, std::move(services)), std::chrono::seconds(60));
        if (!started || !*started) throw std::runtime_error("the Core did not start");
        core_.emplace(std::move(**started));
    }
    ~ProgramServices() {
        if (core_) (void)wait(stop(std::move(*core_)), std::chrono::seconds(60));
        core_.reset();
        guard_.reset();
        io_.stop();
        thread_.join();
        pool_.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    // Sets the account up and waits for the end of its first synchronisation: the account, or why it failed.
    // `done`, when given, is asked on the runtime's thread at each "idle" of the account; `after_set_up`, when given,
    // runs on this thread once the account is stored, and a text it answers is a failure.
    std::expected<contracts::LocalId, std::string> first_sync(
        contracts::AccountSettings settings, contracts::Credentials credentials, std::function<bool()> done = {},
        std::chrono::seconds limit = std::chrono::hours(1),
        std::function<std::optional<std::string>(contracts::LocalId)> after_set_up = {}) {
        const core::SyncStatusSource* source = core::sync_status_source(*core_);
        if (source == nullptr) return std::unexpected("the Core has no sync statuses");
        // Taken before the set-up, so that no status of the new account goes unseen.
        auto statuses = std::make_shared<contracts::runtime::BroadcastReceiver<sync::SyncStatus>>(
            source->subscribe_statuses());
        core::AccountSetupRequest request;
        request.settings = std::move(settings);
        request.credentials = std::move(credentials);
        request.attempt_id = "bench-attempt-" + std::to_string(++attempts_);
        auto account = wait(core::setup_account(*core_, std::move(request)), std::chrono::seconds(120));
        if (!account) return std::unexpected("the set-up did not answer");
        if (!*account) return std::unexpected("set-up failed: " + account->error().message);
        const contracts::LocalId id = (*account)->id;
        if (after_set_up) {
            if (auto failed = after_set_up(id)) return std::unexpected(*failed);
        }
        auto end = wait(settled(statuses, source, id, std::move(done)), limit);
        if (!end) return std::unexpected("the first synchronisation did not end in time");
        if (!end->empty()) return std::unexpected(*end);
        return id;
    }

    core::Core& core() { return *core_; }

    // Runs `start` (which wakes the account's synchronisation) and waits for the account's first "idle" after a
    // status of work at which `done` holds; false when `start` fails, on "error" or "auth_required", or past the
    // limit. The statuses are taken before `start`, so that none of its round goes unseen.
    bool settle(contracts::LocalId account, const std::function<bool()>& start, std::function<bool()> done,
                std::chrono::seconds limit = std::chrono::minutes(10)) {
        const core::SyncStatusSource* source = core::sync_status_source(*core_);
        if (source == nullptr) return false;
        auto statuses = std::make_shared<contracts::runtime::BroadcastReceiver<sync::SyncStatus>>(
            source->subscribe_statuses());
        if (!start()) return false;
        auto settled = wait(idle_after_work(statuses, account, std::move(done)), limit);
        return settled.value_or(false);
    }
    // Wakes the account's synchronisation as the window's "sync now" does.
    bool sync_now(contracts::LocalId account) {
        auto woken = wait(core::request_account_sync(*core_, account), std::chrono::seconds(60));
        return woken && *woken;
    }

    // The operation run on the runtime's thread; nothing when it did not end within the limit.
    template <class T>
    std::optional<T> wait(contracts::runtime::Awaitable<T> operation, std::chrono::seconds limit) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        boost::asio::co_spawn(
            io_,
            [promise, work = std::move(operation)]() mutable -> contracts::runtime::Awaitable<void> {
                promise->set_value(co_await std::move(work));
            },
            boost::asio::detached);
        if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return future.get();
    }

  private:
    // True at the first "idle" after a status of work at which `done` holds; false on "error".
    static contracts::runtime::Awaitable<bool> idle_after_work(
        std::shared_ptr<contracts::runtime::BroadcastReceiver<sync::SyncStatus>> statuses, contracts::LocalId account,
        std::function<bool()> done) {
        bool worked = false;
        for (;;) {
            auto next = co_await statuses->recv();
            if (!next) {
                if (next.error().closed) co_return false;
                worked = true;  // statuses were missed: work went by
                continue;
            }
            if (next->account_id != account) continue;
            if (next->state == "error" || next->state == "auth_required") co_return false;
            if (next->state != "idle") {
                worked = true;
            } else if (worked && (!done || done())) {
                co_return true;
            }
        }
    }

    // Empty when the account's synchronisation settled, else the state it ended in and its detail.
    static contracts::runtime::Awaitable<std::string> settled(
        std::shared_ptr<contracts::runtime::BroadcastReceiver<sync::SyncStatus>> statuses,
        const core::SyncStatusSource* source, contracts::LocalId account, std::function<bool()> done) {
        auto ended = [&done](const sync::SyncStatus& status) -> std::optional<std::string> {
            if (status.state == "idle" && (!done || done())) return std::string();
            if (status.state == "error" || status.state == "auth_required")
                return status.state + ": " + status.detail.value_or("");
            return std::nullopt;
        };
        for (;;) {
            auto next = co_await statuses->recv();
            if (next) {
                if (next->account_id != account) continue;
                if (auto end = ended(*next)) co_return *end;
                continue;
            }
            if (next.error().closed) co_return "the sync statuses closed";
            // Statuses were missed: the account's current one says where it is.
            auto current = source->current_statuses();
            if (!current) continue;
            for (const auto& status : *current) {
                if (status.account_id != account) continue;
                if (auto end = ended(status)) co_return *end;
            }
        }
    }

    static contracts::runtime::Awaitable<bool> stop(core::Core core) {
        co_await core::stop_core(std::move(core));
        co_return true;
    }

    std::filesystem::path dir_;
    boost::asio::thread_pool pool_{4};
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
    std::thread thread_{[this] { io_.run(); }};
    std::optional<core::Core> core_;
    int attempts_ = 0;
};

// The user's choice, in the account's settings, to keep every message of the account offline: the first
// synchronisation then downloads every body. For `after_set_up`.
inline std::optional<std::string> keep_every_message_offline(ProgramServices& program, contracts::LocalId account) {
    contracts::MailDownloadPolicy offline;
    offline.download_on_open = false;
    offline.window = contracts::SyncWindowAll{};
    auto saved = program.wait(core::save_download_policy(program.core(), account, offline), std::chrono::seconds(60));
    if (!saved) return "saving the download policy did not answer";
    if (!*saved) return "the download policy was refused: " + saved->error().message;
    return std::nullopt;
}

// The messages of the program's store whose body is stored (body_cached holds 0 or 1). Asked at every "idle" of the
// account, within the time whose CPU is reported as the program's, so counted without a scan of the messages' rows:
// every message, from the smallest index, less those without their body, from the partial index on them.
inline std::int64_t stored_bodies(ProgramServices& program) {
    auto n = store::read_with(*program.core().store(), [](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto v = store::query_value<std::int64_t>(
            db, "SELECT (SELECT count(*) FROM messages)-(SELECT count(*) FROM messages WHERE body_cached=0)", {});
        if (!v) return std::unexpected(store::StoreError(v.error()));
        return *v;
    });
    return n.value_or(-1);
}

}  // namespace quillpost::bench
