// Removing an account of 100,000 messages through the removal worker's pass (batches of 128, 5 ms apart, each a
// background-class write) while the user changes a flag of another account every 20 ms: the total time, the
// flag change's wait at the 50th, 99th percentile and worst, and how much the resident memory grew. Then one
// configuration exchange pass over 512 snapshot files of 32 MiB in all: its time and the peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "resident_memory.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/configuration_exchange.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
namespace fs = std::filesystem;
namespace rt = contracts::runtime;

// A Core on an empty temporary folder whose I/O context has no thread of its own: its handlers
// advance only while run() is executing on the calling thread. The pool has four threads that work
// independently of that.
struct Harness {
    fs::path dir;
    boost::asio::io_context io;
    boost::asio::thread_pool pool{4};
    std::optional<core::Core> core;

    explicit Harness(std::string_view name, bool sharing) {
        dir = fs::temp_directory_path() / ("quillpost-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        core::CoreServices services;
        services.options.configuration_sync_available = sharing;
        // The benchmark runs the worker's pass itself; the Core's own worker would race it for the same account.
        services.cleanup = core::idle_account_cleanup();
        // run() can be used before the Core exists, as it needs only the I/O context. The Core is
        // stored from within the callback, so it is set by the time the constructor returns.
        run(core::start_core_services(dir, core::CoreRuntime{pool.get_executor(), io.get_executor(), nullptr, nullptr},
                                      std::move(services)),
            [&](auto started) {
                if (!started) {
                    std::fprintf(stderr, "start failed: %s\n", started.error().message.c_str());
                    std::abort();
                }
                core.emplace(std::move(*started));
            });
    }
    // The Core is destroyed while its executors still exist, then the pool is joined, and only
    // then is the folder deleted.
    ~Harness() {
        core.reset();
        io.stop();
        pool.join();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    template <class T, class F>
    void run(rt::Awaitable<T> awaitable, F done) {
        // The task refers to this flag and to the callback in the current frame, so the function
        // may not return before the task is done. The callback runs on the calling thread, inside
        // run_one(), and can therefore use the caller's local variables without a lock.
        bool finished = false;
        rt::spawn_task(io.get_executor(), [&, a = std::move(awaitable)]() mutable -> rt::Awaitable<void> {
            done(co_await std::move(a));
            finished = true;
        }).detach();
        // A context that ran out of work counts as stopped, and run_one() would return at once
        // without running anything. Restarting it lets run() be called again and again.
        io.restart();
        while (!finished) io.run_one();
    }
    // Valid only once the Core has started, since the optional is dereferenced without a check.
    store::Store& store() { return *core->store(); }
};

// Creates an IMAP account with a single inbox in one transaction. Returns the account's id and
// hands the inbox's id back through the last parameter.
std::int64_t make_account(store::Store& store, std::string_view email, std::int64_t& inbox) {
    std::int64_t account = 0;
    auto made = store::write_transaction(store, [&](sqlite3& db, std::vector<store::StoreChange>&)
                                                    -> std::expected<void, store::StoreError> {
        (void)store::run_statement(db,
                                   "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                                   "VALUES('imap','A',?1,'#123456','{}',0)",
                                   {email});
        // last_insert_rowid() reports the latest insert on this connection, so the id must be read
        // before the folder is inserted.
        account = *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
        (void)store::run_statement(db,
                                   "INSERT INTO folders(account_id,name,full_path,role,remote_id) "
                                   "VALUES(?1,'Inbox','Inbox','inbox','INBOX')",
                                   {account});
        inbox = *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
        return {};
    });
    if (!made) std::abort();
    return account;
}

// Inserts the messages in transactions of 2,000: 100,000 messages take 50 of them, while 100
// messages fit into one, cut short by the std::min below.
void fill(store::Store& store, std::int64_t account, std::int64_t inbox, std::int64_t count) {
    constexpr std::int64_t kBatch = 2000;
    for (std::int64_t done = 0; done < count; done += kBatch) {
        auto inserted = store::write_transaction(store, [&](sqlite3& db, std::vector<store::StoreChange>&)
                                                            -> std::expected<void, store::StoreError> {
            for (std::int64_t i = done; i < std::min(count, done + kBatch); ++i) {
                // The account id and the number in the Message-ID make each text unique, even
                // between the two accounts. Their fingerprints therefore differ, and no message of
                // the kept account refers to the same blob as one being removed.
                const std::string raw = "From: a@example.org\r\nSubject: Message " + std::to_string(i) +
                                        "\r\nMessage-ID: <" + std::to_string(account) + "." + std::to_string(i) +
                                        "@example.org>\r\n\r\nBody of message " + std::to_string(i) + "\r\n";
                store::MessageProjection projection;
                projection.received_at = contracts::DateTime::from_unix(1'700'000'000 + i);
                projection.fingerprint = contracts::Fingerprint::of(std::string_view(raw));
                projection.raw.assign(raw.begin(), raw.end());
                store::MessageEnvelope envelope;
                envelope.subject = "Message " + std::to_string(i);
                // The reference to the raw text is taken in the same transaction as the message
                // that needs it, and with the same fingerprint.
                if (auto held = store::add_blob_reference(db, projection.fingerprint, raw.size()); !held)
                    return std::unexpected(store::StoreError(held.error()));
                auto id = store::insert_message(db, contracts::LocalId(inbox), contracts::LocalId(account), projection,
                                                envelope,
                                                store::records::SearchDocument{envelope.subject, "a", "", raw, ""});
                if (!id) return std::unexpected(id.error());
            }
            return {};
        });
        if (!inserted) {
            std::fprintf(stderr, "insert failed: %s\n", store::to_string(inserted.error()).c_str());
            std::abort();
        }
    }
}

// Fills two accounts and marks one for removal with the clock paused, then runs the removal on
// this thread while a second thread keeps changing a flag in the other account. The counters set
// at the end carry the results.
void BM_RemoveAccountOf100000Messages(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Harness bench("removal", false);
        std::int64_t removed_inbox = 0;
        std::int64_t kept_inbox = 0;
        const auto removed = make_account(bench.store(), "removed@example.org", removed_inbox);
        const auto kept = make_account(bench.store(), "kept@example.org", kept_inbox);
        fill(bench.store(), removed, removed_inbox, 100'000);
        fill(bench.store(), kept, kept_inbox, 100);
        // Picks the lowest message id of the kept account, so that the removal never deletes the
        // message whose flag is being changed.
        const auto flagged = *store::read_with(bench.store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto id = store::query_value<std::int64_t>(db, "SELECT MIN(id) FROM messages WHERE account_id=?1", {kept});
            if (!id) return std::unexpected(store::StoreError(id.error()));
            return *id;
        });
        // Marking comes before the pass and outside the measured time.
        bench.run(core::begin_account_removal(*bench.core, contracts::LocalId(removed)), [](auto marked) {
            if (marked) return;
            std::fprintf(stderr, "marking failed: %s\n", marked.error().message.c_str());
            std::abort();
        });
        // Taken after both accounts are filled, so the growth does not include the memory used for
        // filling.
        const long rss_before = bench::resident_kib();
        state.ResumeTiming();

        // The user's flag changes, on a thread of their own, as foreground writes.
        std::atomic<bool> done{false};
        // This list and the busy counter need no lock: only the user thread writes them, and they
        // are read after it has been joined. The stop flag is read while the thread runs, so it is
        // atomic.
        std::vector<double> waits;
        int busy = 0;
        std::thread user([&] {
            bool seen = false;
            while (!done) {
                // Set once per change and not per attempt, so the retries below add to the same
                // wait.
                const auto start = std::chrono::steady_clock::now();
                // A write the store answers "Busy" is tried again, as the Core's flag change is; the wait counts
                // until it lands.
                for (;;) {
                    contracts::FlagsPatch patch;
                    patch.seen = seen;
                    const std::array<contracts::LocalId, 1> ids{contracts::LocalId(flagged)};
                    auto written = store::set_message_flags(bench.store(), ids, patch, false);
                    if (written) break;
                    // Busy can show up either as the error's content or as its kind, and both lead
                    // to another attempt. Any other error ends the process.
                    if (written.error().get<store::store_error::Busy>() == nullptr && written.error().kind() != store::StoreErrorKind::Busy) {
                        std::fprintf(stderr, "flag change failed: %s\n", store::to_string(written.error()).c_str());
                        std::abort();
                    }
                    // Counts refused attempts. The next one follows at once, without a pause.
                    ++busy;
                }
                // Flipping the value makes each write ask for the opposite of the one before.
                seen = !seen;
                waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                // The pause starts after the write has landed, so two changes are 20 ms plus the
                // wait apart.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        // A pass that meets a busy store fails and the worker tries again; here at once instead of after 5 s.
        int passes = 0;
        // The pass yields true when it has to be repeated. Success at the first attempt leaves
        // passes at 1, and after 100 attempts the loop ends whatever the result.
        for (bool failed = true; failed && passes < 100; ++passes)
            bench.run(core::run_account_removal_pass(*bench.core), [&](bool result) { failed = result; });
        state.counters["passes"] = passes;
        // Read before the user thread is told to stop, so removal_s does not include waiting for
        // its last pause to end.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        user.join();
        state.PauseTiming();
        std::sort(waits.begin(), waits.end());
        // Expects the list to be sorted and takes the element at the rounded-down position: with
        // 101 waits, 0.99 gives index 99. An empty list gives 0.
        auto at = [&](double q) { return waits.empty() ? 0.0 : waits[static_cast<std::size_t>(q * (waits.size() - 1))]; };
        state.counters["removal_s"] = seconds;
        state.counters["flag_p50_ms"] = at(0.50);
        state.counters["flag_p99_ms"] = at(0.99);
        state.counters["flag_max_ms"] = waits.empty() ? 0.0 : waits.back();
        state.counters["flag_writes"] = static_cast<double>(waits.size());
        state.counters["flag_busy_retries"] = busy;
        // Resident memory is read in KiB, so dividing by 1024 gives MiB.
        state.counters["rss_growth_mib"] = static_cast<double>(bench::resident_kib() - rss_before) / 1024.0;
        state.ResumeTiming();
    }
}
// A single iteration, since each one would fill 100,000 messages anew and the counters describe
// one removal. Real time is used because work also runs on the pool's threads.
BENCHMARK(BM_RemoveAccountOf100000Messages)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The highest resident memory of the process so far, which Linux reports in KiB. It never falls
// again, so whatever ran earlier in the same process counts as well.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ConfigurationPass512Files32MiB(benchmark::State& state) {
    Harness bench("exchange", true);
    const fs::path drive = bench.dir / "drive";
    const fs::path folder = drive / "Quillpost" / "Configuration-v1";
    fs::create_directories(folder);
    // 511 other devices and this one's own snapshot, which the first pass publishes: 512 files.
    for (int i = 0; i < 511; ++i) {
        // Another device's small valid snapshot with one preference, padded to just under 64 KiB: 32 MiB in all.
        char device[37];
        // The text is 36 characters long, which with the closing zero fills the buffer exactly.
        // The number becomes the first eight hex digits, so i = 10 gives a name starting with
        // 0000000a and each device is different.
        std::snprintf(device, sizeof device, "%08x-1111-4111-8111-111111111111", i);
        // Spaces after the closing brace are legal JSON whitespace: they add bytes to read and
        // hash without changing the parsed content. The counter is i + 1, so it starts at 1.
        const std::string text = R"({"records":{"preference/appearance.theme":{"counter":)" + std::to_string(i + 1) +
                                 R"(,"device":")" + device + R"(","value":"dark"}},"version":1})" +
                                 std::string(65000 + static_cast<std::size_t>(i), ' ');
        // The fingerprint covers the whole text including the padding, so anything that changes
        // the text has to happen before this.
        const auto name =
            std::string(device) + "-" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(text)) + ".json";
        // The temporary stream is closed at the end of the statement, so the file is written out
        // before the next one is begun.
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // Points the store at the folder just filled. This has to happen before the first pass.
    if (!store::set_configuration_sync_enabled(bench.store(), true, drive.string())) std::abort();
    const long before = peak_kib();
    // The folder and the store are not reset between iterations, so the first of the five passes
    // meets the files fresh and the later ones meet what it left behind.
    for (auto _ : state) {
        bench.run(core::sync_icloud_configuration(*bench.core), [&](auto passed) {
            if (!passed) state.SkipWithError(passed.error().message.c_str());
        });
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak_kib()) / 1024.0;
    // Shows only what goes beyond the peak reached before the passes. If an earlier benchmark in
    // the process needed more memory, this stays at 0.
    state.counters["peak_growth_mib"] = static_cast<double>(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_ConfigurationPass512Files32MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
