// The write that stores a move's jobs: the 1,000 messages of a folder (four jobs of up to 256) taken into another
// folder of the same account beside an Inbox of 9,000 synced before them, queued or begun, on a store whose
// messages carry what a synced mailbox's do (a sidecar, a blob reference, a full-text entry). Each run's jobs and
// holds are taken away again between runs, untimed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_directory.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
using namespace quillpost::store;

// Times the write that creates the jobs for moving one fixed set of messages to the archive
// folder, through either of two calls. The constructor fills an account once and keeps the ids of
// the messages to be moved. Each iteration then creates the jobs from those ids, checks how many
// came back, and calls undo, without which the next iteration would meet messages already held by
// a job. Folder counts are recomputed from the messages after both the fill and the undo.
struct MoveStore {
    bench::BenchDirectory directory{"transfer-jobs"};
    // Refers to the store that `directory` owns, so it has to be declared after it: members are
    // initialised in the order of declaration.
    Store& store = *directory.store;
    std::int64_t inbox = 0;
    std::int64_t archive = 0;
    std::int64_t source = 0;
    std::vector<contracts::LocalId> source_ids;

    explicit MoveStore(std::int64_t messages) {
        auto made =
            write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                const auto account = bench::add_bench_account(db, "ews");
                inbox = bench::add_bench_folder(db, account, "Inbox", "inbox", "INBOX");
                archive = bench::add_bench_folder(db, account, "Archive", "archive", "ARCHIVE");
                source = bench::add_bench_folder(db, account, "Projects", {}, "PROJECTS");
                for (std::int64_t at = 0; at < messages; ++at) {
                    const std::string raw = "Subject: message " + std::to_string(at) + "\r\n\r\nBody of " +
                                            std::to_string(at) + " with a few words to index.\r\n";
                    MessageProjection projection;
                    projection.received_at = contracts::DateTime::from_unix(1'600'000'000 + at, 250'000'000);
                    // Every third message is unread, starting with the first: 3,334 of 10,000, of
                    // which 3,000 fall in the Inbox and 334 in the source folder.
                    projection.flags.seen = at % 3 != 0;
                    projection.fingerprint = contracts::Fingerprint::of(std::string_view(raw));
                    projection.raw.assign(raw.begin(), raw.end());
                    MessageEnvelope envelope;
                    envelope.subject = "A subject of a message of the mailbox, number " + std::to_string(at);
                    envelope.from = {contracts::Address{std::string("Sender"), "sender@example.org"}};
                    envelope.snippet = "Body of " + std::to_string(at);
                    if (auto held = add_blob_reference(db, projection.fingerprint, projection.raw.size()); !held)
                        return std::unexpected(StoreError(held.error()));
                    // The last 1,000 inserted, which are also the newest by received_at, go to the
                    // source folder: with 10,000 messages, those from 9,000 to 9,999. With 1,000
                    // messages or fewer the Inbox stays empty.
                    const bool moved = at >= messages - 1000;
                    auto id = insert_message(db, contracts::LocalId(moved ? source : inbox),
                                             contracts::LocalId(account), projection, envelope,
                                             records::SearchDocument{envelope.subject, "Sender sender@example.org", "",
                                                                     "Body of the message", ""});
                    if (!id) return std::unexpected(id.error());
                    if (moved) source_ids.push_back(*id);
                }
                // Server ids of the length an Exchange mailbox gives.
                (void)run_statement(
                    db,
                    "UPDATE messages SET remote_id='AAMkADQ1YjE2ZGJkLTRmNzktNDNhYS05ZTg0LTc4YWZhZDExNGQ4MgBGAAAAAAB'"
                    "||id",
                    {});
                // Comes after the inserts because it counts the rows present at that moment.
                return count_folders(db);
            });
        if (!made) {
            std::fprintf(stderr, "fill failed: %s\n", to_string(made.error()).c_str());
            std::abort();
        }
    }

    // The jobs and their holds taken away, the counts as they were.
    void undo() {
        auto undone =
            write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                // Messages let go of their jobs before the items and then the jobs are deleted, so
                // no message is left naming a job that is gone. The WHERE keeps the update to the
                // messages a job holds instead of rewriting the whole table.
                for (std::string_view statement :
                     {"UPDATE messages SET in_flight_job_id=NULL WHERE in_flight_job_id IS NOT NULL",
                      "DELETE FROM job_items", "DELETE FROM jobs"}) {
                    if (auto done = run_statement(db, statement, {}); !done)
                        return std::unexpected(StoreError(done.error()));
                }
                return count_folders(db);
            });
        if (!undone) std::abort();
    }

    // The folders' counts as the messages make them (none is a member of a second folder here).
    static std::expected<void, StoreError> count_folders(sqlite3& db) {
        // Sets every folder from scratch, whatever its counts were before. After a fill of 10,000
        // that gives the Inbox 9,000 with 3,000 unread, the source folder 1,000 with 334, and the
        // archive 0 and 0.
        auto done = run_statement(db,
                                  "UPDATE folders SET total_count=(SELECT count(*) FROM messages WHERE "
                                  "folder_id=folders.id),unread_count=(SELECT count(*) FROM messages WHERE "
                                  "folder_id=folders.id AND seen=0)",
                                  {});
        if (!done) return std::unexpected(StoreError(done.error()));
        return {};
    }
};

void BM_StoreMoveJobs(benchmark::State& state) {
    // Filled before the loop, so the inserts stay out of the measured time and all iterations
    // share one store.
    MoveStore moves(10'000);
    const bool begun = state.range(0) != 0;
    const std::vector<contracts::LocalId>& ids = moves.source_ids;
    for (auto _ : state) {
        auto jobs = begun ? create_begun_server_moves(moves.store, ids, contracts::LocalId(moves.archive))
                          : create_message_transfers(moves.store, ids, contracts::LocalId(moves.archive), true);
        // 1,000 messages in jobs of up to 256 make three full jobs and one of 232. Another number
        // of jobs would be another amount of work, so the run stops with an error instead of
        // reporting its time.
        if (!jobs || jobs->size() != 4) {
            state.SkipWithError("the move was refused");
            break;
        }
        state.PauseTiming();
        moves.undo();
        state.ResumeTiming();
    }
}
// Arg 0 measures the queued jobs and 1 the begun ones. Real time counts what the write spends
// waiting on the disk, which CPU time would leave out.
BENCHMARK(BM_StoreMoveJobs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
