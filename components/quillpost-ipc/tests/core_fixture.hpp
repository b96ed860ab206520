#pragma once
// A Core on a fresh data folder with this build's stand-ins, for commands and forwarders that reach the store.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/test_runtime.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::ipc::testing {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-ipc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct CoreFixture {
    TempDir dir;
    contracts::ManualClock clock;
    contracts::runtime::ManualTimers timers{clock};
    contracts::fakes::Runtime runtime;  // after what the tasks use
    std::optional<core::Core> core;

    CoreFixture() : CoreFixture(core::CoreServices{}) {}
    // With the given implementations in place of this build's stand-ins, the clock at `now`, and the Core drawing
    // from `random` when one is given.
    explicit CoreFixture(core::CoreServices services, std::chrono::system_clock::time_point now = {},
                         contracts::RandomSource* random = nullptr)
        : clock(now) {
        std::optional<std::expected<core::Core, contracts::CoreError>> started;
        runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto start = core::start_core_services(
                dir.path(), core::CoreRuntime{runtime.pool.get_executor(), runtime.io.get_executor(), &timers, random},
                std::move(services));
            started.emplace(co_await std::move(start));
        });
        if (!runtime.run_until([&] { return started.has_value(); }) || !*started) {
            ADD_FAILURE() << "the Core did not start";
            std::abort();
        }
        core.emplace(std::move(**started));
    }

    store::Store& store() { return *core->store(); }

    // One statement on the writer connection; its own change records are not published.
    void execute(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto done = store::write_transaction(
            store(), [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                auto ran = store::run_statement(db, sql, params);
                if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
                return {};
            });
        ASSERT_TRUE(done) << sql;
    }
};

}  // namespace quillpost::ipc::testing
