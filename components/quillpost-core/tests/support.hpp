#pragma once
// Shared helpers of the Core tests: a data folder, a runtime whose loop the test turns, recording stand-ins of the
// subsystems the Core reaches, and real RFC 5322 messages put into the store the way the product stores them.

#include <functional>
#include <gtest/gtest.h>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_runtime.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core::testing {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name over the X characters, so it needs a string it may change.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-core-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // The temporary directory may itself be reached through a link, as on macOS. With the
        // resolved path, comparisons against paths the Core reports hold.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        // With an error code the removal does not throw out of the destructor, and a folder the
        // test has already deleted is no problem.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

using Runtime = contracts::fakes::Runtime;

template <class T>
T await_on(Runtime& runtime, rt::Awaitable<T> awaitable, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Optional, so that T needs no default constructor and an arrived result can be told from one
    // still pending.
    std::optional<T> out;
    // The awaitable is moved into the lambda and from there into co_await, hence `mutable`. The
    // result goes by reference into `out`, on this function's stack, which is why the loop below
    // turns until it is filled.
    runtime.spawn([&, a = std::move(awaitable)]() mutable -> rt::Awaitable<void> {
        auto value = co_await std::move(a);
        out.emplace(std::move(value));
    });
    EXPECT_TRUE(runtime.run_until([&] { return out.has_value(); }, limit));
    return std::move(*out);
}

// Records every call; a wake-up of an account listed in `refuse` fails.
class RecordingSync final : public AccountSync {
  public:
    struct Wake {
        LocalId account;
        bool refresh = false;
        friend bool operator==(const Wake&, const Wake&) = default;
    };
    std::expected<void, CoreError> wake_account_sync(LocalId account, bool refresh) override {
        std::lock_guard lock(mutex);
        // Recorded before the refusal is looked up, so a wake-up that fails still appears in the
        // list.
        wakes.push_back({account, refresh});
        if (auto found = refuse.find(account); found != refuse.end()) return std::unexpected(found->second);
        return {};
    }
    std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> scheduled_provider(LocalId account) override {
        std::lock_guard lock(mutex);
        auto found = providers.find(account);
        // An account without a provider is a success with a null pointer, not an error; the caller
        // has to tell the two apart.
        if (found == providers.end()) return nullptr;
        return found->second;
    }
    std::expected<void, CoreError> unschedule_account(LocalId account) override {
        std::lock_guard lock(mutex);
        unscheduled.push_back(account);
        return {};
    }
    // Takes the claimed flag changes handed to it while `take_handed` is set, holding their guards until cleared.
    bool hand_claimed_flag_change(LocalId account, store::ClaimedFlagChange change) override {
        std::lock_guard lock(mutex);
        // A change is taken only while the switch is on and its guard belongs to this account.
        // Otherwise it is dropped at the end of the call together with its guard, and false tells
        // the caller it was not taken.
        if (!take_handed || change.guard.account_id() != account) return false;
        handed.push_back(std::move(change));
        return true;
    }
    // Runs `on_announce` where set, as a round that holds the account's lock gives way when it hears of a change.
    std::shared_ptr<void> announce_flag_change(LocalId account) override {
        // The callback is copied under the lock but called after the lock is released. It may
        // therefore use this object again; the mutex is not recursive, so calling it under the
        // lock would deadlock.
        std::function<void(LocalId)> heard;
        {
            std::lock_guard lock(mutex);
            heard = on_announce;
        }
        if (heard) heard(account);
        return nullptr;
    }
    std::vector<Wake> taken_wakes() {
        std::lock_guard lock(mutex);
        // Emptying the list means each call returns only the wakes since the previous one.
        return std::exchange(wakes, {});
    }

    std::mutex mutex;
    std::vector<Wake> wakes;
    bool take_handed = false;
    std::vector<store::ClaimedFlagChange> handed;
    std::function<void(LocalId)> on_announce;
    std::vector<LocalId> unscheduled;
    std::map<LocalId, CoreError> refuse;
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers;
};

class RecordingJobs final : public JobRunner {
  public:
    void start_job(const Core&, LocalId job_id) override {
        std::lock_guard lock(mutex);
        started.push_back(job_id);
    }
    std::vector<LocalId> taken() {
        std::lock_guard lock(mutex);
        // Returns a copy and keeps the list, unlike taken_wakes. Counts add up over several starts
        // unless a test clears `started`.
        return started;
    }
    std::mutex mutex;
    std::vector<LocalId> started;
};

class CountingCleanup final : public AccountCleanup {
  public:
    void resume(const Core&) override { ++resumed; }
    std::atomic<int> resumed{0};
};

// A Core on a data folder, with recording stand-ins and manual timers.
struct CoreFixture {
    // Members are destroyed in reverse order, so the folder goes last, after the Core and the
    // runtime that may still use files in it.
    TempDir dir;
    contracts::ManualClock clock;
    // Keeps a reference to the clock, so the clock must be declared first.
    rt::ManualTimers timers{clock};
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    std::shared_ptr<RecordingJobs> jobs = std::make_shared<RecordingJobs>();
    std::shared_ptr<CountingCleanup> cleanup = std::make_shared<CountingCleanup>();
    std::shared_ptr<ChosenFiles> chosen;  // the Core's own empty set when null
    contracts::SeededRandom random{7};
    Runtime runtime;  // after what the tasks use
    // Declared after the runtime, so the Core is destroyed while the runtime still exists.
    std::optional<Core> core;
    // Installs further implementations before start-up.
    std::function<void(CoreServices&)> extra;

    CoreServices services() {
        CoreServices out;
        out.make_sync = [sync = sync](const store::StorageWorker&, const SignInContext&) { return sync; };
        out.jobs = jobs;
        out.cleanup = cleanup;
        out.chosen_files = chosen;
        if (extra) extra(out);
        return out;
    }
    CoreRuntime where() {
        // The timers and the random source are passed as plain pointers into this fixture, so a
        // Core must not outlive it.
        return CoreRuntime{runtime.pool.get_executor(), runtime.io.get_executor(), &timers, &random};
    }

    std::expected<Core, CoreError> start() {
        return await_on(runtime, start_core_services(dir.path(), where(), services()));
    }
    Core& started() {
        auto opened = start();
        if (!opened) {
            ADD_FAILURE() << opened.error().code << ": " << opened.error().message;
            // The function returns a reference and there is no Core to refer to, so the test
            // program ends here once the error has been reported.
            std::abort();
        }
        // The new Core has already been opened by the time an old one in `core` is replaced. Tests
        // that restart on the same folder reset `core` first, so that the two do not overlap.
        core.emplace(std::move(*opened));
        return *core;
    }
    store::Store& store() { return *core->store(); }

    template <class T>
    T await(rt::Awaitable<T> awaitable, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return await_on(runtime, std::move(awaitable), limit);
    }
};

// One statement on the writer connection.
inline void execute(store::Store& store, std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
    auto done = store::write_transaction(
        store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            auto ran = store::run_statement(db, sql, params);
            // Returning the error, and not just noting it, is what tells the transaction that the
            // statement failed.
            if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
            return {};
        });
    ASSERT_TRUE(done) << sql;
}

inline std::int64_t read_number(store::Store& store, std::string_view sql,
                                std::initializer_list<store::SqlParam> params = {}) {
    auto read = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value = store::query_value<std::int64_t>(db, sql, params);
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    EXPECT_TRUE(read) << sql;
    // A failed read is reported above, and the test then goes on with -1, a value no count can
    // have.
    return read.value_or(-1);
}

inline std::string read_text(store::Store& store, std::string_view sql,
                             std::initializer_list<store::SqlParam> params = {}) {
    auto read = store::read_with(store, [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
        auto value = store::query_value<std::string>(db, sql, params);
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    EXPECT_TRUE(read) << sql;
    // After a failed read the test goes on with an empty string; the failure itself is already
    // recorded.
    return read.value_or(std::string());
}

// A server account as the account-adding flow stores it.
LocalId add_account(store::Store& store, contracts::AccountKind kind, std::string_view email);

}  // namespace quillpost::core::testing
