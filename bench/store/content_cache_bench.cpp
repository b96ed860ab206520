// The content cache at scale: one pruning sweep over 100,000 cached bodies in batches of 500 (every message older
// than the device mail period, one in twenty flagged and kept), all in one folder or spread over 50, and choosing
// the next batch of 20 bodies to download among 1,000,000 messages, with plenty of budget left and with almost
// none (most candidates too large).
// Set QUILLPOST_BENCH_MESSAGES to change the size of the download store.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_directory.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
using namespace quillpost::store;

// The present moment of every run, fixed rather than read from the clock, so that message ages,
// the pruning cutoff and the download window come out the same each time.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

// A store with one account and its inbox, ready to fill. `store` is a reference into `directory`,
// so `directory` has to stay declared before it, and the constructor can call `write` only because
// both are initialised before its body runs.
struct BenchStore {
    quillpost::bench::BenchDirectory directory;
    std::shared_ptr<Store>& store = directory.store;
    std::int64_t account = 0;
    std::int64_t inbox = 0;

    explicit BenchStore(std::string_view name) : directory(name) {
        write([&](sqlite3& db) {
            account = bench::add_bench_account(db, "imap");
            inbox = bench::add_bench_folder(db, account, "Inbox", "inbox", "INBOX");
        });
    }

    // Runs `work` in one write transaction. `work` returns nothing, so only a failure of the
    // transaction itself ends the program here; a step that must not fail has to check its own
    // result, as the insertion in fill_cached does.
    template <class F>
    void write(F&& work) {
        auto done =
            write_transaction(*store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                work(db);
                return {};
            });
        if (!done) std::abort();
    }

    // Cached messages through the store's own insertion (thread, full-text entry, sidecar), in transactions of
    // 2,000; the blob rows stand in for files, which pruning never reads. With several folders the messages come
    // folder after folder, as a first synchronisation stores them.
    void fill_cached(std::int64_t count, std::int64_t received, std::int64_t folders = 1) {
        // The inbox is the first home and counts as one of `folders`, so the default of 1 adds no
        // folder.
        std::vector<std::int64_t> homes{inbox};
        write([&](sqlite3& db) {
            for (std::int64_t f = 1; f < folders; ++f) {
                homes.push_back(bench::add_bench_folder(db, account, "Folder " + std::to_string(f)));
            }
        });
        // Rounded up, so that i / per_folder stays below `folders`: 10 messages over 3 folders
        // give 4 each, and the last message, 9, lands in home 2. 100,000 over 50 give 2,000 each.
        const std::int64_t per_folder = (count + folders - 1) / folders;
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t n = std::min<std::int64_t>(2000, count - done);
            write([&](sqlite3& db) {
                for (std::int64_t i = done; i < done + n; ++i) {
                    // The number makes the bytes of each message differ, so that the messages do
                    // not all share one fingerprint and one blob.
                    const std::string raw = "Subject: message " + std::to_string(i) + "\r\n\r\nbody of message " +
                                            std::to_string(i) + " with a few words of text";
                    MessageProjection projection;
                    // The times go back at most 999 seconds from `received` and then repeat, so
                    // among 100,000 messages each second is shared by 100 of them, and order by
                    // time alone does not tell them apart.
                    projection.received_at = contracts::DateTime::from_unix(received - i % 1000);
                    projection.flags.flagged = i % 20 == 0;
                    projection.raw.assign(raw.begin(), raw.end());
                    projection.fingerprint = contracts::Fingerprint::of(std::string_view(raw));
                    (void)add_blob_reference(db, projection.fingerprint, raw.size());
                    MessageEnvelope envelope;
                    envelope.from = {contracts::Address{std::string("Sender"), "sender@example.org"}};
                    envelope.subject = "message " + std::to_string(i);
                    records::SearchDocument document{envelope.subject, "Sender sender@example.org", "",
                                                     "body of message with a few words of text", ""};
                    const std::string remote = "uid-" + std::to_string(i);
                    if (!insert_message(db, contracts::LocalId(homes[i / per_folder]), contracts::LocalId(account),
                                        projection, envelope, document, std::nullopt, remote)) {
                        std::abort();
                    }
                    (void)run_statement(db, "INSERT INTO mobile_cache_blobs(hash) VALUES(?1)",
                                        {projection.fingerprint});
                }
            });
            done += n;
        }
    }
};

// Each iteration needs a full store again, because the sweep removes what it measures; building
// and deleting that store happen while the timer is paused.
void BM_PruneDeviceMailCache(benchmark::State& state) {
    const std::int64_t bodies = state.range(0);
    std::int64_t batches = 0;
    std::int64_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<BenchStore>("prune");
        bench->write([&](sqlite3& db) {
            (void)run_statement(db, "INSERT INTO mobile_device_policy VALUES(1,1073741824)");
            (void)run_statement(db,
                                "INSERT INTO mobile_account_policy(account_id,mail_days,generation) VALUES(?1,30,1)",
                                {bench->account});
        });
        // Sixty days old against the cutoff of thirty below, so age alone spares no message.
        bench->fill_cached(bodies, kNow - 60 * kDay, state.range(1));
        // The 30 and the 1 repeat the mail_days and generation written to the account's policy row
        // above; change them together.
        const MobileMailPlan request{contracts::DateTime::from_unix(kNow - 30 * kDay), 30,
                                        contracts::LocalId(bench->account), 1};
        state.ResumeTiming();
        // Where the next batch resumes: empty for the first call, then what the last batch handed
        // back, until a batch hands back none.
        std::optional<contracts::LocalId> after;
        do {
            auto batch = prune_device_mail_cache(*bench->store, request, after);
            if (!batch) {
                state.SkipWithError(to_string(batch.error()).c_str());
                return;
            }
            ++batches;
            removed += batch->removed;
            after = batch->next_after;
        } while (after);
        state.PauseTiming();
        bench.reset();
        // The timer must be running again before the iteration ends, since the next one starts by
        // pausing it.
        state.ResumeTiming();
    }
    state.counters["batches"] = benchmark::Counter(static_cast<double>(batches), benchmark::Counter::kAvgIterations);
    state.counters["removed"] = benchmark::Counter(static_cast<double>(removed), benchmark::Counter::kAvgIterations);
    // An inverted rate: the library divides the value by the elapsed seconds and takes the
    // reciprocal. 400 batches in 8 s give 0.4 / 8 = 0.05, inverted 20 ms per batch.
    state.counters["ms_per_batch"] = benchmark::Counter(static_cast<double>(batches) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Without a fixed count the library would repeat the sweep until it had timed enough, filling a
// new store of 100,000 messages each time.
BENCHMARK(BM_PruneDeviceMailCache)
    ->Args({100'000, 1})
    ->Args({100'000, 50})
    ->ArgNames({"bodies", "folders"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Never below 1,000: a smaller number is raised to it, as is text that is no number, which atoll
// reads as 0.
std::int64_t download_store_size() {
    if (const char* text = std::getenv("QUILLPOST_BENCH_MESSAGES")) {
        return std::max<std::int64_t>(1000, std::atoll(text));
    }
    return 1'000'000;
}

// Header rows only, written by one statement each: half of them cached, sizes of 1 KiB to 256 KiB, spread over
// two years; every fiftieth one deferred as too large.
BenchStore& download_store() {
    // Built on the first call and shared by every later run, since the library may call a
    // benchmark function several times; its folder goes when the program exits.
    static std::unique_ptr<BenchStore> bench = [] {
        auto made = std::make_unique<BenchStore>("downloads");
        const std::int64_t count = download_store_size();
        // The multipliers scatter sizes and dates so that neither follows the ids: message 2 gets
        // 1024 + 15838 = 16862 bytes. Every fiftieth id is even and so uncached, which makes
        // 20,000 deferred bodies in 1,000,000. The 365-day window leaves about half the messages
        // outside it. ANALYZE comes last, so that SQLite's planner has statistics on the filled
        // tables.
        made->write([&](sqlite3& db) {
            (void)run_statement(db, "INSERT INTO threads(account_id,subject_norm,newest_at) VALUES(?1,'',0)",
                                {made->account});
            (void)run_statement(
                db,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?3) "
                "INSERT INTO messages(account_id,folder_id,remote_id,thread_id,size,received_at,from_json,to_json,"
                "cc_json,subject,snippet,body_cached,seen) SELECT ?1,?2,'uid-'||i,(SELECT max(id) FROM threads),"
                "1024+(i*7919)%261120,?4-(i*104729)%(730*86400),'[]','[]','[]','s','',i%2,i%3=0 FROM n",
                {made->account, made->inbox, count, kNow});
            (void)run_statement(db,
                                "INSERT INTO mobile_deferred_bodies(message_id,required_bytes) SELECT id,size FROM "
                                "messages WHERE id%50=0 AND body_cached=0");
            (void)run_statement(db, "INSERT INTO desktop_content_policy VALUES(1,26843545600)");
            (void)run_statement(db,
                                "INSERT INTO settings(key,value_json) VALUES(?1,"
                                "'{\"download_on_open\":false,\"window\":{\"Days\":365}}')",
                                {"internal.mail_download.v1." + std::to_string(made->account)});
            (void)execute_batch(db, "ANALYZE");
        });
        return made;
    }();
    return *bench;
}

void BM_NextBodyDownloadBatch(benchmark::State& state) {
    BenchStore& bench = download_store();
    // Bytes left under the budget: plenty, or 4 KiB (most uncached bodies no longer fit).
    const std::int64_t left = state.range(0);
    // Set on every run, because the shared store still holds the usage of the run before. The
    // figure must equal the one in desktop_content_policy for `left` to be what remains. With
    // 4,096 left, about one uncached body in 85 is small enough.
    bench.write([&](sqlite3& db) { (void)run_statement(db, "UPDATE content_usage SET bytes=26843545600-?1", {left}); });
    std::size_t rows = 0;
    for (auto _ : state) {
        // Nothing is downloaded between iterations, so each one asks the same question of the same
        // rows.
        auto batch = next_body_download_batch(*bench.store, contracts::LocalId(bench.account), 20, kNow);
        if (!batch) {
            state.SkipWithError(to_string(batch.error()).c_str());
            return;
        }
        rows = batch->size();
        benchmark::DoNotOptimize(batch);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["store_messages"] = static_cast<double>(download_store_size());
}
// With the larger argument the budget never limits a batch: 20 bodies of at most 262,143 bytes
// need about 5.2 million.
BENCHMARK(BM_NextBodyDownloadBatch)->Arg(10'000'000'000)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
