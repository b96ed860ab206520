// A month view: the occurrences of March 2024 (the month summer time starts in Europe) over 50 visible calendars
// that hold 20,000 appointments, 2,000 of them recurring (weekly, daily and monthly series in three zones); the
// singles are spread over the whole year. The month is asked for again and again of one Core, and once of a
// freshly started one.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/core/calendar.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;

constexpr int kCalendars = 50;
constexpr int kEvents = 20'000;
constexpr int kRecurring = 2'000;
constexpr std::int64_t kYearStart = 1'704'067'200;  // 2024-01-01T00:00:00Z

// Removes the folder when destroyed, unless it was reused or QUILLPOST_BENCH_KEEP is set. It is
// held by unique_ptr, because the destructor of a copy would delete the folder while the other
// still needs it.
struct Prepared {
    std::filesystem::path dir;
    bool keep = false;
    ~Prepared() {
        if (keep || std::getenv("QUILLPOST_BENCH_KEEP")) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

struct Generated {
    std::string text;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<std::string> rrule;
};

// Numbers below kRecurring give series, the rest singles. Both kinds draw exactly two random
// values, day then hour, so a change in the number or order of draws changes the appointments that
// follow.
Generated appointment(int n, std::mt19937_64& random) {
    static const char* const kZones[] = {"Europe/Amsterdam", "America/New_York", "Asia/Tokyo"};
    static const char* const kRules[] = {"FREQ=WEEKLY;BYDAY=MO,WE", "FREQ=DAILY;COUNT=5",
                                         "FREQ=MONTHLY;BYMONTHDAY=12", "FREQ=WEEKLY;INTERVAL=2;BYDAY=FR"};
    Generated out;
    const bool recurring = n < kRecurring;
    // A series starts on one of the first 120 days, 1 January to 29 April, so it can begin after
    // March and add nothing to that month. Singles go up to day 364, which is 30 December in this
    // leap year.
    const int day = static_cast<int>(random() % (recurring ? 120 : 365));
    // Hours run from 7 to 17, so hour + 1 is at most 18 and the end stays on the same date.
    const int hour = 7 + static_cast<int>(random() % 11);
    out.start = kYearStart + std::int64_t{day} * 86'400 + hour * 3600;
    out.end = out.start + 3600;
    const std::time_t seconds = static_cast<std::time_t>(out.start);
    std::tm civil{};
    gmtime_r(&seconds, &civil);
    // tm_year counts from 1900 and tm_mon from 0. Day 59 at hour 9 gives a start of 1,709,197,200,
    // and from that 20240229.
    const std::string date = std::to_string(civil.tm_year + 1900) + two(civil.tm_mon + 1) + two(civil.tm_mday);
    std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\nUID:event-" +
                       std::to_string(n) + "@bench.example\r\nDTSTAMP:20240101T000000Z\r\n";
    if (recurring) {
        // 3 and 4 have no common factor, so all twelve pairs of zone and rule occur in turn: n = 5
        // gets Asia/Tokyo with the daily rule.
        const char* zone = kZones[n % 3];
        out.rrule = kRules[n % 4];
        head += std::string("DTSTART;TZID=") + zone + ":" + date + "T" + two(hour) + "0000\r\n" + "DTEND;TZID=" + zone +
                ":" + date + "T" + two(hour + 1) + "0000\r\nRRULE:" + *out.rrule + "\r\n";
        // The rows' dates matter only for singles; a series is always read and expanded.
    } else {
        head += "DTSTART:" + date + "T" + two(hour) + "0000Z\r\nDTEND:" + date + "T" + two(hour + 1) + "0000Z\r\n";
    }
    head +=
        "SUMMARY:Appointment " + std::to_string(n) + "\r\nLOCATION:Room " + std::to_string(n % 40) +
        "\r\nDESCRIPTION:Agenda and notes for appointment " + std::to_string(n) +
        "\r\nORGANIZER;CN=Sam:mailto:sam@example.org\r\nATTENDEE;PARTSTAT=ACCEPTED;CN=Ann:mailto:ann@example.org\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    out.text = std::move(head);
    return out;
}

std::unique_ptr<Prepared> prepare() {
    auto prepared = std::make_unique<Prepared>();
    // QUILLPOST_BENCH_CALENDARS names a folder that a former run filled (with QUILLPOST_BENCH_KEEP): it is reused
    // as it stands, so that profiling runs skip the minute the filling takes.
    if (const char* reused = std::getenv("QUILLPOST_BENCH_CALENDARS")) {
        prepared->dir = reused;
        // Keeps the destructor from deleting a folder that this run did not make.
        prepared->keep = true;
        return prepared;
    }
    prepared->dir =
        std::filesystem::temp_directory_path() / ("quillpost-bench-calendar-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(prepared->dir);
    // canonical() fails on a path that does not exist, so it comes after the folder is made.
    prepared->dir = std::filesystem::canonical(prepared->dir);
    if (std::getenv("QUILLPOST_BENCH_KEEP")) std::fprintf(stderr, "calendars kept in %s\n", prepared->dir.c_str());
    auto opened = store::open_store(prepared->dir);
    if (!opened) std::abort();
    store::Store& db_store = **opened;
    std::vector<std::int64_t> calendars;
    auto made = store::write_transaction(
        db_store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            (void)store::run_statement(db,
                                       "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                                       "VALUES('imap','Reader','reader@example.org','#123456','{}',0)",
                                       {});
            // last_insert_rowid() reports the latest insert on this connection, so it is read
            // before the next insert. The calendar ids below are collected the same way, in
            // creation order.
            const auto account = *store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
            for (int i = 0; i < kCalendars; ++i) {
                (void)store::run_statement(db,
                                           "INSERT INTO calendars(account_id,name,colour,remote_id) "
                                           "VALUES(?1,?2,'#123456',?2)",
                                           {account, "Calendar " + std::to_string(i)});
                calendars.push_back(*store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {}));
            }
            return {};
        });
    if (!made) std::abort();

    // The fixed seed, and plain remainders in place of library distributions, give the same
    // appointments in each filling, so occurrence counts can be compared between runs.
    std::mt19937_64 random(11);
    // Ten batches of 2,000, each with its own blob write and transaction. done moves on at the end
    // of a batch, so done + i is the same number when the text is generated and when its row is
    // inserted.
    for (int done = 0; done < kEvents;) {
        const int batch = std::min(2000, kEvents - done);
        std::vector<Generated> events;
        for (int i = 0; i < batch; ++i) events.push_back(appointment(done + i, random));
        // The spans point into the strings of events, which must neither grow nor change until the
        // blobs are written.
        std::vector<std::span<const std::uint8_t>> contents;
        for (const auto& event : events) {
            contents.emplace_back(reinterpret_cast<const std::uint8_t*>(event.text.data()), event.text.size());
        }
        auto written = store::write_blob_files(db_store, contents);
        if (!written) std::abort();
        auto inserted = store::write_transaction(
            db_store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                for (int i = 0; i < batch; ++i) {
                    const auto& event = events[static_cast<std::size_t>(i)];
                    const auto& body = written->addresses[static_cast<std::size_t>(i)];
                    // The blob reference and the event row are added in one transaction, so that
                    // they belong together. The addresses are read by the same index as the
                    // contents that were written.
                    if (auto held = store::add_blob_reference(db, body, event.text.size()); !held) {
                        return std::unexpected(store::StoreError(held.error()));
                    }
                    const int n = done + i;
                    // n % 50 deals the appointments out in turn, 400 to a calendar, 40 of them
                    // series. The uid has to equal the UID line that appointment() wrote for n.
                    auto row = store::run_statement(
                        db,
                        "INSERT INTO events(calendar_id,uid,ical_blob_hash,title,start_utc,end_utc,rrule) "
                        "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                        {calendars[static_cast<std::size_t>(n % kCalendars)],
                         "event-" + std::to_string(n) + "@bench.example", body, "Appointment " + std::to_string(n),
                         event.start, event.end, event.rrule});
                    if (!row) return std::unexpected(store::StoreError(row.error()));
                }
                return {};
            });
        if (!inserted) std::abort();
        done += batch;
    }
    return prepared;
}

// A started Core over the prepared folder, with the loops it runs on.
struct Running {
    boost::asio::io_context io;
    boost::asio::thread_pool pool{4};
    std::optional<core::Core> core;

    // io.run() on the caller's thread returns once the start-up coroutine has finished and no
    // other work is left, so no guard or extra thread is needed. A failed start leaves core empty
    // and aborts.
    explicit Running(const std::filesystem::path& dir) {
        boost::asio::co_spawn(
            io,
            [&]() -> contracts::runtime::Awaitable<void> {
                core::CoreRuntime runtime{pool.get_executor(), io.get_executor(), nullptr};
                auto started = core::start_core_services(dir, runtime, core::CoreServices{});
                auto opened = co_await std::move(started);
                if (opened) core.emplace(std::move(*opened));
            },
            boost::asio::detached);
        io.run();
        if (!core) std::abort();
    }
    // The Core is let go while the pool can still run work; join() then waits for what is left.
    ~Running() {
        core.reset();
        pool.join();
    }

    // The occurrences of March 2024 in every visible calendar; aborts on a failure.
    std::size_t month() {
        const auto from = contracts::DateTime::from_unix(1'709'251'200);  // 2024-03-01T00:00:00Z
        const auto to = contracts::DateTime::from_unix(1'711'929'600);    // 2024-04-01T00:00:00Z
        std::optional<std::size_t> occurrences;
        // The previous run() ended for want of work and left the context stopped. Without
        // restart() the next run() would return at once, occurrences would stay empty and the
        // process would abort.
        io.restart();
        boost::asio::co_spawn(
            io,
            [&]() -> contracts::runtime::Awaitable<void> {
                auto listing = core::list_event_instances(*core, from, to, std::nullopt);
                auto instances = co_await std::move(listing);
                if (instances) occurrences = instances->size();
                if (!instances) std::fprintf(stderr, "%s\n", instances.error().message.c_str());
            },
            boost::asio::detached);
        io.run();
        if (!occurrences) std::abort();
        return *occurrences;
    }
};

// Filled on first use and shared by both benchmarks; the Prepared destructor decides about the
// folder at normal exit, when the static is destroyed.
std::unique_ptr<Prepared>& prepared_calendars() {
    static std::unique_ptr<Prepared> prepared = prepare();
    return prepared;
}

// The month view as the page asks for it again and again: the Core has shown a month before.
void BM_MonthOfOccurrences(benchmark::State& state) {
    Running running(prepared_calendars()->dir);
    std::size_t occurrences = running.month();
    for (auto _ : state) occurrences = running.month();
    state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(BM_MonthOfOccurrences)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The first month a freshly started Core shows: every stored content of the month is read and parsed.
void BM_FirstMonthAfterStart(benchmark::State& state) {
    std::size_t occurrences = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new Core for each iteration, started and destroyed with the clock stopped. The
        // operating system's file cache is not emptied in between, so this measures a fresh Core
        // and not a cold disk.
        auto running = std::make_unique<Running>(prepared_calendars()->dir);
        state.ResumeTiming();
        occurrences = running->month();
        state.PauseTiming();
        running.reset();
        state.ResumeTiming();
    }
    state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(BM_FirstMonthAfterStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
