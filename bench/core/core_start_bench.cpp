// From a closed store to the first mail page: the Core opens a store of 100,000 messages (set
// QUILLPOST_BENCH_MESSAGES for another size), runs its whole start-up, and reads the first 50 rows of the Inbox,
// newest first. Each iteration starts a new Core on the same folder and drops it afterwards.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/core/core.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;

// Falls back to 100,000 when the variable is unset. A set value is parsed with atoll, which yields
// 0 for text that is not a number, and anything below 1000 is raised to 1000: "5000" gives 5000,
// while "20" and "abc" both give 1000. Even the smallest store therefore has 750 Inbox messages,
// enough to fill a page of 50.
std::int64_t store_size() {
    if (const char* text = std::getenv("QUILLPOST_BENCH_MESSAGES"))
        return std::max<std::int64_t>(1000, std::atoll(text));
    return 100'000;
}

// Owns the folder on disk: destroying the object deletes it. A copy would delete it too when it
// died, so the object is held by unique_ptr and handed out by reference.
struct Prepared {
    std::filesystem::path dir;
    std::int64_t inbox = 0;
    ~Prepared() {
        // Setting the variable to any value, even an empty one, leaves the folder in place.
        if (std::getenv("QUILLPOST_BENCH_KEEP")) return;
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::filesystem::remove_all(dir, ignored);
    }
};

// One IMAP account whose Inbox holds three quarters of the messages and whose Archive the rest.
std::unique_ptr<Prepared> prepare() {
    auto prepared = std::make_unique<Prepared>();
    prepared->dir =
        std::filesystem::temp_directory_path() / ("quillpost-bench-core-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(prepared->dir);
    // canonical() needs an existing path, so the directory is created first.
    prepared->dir = std::filesystem::canonical(prepared->dir);
    // This handle is local to prepare(), so it is released before the benchmark starts a Core on
    // the same folder.
    auto opened = store::open_store(prepared->dir);
    if (!opened) std::abort();
    store::Store& db_store = **opened;
    // Both ids are declared outside the transaction because the insert batches further down still
    // need them.
    std::int64_t account = 0;
    std::int64_t archive = 0;
    auto made = store::write_transaction(
        db_store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            (void)store::run_statement(db,
                                       "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                                       "VALUES('imap','Reader','reader@example.org','#123456','{}',0)",
                                       {});
            // last_insert_rowid() reports the connection's latest insert, so each id is read
            // before the next INSERT runs. The account id also has to be known here because both
            // folder rows bind it as ?1.
            account = *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
            (void)store::run_statement(db,
                                       "INSERT INTO folders(account_id,name,full_path,role,remote_id) "
                                       "VALUES(?1,'Inbox','Inbox','inbox','INBOX')",
                                       {account});
            prepared->inbox = *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
            (void)store::run_statement(db,
                                       "INSERT INTO folders(account_id,name,full_path,role,remote_id) "
                                       "VALUES(?1,'Archive','Archive','archive','ARCHIVE')",
                                       {account});
            archive = *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
            return {};
        });
    if (!made) std::abort();
    // The fixed seed makes the generated bodies the same in every run, so results for equal sizes
    // compare the same mail.
    std::mt19937_64 random(5);
    const std::int64_t total = store_size();
    // Inserts in transactions of at most 2000 messages: 100,000 messages take 50 of them, and a
    // size of 4500 gives batches of 2000, 2000 and 500.
    for (std::int64_t done = 0; done < total;) {
        const std::int64_t batch = std::min<std::int64_t>(2000, total - done);
        auto inserted = store::write_transaction(
            db_store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                for (std::int64_t i = 0; i < batch; ++i) {
                    // The message's number across all batches. The lambda sees `done` by
                    // reference, and it grows only after a batch has succeeded, so the second
                    // batch starts at 2000 and no number repeats.
                    const std::int64_t n = done + i;
                    const std::string subject = "Weekly report " + std::to_string(n);
                    const std::string body = "Figures for week " + std::to_string(n % 52) + " and notes " +
                                             std::to_string(random() % 100000) + ".";
                    const std::string raw = "From: Sender " + std::to_string(n % 400) + " <s" +
                                            std::to_string(n % 400) +
                                            "@example.org>\r\nTo: reader@example.org\r\n"
                                            "Subject: " +
                                            subject +
                                            "\r\nMIME-Version: 1.0\r\n"
                                            "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                                            body + "\r\n";
                    store::MessageProjection projection;
                    // Messages are one minute apart and a higher number is newer: with 100,000
                    // messages the last one, 99,999, gets 1,605,999,940.
                    projection.received_at = contracts::DateTime::from_unix(1'600'000'000 + n * 60);
                    // Every third message, starting with number 0, is unread.
                    projection.flags.seen = n % 3 != 0;
                    // Taken over the whole raw text, whose subject carries the message number, so
                    // no two messages have the same text.
                    projection.fingerprint = contracts::Fingerprint::of(std::string_view(raw));
                    projection.raw.assign(raw.begin(), raw.end());
                    store::MessageEnvelope envelope;
                    envelope.from = {contracts::Address{"Sender " + std::to_string(n % 400),
                                                        "s" + std::to_string(n % 400) + "@example.org"}};
                    envelope.to = {contracts::Address{std::string("Reader"), "reader@example.org"}};
                    envelope.subject = subject;
                    envelope.snippet = body;
                    store::records::SearchDocument document{subject, "", "reader@example.org", body, ""};
                    // The reference uses the fingerprint and the byte count, so both fields must
                    // be filled before this call. It shares the transaction with the message row
                    // that follows.
                    if (auto held = store::add_blob_reference(db, projection.fingerprint, projection.raw.size()); !held)
                        return std::unexpected(store::StoreError(held.error()));
                    // Numbers divisible by 4 go to the Archive: 0 and 4 do, while 1, 2 and 3 go to
                    // the Inbox. Of 100,000 messages the Inbox gets 75,000.
                    const std::int64_t folder = n % 4 == 0 ? archive : prepared->inbox;
                    auto id = store::insert_message(db, contracts::LocalId(folder), contracts::LocalId(account),
                                                    projection, envelope, document);
                    if (!id) return std::unexpected(id.error());
                }
                return {};
            });
        if (!inserted) std::abort();
        done += batch;
    }
    return prepared;
}

Prepared& prepared_store() {
    // Built on the first call and shared by both benchmark variants, so the store is filled once
    // per process. The folder is removed when statics are destroyed at normal exit; abort() skips
    // that.
    static std::unique_ptr<Prepared> prepared = prepare();
    return *prepared;
}

// Starts a Core on the folder and reads the Inbox's first page, by offset (with the total) or by cursor; answers
// the rows read.
std::size_t start_and_page(const Prepared& prepared, bool by_cursor) {
    boost::asio::io_context io;
    boost::asio::thread_pool pool(4);
    std::size_t rows = 0;
    bool failed = false;
    // The coroutine captures this function's locals by reference, which holds because io.run() and
    // pool.join() both come before the return.
    boost::asio::co_spawn(
        io,
        [&]() -> contracts::runtime::Awaitable<void> {
            core::CoreRuntime runtime{pool.get_executor(), io.get_executor(), nullptr};
            // The stand-ins for the accounts' synchronisation: the benchmark account has no server to reach.
            auto started = core::start_core_services(prepared.dir, runtime, core::CoreServices{});
            auto core = co_await std::move(started);
            if (!core) {
                failed = true;
                co_return;
            }
            contracts::MessageQuery query;
            query.folder_id = contracts::LocalId(prepared.inbox);
            query.limit = 50;
            if (by_cursor) {
                // No cursor is passed, which asks for the first page.
                auto listing = core::list_message_page(*core, std::move(query), std::nullopt);
                auto page = co_await std::move(listing);
                failed = !page;
                if (page) rows = page->rows.size();
            } else {
                auto listing = core::list_messages(*core, std::move(query));
                auto page = co_await std::move(listing);
                failed = !page;
                if (page) rows = page->rows.size();
            }
        },
        boost::asio::detached);
    // The coroutine runs on the calling thread, and run() returns once the loop has no work left.
    // Only then is the pool joined and `failed` read.
    io.run();
    pool.join();
    if (failed) std::abort();
    return rows;
}

void BM_CoreStartToFirstInboxPage(benchmark::State& state) {
    const Prepared& prepared = prepared_store();
    const bool by_cursor = state.range(0) != 0;
    (void)start_and_page(prepared, by_cursor);  // the first start creates Local Folders and the content policy
    // The timed span covers creating the loop and the four pool threads, the start, the page read,
    // dropping the Core and joining the pool.
    for (auto _ : state) benchmark::DoNotOptimize(start_and_page(prepared, by_cursor));
    state.counters["messages"] = static_cast<double>(store_size());
}
// 0: the offset page with its total (messages.list); 1: the cursor page (messages.page).
BENCHMARK(BM_CoreStartToFirstInboxPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
