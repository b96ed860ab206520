// Opening the store: a new data folder (creation and every migration step), and a current store holding
// range(0) messages (no migration; the start-up repairs and the pools only).

#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillpost::store;

// Times open_store on folders of its own under the system's temporary directory. scratch_folder
// only builds a path with a random suffix, so that runs don't meet each other's data; the
// directory itself comes into being when the store is opened. One benchmark opens a fresh path in
// each iteration and deletes it again, the other fills one store up front and then opens it over
// and over.
fs::path scratch_folder(std::string_view name) {
    std::random_device device;
    return fs::temp_directory_path() / ("quillpost-bench-" + std::string(name) + "-" + std::to_string(device()));
}

void BM_OpenNewStore(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = scratch_folder("new");
        state.ResumeTiming();
        auto store = open_store(folder);
        if (!store) state.SkipWithError(to_string(store.error()).c_str());
        benchmark::DoNotOptimize(store);
        state.PauseTiming();
        // Assigning an error drops the handle held in `store`, so the folder is deleted after this
        // loop has let go of it, and neither step is timed.
        store = std::unexpected(StoreError(store_error::NotFound{}));
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenNewStore)->Unit(benchmark::kMillisecond);

void BM_OpenStoreWithMessages(benchmark::State& state) {
    const auto folder = scratch_folder("full");
    const std::int64_t messages = state.range(0);
    {
        // The inner block ends the filling store's life here, so that the openings below start
        // without this handle still held.
        auto store = open_store(folder);
        if (!store) {
            state.SkipWithError(to_string(store.error()).c_str());
            return;
        }
        auto filled =
            write_transaction(**store, [messages](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                // The recursive query counts from 1 up to `messages`, which makes the rows in one
                // statement: for 200,000 the last is 'r200000'. i%2 marks odd rows seen, leaving
                // 100,000 unread. The settings row is the interrupted staging that the first
                // opening repairs.
                auto done = execute_batch(
                    db,
                    "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
                    " VALUES(1,'imap','A','a@example.org','#000000','{}',0);"
                    "INSERT INTO folders(id,account_id,name,full_path,role,remote_id) "
                    "VALUES(1,1,'Inbox','Inbox','inbox','INBOX');"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(messages) + ")"
                    " INSERT INTO messages(account_id,folder_id,remote_id,received_at,from_json,subject,seen)"
                    " SELECT 1,1,'r'||i,1700000000+i,'[]','Subject '||i,i%2 FROM n;"
                    "INSERT INTO settings VALUES('internal.sync_staging.1','true')");
                if (!done) return std::unexpected(done.error());
                return {};
            });
        if (!filled) {
            state.SkipWithError(to_string(filled.error()).c_str());
            return;
        }
    }
    // The first opening repairs the interrupted sync staging; the timed ones find nothing to repair, as a start does.
    if (auto first = open_store(folder); !first) {
        state.SkipWithError(to_string(first.error()).c_str());
        return;
    }
    for (auto _ : state) {
        // The handle goes out of scope at the end of each iteration, so the time covers letting
        // the store go as well as opening it.
        auto store = open_store(folder);
        if (!store) state.SkipWithError(to_string(store.error()).c_str());
        benchmark::DoNotOptimize(store);
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenStoreWithMessages)->Arg(200'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
