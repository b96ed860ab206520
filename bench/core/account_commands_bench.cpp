// The accounts window's heavier reads and writes through the Core, as its commands run them:
// - an account's statistics over 200,000 messages in 500 folders (time per call, and the resident memory after the
//   calls against before them: it must stay flat);
// - preferences saved by 8 callers at once (p99 of one save, and whether every caller's last value survived);
// - the job list over 10,000 jobs.
// The store is filled with SQL once per run; QUILLPOST_BENCH_MESSAGES sets another message count.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "resident_memory.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_changes.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/preferences.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
namespace asio = boost::asio;

// Bridges a coroutine to a thread that waits on a future. The promise is borrowed, so its owner
// must keep it alive until the value is set. An exception from the operation leaves it unset here
// and travels on to the completion handler of co_spawn.
template <class T>
contracts::runtime::Awaitable<void> fulfil(std::promise<T>* promise, contracts::runtime::Awaitable<T> operation) {
    auto value = co_await std::move(operation);
    promise->set_value(std::move(value));
}

// Values below 1000 are raised to 1000. Text that is not a number reads as 0 and so also gives
// 1000, while an unset variable gives 200,000.
std::int64_t message_count() {
    if (const char* text = std::getenv("QUILLPOST_BENCH_MESSAGES")) return std::max<std::int64_t>(1000, std::atoll(text));
    return 200'000;
}

// Runs one statement in a write transaction of its own. A failure ends the process, because
// timings over a partly filled store would mean nothing.
void run_sql(store::Store& db_store, const std::string& sql) {
    auto done = store::write_transaction(
        db_store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            auto ran = store::run_statement(db, sql, {});
            if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
            return {};
        });
    if (!done) std::abort();
}

// A Core on a data folder filled once: one IMAP account with 500 folders (all but one synchronised) holding the
// messages, a third of them unread, half downloaded; 10,000 finished jobs.
class Fixture {
  public:
    // The order matters: fill() opens the store itself and lets go of it on return, before the
    // Core starts on the same folder. The I/O thread has to run before the first block(), which
    // would otherwise wait for a coroutine that nobody resumes.
    Fixture() {
        // The process id keeps the folders of two runs at the same time apart.
        dir_ = std::filesystem::temp_directory_path() / ("quillpost-bench-accounts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "profile-default");
        fill();
        io_thread_ = std::thread([this] { io_.run(); });
        auto started = block(core::start_core(dir_ / "profile-default",
                                              core::CoreRuntime{pool_.get_executor(), io_.get_executor(), nullptr}));
        if (!started) std::abort();
        core_.emplace(std::move(*started));
    }
    // The Core goes first, while the I/O thread and the pool still run. Then the guard is dropped
    // and the context stopped, so that run() returns and the thread can be joined. The folder is
    // deleted last, when no thread of this fixture is left to use it.
    ~Fixture() {
        core_.reset();
        guard_.reset();
        io_.stop();
        io_thread_.join();
        pool_.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs the operation on the Core's runtime and waits for it on this thread.
    template <class T>
    T block(contracts::runtime::Awaitable<T> operation) {
        // The promise lives in this frame, which stays in place because get() waits for the
        // result. Calling this from the I/O thread would deadlock: that thread would wait for work
        // only it can run.
        std::promise<T> promise;
        auto future = promise.get_future();
        // The handler passes on a failure only, since fulfil has already set the value on success.
        // get() then rethrows the exception on the calling thread.
        asio::co_spawn(io_, fulfil(&promise, std::move(operation)), [&promise](std::exception_ptr failure) {
            if (failure) promise.set_exception(failure);
        });
        return future.get();
    }

    core::Core& core() { return *core_; }
    contracts::LocalId account() const { return account_; }

  private:
    void fill() {
        auto opened = store::open_store(dir_ / "profile-default");
        if (!opened) std::abort();
        store::Store& db_store = **opened;
        run_sql(db_store,
                "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                "VALUES('imap','Work','work@example.org','#123456','{}',0)");
        account_ = contracts::LocalId(1);
        auto id = store::read_with(db_store, [](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto read = store::query_value<std::int64_t>(db, "SELECT max(id) FROM accounts WHERE kind='imap'", {});
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return *read;
        });
        if (!id) std::abort();
        // The id the database gave the account is what the folders, messages and jobs below refer
        // to.
        account_ = contracts::LocalId(*id);
        const std::string account = std::to_string(*id);
        // The CASE has no ELSE, so folder 500 gets a NULL sync token while folders 1 to 499 get
        // 'token'.
        run_sql(db_store,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) "
                "INSERT INTO folders(account_id,name,full_path,remote_id,sync_token,last_sync_at) SELECT " +
                    account + ",'F'||i,'F'||i,'F'||i,CASE WHEN i<500 THEN 'token' END,1700000000+i FROM n");
        const std::int64_t total = message_count();
        // Each transaction writes at most 20,000 messages. The first covers i = 0 to 19,999, the
        // next starts at 20,000, and the last is cut to the total.
        for (std::int64_t from = 0; from < total; from += 20'000) {
            const std::int64_t to = std::min(total, from + 20'000);
            // The recursion stops at to - 1, so neighbouring batches do not overlap. The folder is
            // the account's lowest folder id plus i % 500, which relies on the 500 folder ids
            // being consecutive. Message 7, for example, lands in the lowest id plus 7 with size
            // 1007, marked seen and with its body cached; message 6 is unread and not cached.
            run_sql(db_store,
                    "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i+1 FROM n WHERE i<" +
                        std::to_string(to - 1) +
                        ") INSERT INTO messages(account_id,folder_id,remote_id,size,received_at,from_json,subject,"
                        "seen,body_cached) SELECT " +
                        account + ",(SELECT min(id) FROM folders WHERE account_id=" + account +
                        ")+(i%500),'m'||i,1000+(i%5000),1600000000+i,'[]','Report '||i,(i%3)<>0,(i%2) FROM n");
        }
        // The kind is stored as JSON text, which is why it carries double quotes inside the SQL
        // quotes. The account id is likewise written as a JSON string, in the source and the
        // target alike.
        run_sql(db_store,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) INSERT INTO jobs(kind,"
                "source_json,target_json,state,created_at,updated_at) SELECT '\"ExportFile\"','{\"account_id\":\"" +
                    account +
                    "\",\"folder_ids\":[],\"calendar_ids\":[],\"addressbook_ids\":[],\"recursive\":false}',"
                    "'{\"account_id\":\"" +
                    account +
                    "\",\"folder_ids\":[],\"calendar_ids\":[],\"addressbook_ids\":[],\"recursive\":false}',"
                    "'done',i,i FROM n");
    }

    std::filesystem::path dir_;
    contracts::LocalId account_;
    asio::io_context io_;
    // Keeps run() from returning while no operation is pending between two block() calls. It is
    // built from io_, so it must be declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
    asio::thread_pool pool_{4};
    std::thread io_thread_;
    // Optional because the Core can start only once the store is filled, and has to be destroyed
    // before the runtime is stopped.
    std::optional<core::Core> core_;
};

// Built on the first call and shared by the benchmarks here, so the store is filled once per
// process and not at all when none of them runs. Preferences saved by one benchmark therefore stay
// in place for the next.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_AccountStatistics(benchmark::State& state) {
    auto& f = fixture();
    // One call first, so that the caches the first read fills are not counted as growth.
    if (!f.block(core::account_statistics(f.core(), f.account()))) std::abort();
    const long before = bench::resident_kib();
    std::uint64_t messages = 0;
    for (auto _ : state) {
        auto statistics = f.block(core::account_statistics(f.core(), f.account()));
        if (!statistics) std::abort();
        messages = statistics->messages;
        benchmark::DoNotOptimize(messages);
    }
    state.counters["messages"] = static_cast<double>(messages);
    // The difference may be negative when the process has given memory back.
    state.counters["rss_growth_kib"] = static_cast<double>(bench::resident_kib() - before);
}
// A fixed 50 calls keep the memory growth comparable between runs, as it would otherwise depend on
// how many iterations the library picks.
BENCHMARK(BM_AccountStatistics)->Unit(benchmark::kMillisecond)->Iterations(50);

// The eight callers each own one integer preference and write it over and over; the last value each wrote must be
// the stored one.
void BM_SettingsSetEightCallers(benchmark::State& state) {
    auto& f = fixture();
    // The bounds are inclusive. No two entries may share a key, or one caller's write would look
    // like another's lost update.
    struct Owned {
        std::string key;
        std::int64_t low;
        std::int64_t high;
    };
    const std::vector<Owned> owned{{"layout.folder_width", 160, 420}, {"layout.list_width", 240, 900},
                                   {"layout.list_height", 160, 1000}, {"ai.writing_length", 1, 5},
                                   {"ai.appointment_minutes", 15, 240}, {"mail.view_unread", 0, 1},
                                   {"mail.view_flagged", 0, 1},        {"mail.view_attachments", 0, 1}};
    const int saves = static_cast<int>(state.range(0));
    std::vector<double> latencies;
    bool lost = false;
    for (auto _ : state) {
        // Both lists get their full size before the threads start, and each thread touches only
        // the element of its own index, so no lock is needed.
        std::vector<std::vector<double>> per_caller(owned.size());
        std::vector<contracts::JsonValue> last(owned.size());
        std::vector<std::thread> callers;
        for (std::size_t c = 0; c < owned.size(); ++c) {
            callers.emplace_back([&, c] {
                const auto& mine = owned[c];
                for (int i = 0; i < saves; ++i) {
                    // Walks through the range and starts again at its end. For the range 1 to 5
                    // the values go 1, 2, 3, 4, 5, 1 and so on; with 50 saves the last has i = 49
                    // and writes 5.
                    const std::int64_t n = mine.low + (i % (mine.high - mine.low + 1));
                    // An upper bound of 1 marks a preference as a boolean, so it is sent as true
                    // or false and not as a number.
                    contracts::JsonValue value = mine.high == 1 ? contracts::JsonValue(n == 1) : contracts::JsonValue(n);
                    contracts::JsonValue::Object patch;
                    patch.emplace(mine.key, value);
                    const auto start = std::chrono::steady_clock::now();
                    auto saved = f.block(core::save_preferences(f.core(), contracts::JsonValue(std::move(patch))));
                    per_caller[c].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    if (!saved) std::abort();
                    // Recorded only after the save succeeded, so it holds the value the store has
                    // to show at the end.
                    last[c] = value;
                }
            });
        }
        // All callers must be finished before the preferences are read back; a save still under
        // way would make the comparison meaningless.
        for (auto& caller : callers) caller.join();
        for (auto& list : per_caller) latencies.insert(latencies.end(), list.begin(), list.end());
        auto stored = f.block(core::read_preferences(f.core()));
        if (!stored) std::abort();
        for (std::size_t c = 0; c < owned.size(); ++c)
            if (stored->at(owned[c].key) != last[c]) lost = true;
    }
    std::sort(latencies.begin(), latencies.end());
    // Takes the element at the rounded-down position in the sorted list, which must not be empty.
    // Three iterations of 8 callers with 50 saves give 1,200 latencies, so the 99th percentile is
    // index 1187, from 0.99 * 1199.
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["lost_updates"] = lost ? 1 : 0;
}
// Real time is measured because the saves run on other threads, while the benchmark's own thread
// mostly waits in join().
BENCHMARK(BM_SettingsSetEightCallers)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_JobsList(benchmark::State& state) {
    auto& f = fixture();
    std::size_t listed = 0;
    for (auto _ : state) {
        auto jobs = f.block(core::list_jobs(f.core()));
        if (!jobs) std::abort();
        listed = jobs->size();
        benchmark::DoNotOptimize(listed);
    }
    // The length of the last list returned, so that the time can be read against the number of
    // jobs it covers.
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_JobsList)->Unit(benchmark::kMillisecond);

}  // namespace
