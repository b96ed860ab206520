#pragma once
// What the end-to-end hosts over a real Core share: a Core started on a data folder of its own (the live provider of
// a server account is the one the host hands it, as the sync scheduler hands out the provider of a connected
// account), a journal with the hosts' grants, and the agent server on loopback with the real tools. The host writes
// "ready" and one line of JSON for the client script once bridge.json is in place, and stops, removing it, when its
// standard input ends.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "access/handler.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/services.hpp"

namespace quillpost::agents::e2e {

using contracts::CoreError;
using contracts::LocalId;

[[noreturn]] inline void fail(const std::string& what) {
    std::cerr << "e2e host: " << what << std::endl;
    std::exit(1);
}

// The providers of connected accounts, as the host sets them; wake-ups are accepted and otherwise ignored.
class HostSync final : public core::AccountSync {
  public:
    std::expected<void, CoreError> wake_account_sync(LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> scheduled_provider(LocalId account) override {
        std::lock_guard lock(mutex_);
        auto found = providers_.find(account);
        return found == providers_.end() ? nullptr : found->second;
    }
    std::expected<void, CoreError> unschedule_account(LocalId) override { return {}; }
    void connect(LocalId account, std::shared_ptr<contracts::AccountProvider> provider) {
        std::lock_guard lock(mutex_);
        providers_[account] = std::move(provider);
    }

  private:
    std::mutex mutex_;
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers_;
};

// A Core on `data`, its loop run by a thread of its own.
class CoreHost {
  public:
    explicit CoreHost(const std::filesystem::path& data) : guard_(boost::asio::make_work_guard(io_)) {
        runner_ = std::thread([this] { io_.run(); });
        auto opened = run([&]() -> contracts::runtime::Awaitable<std::expected<core::Core, CoreError>> {
            core::CoreServices services;
            services.make_sync = [sync = sync_](const store::StorageWorker&, const core::SignInContext&) {
                return sync;
            };
            core::CoreRuntime runtime{pool_.get_executor(), io_.get_executor(), nullptr};
            auto starting = core::start_core_services(data, runtime, std::move(services));
            co_return co_await std::move(starting);
        });
        if (!opened) fail("the Core did not start: " + opened.error().message);
        core_.emplace(std::move(*opened));
    }
    ~CoreHost() {
        server_.reset();
        core_.reset();
        guard_.reset();
        io_.stop();
        runner_.join();
        // Work the Core left waiting on the pool (a timer's wake-up) has nobody to answer any more.
        pool_.stop();
        pool_.join();
    }
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;

    core::Core& core() { return *core_; }
    HostSync& sync() { return *sync_; }

    // Runs the coroutine on the Core's loop and waits for its value.
    template <class F>
    auto run(F make) -> typename decltype(make())::value_type {
        using T = typename decltype(make())::value_type;
        std::promise<T> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(
            io_,
            [&promise, make = std::move(make)]() mutable -> contracts::runtime::Awaitable<void> {
                auto awaitable = make();
                promise.set_value(co_await std::move(awaitable));
            },
            boost::asio::detached);
        return future.get();
    }

    // Seeds the journal of `agent_dir` with each grant under its token, then starts the agent server.
    void serve(const std::filesystem::path& agent_dir, const std::vector<std::pair<Grant, std::string>>& grants) {
        {
            auto db = open_agent_journal(agent_dir);
            if (!db) fail("the journal did not open");
            for (const auto& [grant, token] : grants) {
                if (!save_grant_row(**db, grant, sha256_hex(token))) fail("the journal could not be seeded");
            }
        }
        auto server = start_agent_server(io_.get_executor(), agent_dir, core_agent_tools(*core_));
        if (!server) fail(std::string(server.error()));
        server_ = std::move(*server);
    }

    // Tells the client script it may start, then waits for it to close the host's input.
    static void ready_until_input_ends(const std::string& json) {
        std::cout << "ready " << json << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::asio::thread_pool pool_{4};
    std::thread runner_;
    std::shared_ptr<HostSync> sync_ = std::make_shared<HostSync>();
    std::optional<core::Core> core_;
    std::unique_ptr<AgentServer> server_;
};

// A grant over the listed accounts (every account when none), as the settings window makes one.
inline Grant host_grant(std::string id, Permissions permissions, std::vector<LocalId> accounts = {},
                        std::vector<LocalId> folders = {}) {
    Grant grant;
    grant.id = std::move(id);
    grant.name = "End-to-end agent " + grant.id;
    grant.account_scope = accounts.empty() ? contracts::GrantAccountScope::All : contracts::GrantAccountScope::Selected;
    grant.account_ids = std::move(accounts);
    grant.folder_ids = std::move(folders);
    grant.permissions = permissions;
    grant.created_at = "2026-01-01T00:00:00+00:00";
    return grant;
}

// The token of the grant labelled `label`: the lower-case hex SHA-256 of QUILLPOST_E2E_TOKEN, ":" and the label.
inline std::string grant_token(std::string_view label) {
    const char* token = std::getenv("QUILLPOST_E2E_TOKEN");
    if (token == nullptr) fail("QUILLPOST_E2E_TOKEN is not set");
    return sha256_hex(std::string(token) + ":" + std::string(label));
}

}  // namespace quillpost::agents::e2e
