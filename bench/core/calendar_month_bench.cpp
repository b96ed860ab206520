// A month view: the occurrences of March 2024 (the month summer time starts in Europe) over 50 visible calendars
// that hold 20,000 appointments, 2,000 of them recurring (weekly, daily and monthly series in three zones); the
// singles are spread over the whole year. The Core is started once; each iteration asks for the month.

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

struct Prepared {
    std::filesystem::path dir;
    ~Prepared() {
        if (std::getenv("QUILLPOST_BENCH_KEEP")) return;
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

Generated appointment(int n, std::mt19937_64& random) {
    static const char* const kZones[] = {"Europe/Amsterdam", "America/New_York", "Asia/Tokyo"};
    static const char* const kRules[] = {"FREQ=WEEKLY;BYDAY=MO,WE", "FREQ=DAILY;COUNT=5",
                                         "FREQ=MONTHLY;BYMONTHDAY=12", "FREQ=WEEKLY;INTERVAL=2;BYDAY=FR"};
    Generated out;
    const bool recurring = n < kRecurring;
    const int day = static_cast<int>(random() % (recurring ? 120 : 365));
    const int hour = 7 + static_cast<int>(random() % 11);
    out.start = kYearStart + std::int64_t{day} * 86'400 + hour * 3600;
    out.end = out.start + 3600;
    const std::time_t seconds = static_cast<std::time_t>(out.start);
    std::tm civil{};
    gmtime_r(&seconds, &civil);
    const std::string date = std::to_string(civil.tm_year + 1900) + two(civil.tm_mon + 1) + two(civil.tm_mday);
    std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\nUID:event-" +
                       std::to_string(n) + "@bench.example\r\nDTSTAMP:20240101T000000Z\r\n";
    if (recurring) {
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
    prepared->dir =
        std::filesystem::temp_directory_path() / ("quillpost-bench-calendar-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(prepared->dir);
    prepared->dir = std::filesystem::canonical(prepared->dir);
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

    std::mt19937_64 random(11);
    for (int done = 0; done < kEvents;) {
        const int batch = std::min(2000, kEvents - done);
        std::vector<Generated> events;
        for (int i = 0; i < batch; ++i) events.push_back(appointment(done + i, random));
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
                    if (auto held = store::add_blob_reference(db, body, event.text.size()); !held) {
                        return std::unexpected(store::StoreError(held.error()));
                    }
                    const int n = done + i;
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

void BM_MonthOfOccurrences(benchmark::State& state) {
    static std::unique_ptr<Prepared> prepared = prepare();
    boost::asio::io_context io;
    boost::asio::thread_pool pool(4);
    std::optional<core::Core> core;
    boost::asio::co_spawn(
        io,
        [&]() -> contracts::runtime::Awaitable<void> {
            core::CoreRuntime runtime{pool.get_executor(), io.get_executor(), nullptr};
            auto started = core::start_core_services(prepared->dir, runtime, core::CoreServices{});
            auto opened = co_await std::move(started);
            if (opened) core.emplace(std::move(*opened));
        },
        boost::asio::detached);
    io.run();
    if (!core) std::abort();

    const auto from = contracts::DateTime::from_unix(1'709'251'200);  // 2024-03-01T00:00:00Z
    const auto to = contracts::DateTime::from_unix(1'711'929'600);    // 2024-04-01T00:00:00Z
    std::size_t occurrences = 0;
    for (auto _ : state) {
        bool failed = false;
        io.restart();
        boost::asio::co_spawn(
            io,
            [&]() -> contracts::runtime::Awaitable<void> {
                auto listing = core::list_event_instances(*core, from, to, std::nullopt);
                auto instances = co_await std::move(listing);
                failed = !instances;
                if (instances) occurrences = instances->size();
                if (!instances) std::fprintf(stderr, "%s\n", instances.error().message.c_str());
            },
            boost::asio::detached);
        io.run();
        if (failed) std::abort();
    }
    state.counters["occurrences"] = static_cast<double>(occurrences);
    core.reset();
    pool.join();
}
BENCHMARK(BM_MonthOfOccurrences)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
