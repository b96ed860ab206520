// The agents' tools through the dispatcher the agent access server calls: `mail_search` over an IMAP account of
// 100,000 messages in 500 folders (headers stored as the sync engine stores them) with a sparse query, its first
// page; `mail_read` of a cached 5 MiB HTML message (parse, sanitising, the text cut for the agent); and
// `events_list` of a 31-day window of a calendar of 20,000 appointments, 2,000 of them weekly series.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "access/handler.hpp"
#include "large_calendar.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/open_store.hpp"

namespace {

using namespace quillpost;
using contracts::JsonValue;
using contracts::LocalId;

// Builds throwaway stores in temporary directories and times tool calls on them. A fixture
// function fills its directory once per process and lets go of the store; a benchmark then opens a
// Running on that directory, which starts a Core, makes the tools from it and drives each call as
// one coroutine to its end on the calling thread. The mail store is shared by the search and the
// read benchmark, so the message the read adds stays there for later runs. A failure in filling,
// start-up or a call aborts the program.
constexpr int kFolders = 500;
// 200 a folder, 100,000 in all; QUILLPOST_BENCH_MESSAGES_PER_FOLDER scales the filling down for quick runs.
int messages_per_folder() {
    const char* given = std::getenv("QUILLPOST_BENCH_MESSAGES_PER_FOLDER");
    // atoi gives 0 for text that is no number, and max raises 0 and negatives to 1: "20" gives 20
    // messages a folder, "abc" gives 1.
    return given != nullptr ? std::max(1, std::atoi(given)) : 200;
}
// At full size the numbers run from 0 to 99,999, so 0, 997 and so on up to 99,700 match: 101
// messages, no two in one folder, enough for a page of 50. Scaled down to one message a folder,
// 500 in all, message 0 alone matches.
constexpr int kSparseEvery = 997;        // one message in this many carries the searched word

// The text depends on n alone, so every run stores the same messages. The day 1 + n % 28 stays
// within February: n = 27 gives 28, n = 28 gives 1 again.
std::string header_message(int n) {
    const bool match = n % kSparseEvery == 0;
    std::string out = "From: Sender " + std::to_string(n % 300) + " <s" + std::to_string(n % 300) +
                      "@example.org>\r\nTo: reader@example.org\r\nSubject: " +
                      (match ? std::string("Quarterly zephyrine review ") : std::string("Weekly notes ")) +
                      std::to_string(n) + "\r\nDate: " + std::to_string(1 + n % 28) +
                      " Feb 2026 10:00:00 +0000\r\nMessage-ID: <bench-" + std::to_string(n) +
                      "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nBody " +
                      std::to_string(n) + "\r\n";
    return out;
}

// The generator's seed is fixed, so the bytes are the same in every run. Each paragraph has an
// inline style, a link and a remote image, which spreads the sanitiser's work over the whole body.
// The size is checked before a paragraph is added, so the loop overshoots 5 MiB by less than one
// paragraph.
std::string big_html_message() {
    std::string body = "<html><body>";
    std::mt19937 random(5);
    while (body.size() < 5 * 1024 * 1024) {
        body += "<p style=\"color:#333\">Paragraph " + std::to_string(random()) +
                " with <b>bold</b>, <a href=\"https://example.org/x\">a link</a> and an "
                "<img src=\"https://tracker.example/p.gif\"> image.</p>\r\n";
    }
    body += "</body></html>\r\n";
    return "From: News <news@example.org>\r\nTo: reader@example.org\r\nSubject: Big newsletter\r\n"
           "Date: 1 Mar 2026 10:00:00 +0000\r\nMessage-ID: <big@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n" +
           body;
}

// Owns the directory of one store and deletes it at the end, so a Running on it has to be gone by
// then. It is passed by unique_ptr; a copy would delete the directory while the other still used
// it.
struct Prepared {
    std::filesystem::path dir;
    LocalId account;
    ~Prepared() {
        // With an error_code a failed delete is reported rather than thrown; an exception leaving
        // a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Fills the store directly, without a Core or a provider: the account, then its folders, then one
// delta per folder, since each step uses ids the step before returned. The store handle is a local
// and goes with the return, before a Running opens the same directory.
std::unique_ptr<Prepared> prepare() {
    auto prepared = std::make_unique<Prepared>();
    prepared->dir = std::filesystem::temp_directory_path() /
                    ("quillpost-bench-agent-mail-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(prepared->dir);
    auto opened = store::open_store(prepared->dir);
    if (!opened) std::abort();
    store::Store& db = **opened;
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = "reader@example.org";
    settings.display_name = "Reader";
    settings.colour = "#123456";
    auto account = store::create_account(db, settings, std::nullopt);
    if (!account) std::abort();
    prepared->account = account->id;
    std::vector<contracts::RemoteFolder> remote;
    for (int f = 0; f < kFolders; ++f) {
        contracts::RemoteFolder folder;
        folder.remote = {account->id, "F" + std::to_string(f), std::nullopt};
        folder.name = folder.full_path = "F" + std::to_string(f);
        if (f == 0) folder.role = contracts::FolderRole::Inbox;
        remote.push_back(std::move(folder));
    }
    auto folders = store::apply_remote_folder_tree(db, account->id, remote);
    if (!folders) std::abort();
    const contracts::Clock& clock = contracts::system_clock();
    // Counts on across the folders, so no remote id repeats within the account: at 200 a folder,
    // the second folder in the list takes m200 to m399.
    int n = 0;
    for (const auto& folder : *folders) {
        store::FolderSyncItem item;
        item.folder_id = folder.id;
        item.delta.checkpoint = "c1";
        for (int i = 0; i < messages_per_folder(); ++i, ++n) {
            const std::string raw = header_message(n);
            auto parsed = mime::parse_mime_message(mime::as_raw(raw), folder.remote, contracts::MessageState{});
            if (!parsed) std::abort();
            parsed->summary.remote = {account->id, "m" + std::to_string(n), std::nullopt};
            parsed->summary.folder = folder.remote;
            // The summary alone goes into the delta; the parsed body text is dropped here and does
            // not reach the store.
            item.delta.messages.push_back(std::move(parsed->summary));
        }
        if (!store::apply_remote_mail_delta(db, clock, account->id, std::span(&item, 1), store::MailDeltaMode::Commit))
            std::abort();
    }
    return prepared;
}

// A started Core with what a dispatch needs: tools, a grant and an empty journal in memory. The
// order of the members counts: the Core is given the executors of io and pool, so both are
// declared before it and destroyed after it.
struct Running {
    boost::asio::io_context io;
    boost::asio::thread_pool pool{4};
    std::optional<core::Core> core;
    std::shared_ptr<agents::AgentTools> tools;
    sqlite3* journal = nullptr;
    agents::Grant grant;

    explicit Running(const std::filesystem::path& dir) {
        run([&]() -> contracts::runtime::Awaitable<void> {
            core::CoreRuntime runtime{pool.get_executor(), io.get_executor(), nullptr};
            auto started = core::start_core_services(dir, runtime, core::CoreServices{});
            auto opened = co_await std::move(started);
            if (opened) core.emplace(std::move(*opened));
        });
        // Catches a start that returned an error as well as one that threw, because detached drops
        // a coroutine's exception: either way core is still empty.
        if (!core) std::abort();
        tools = agents::core_agent_tools(*core);
        sqlite3_open(":memory:", &journal);
        grant.id = "bench";
        grant.account_scope = contracts::GrantAccountScope::All;
        grant.permissions.read = true;
        grant.permissions.calendar = true;
    }
    // Takes things down in reverse order of dependence: the tools were made from the Core and go
    // before it, and the pool is joined once the Core that was given its executor is gone.
    ~Running() {
        sqlite3_close(journal);
        tools.reset();
        core.reset();
        pool.join();
    }
    // Returns when the context has no work left. A task may therefore capture the caller's locals
    // by reference, and the caller can read the results right after.
    template <class F>
    void run(F task) {
        // A context that ran out of work counts as stopped, and run() would then return at once
        // without starting the task. From the second call on this restart is what lets it work.
        io.restart();
        boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
        io.run();
    }
    // An empty optional means the coroutine ended without delivering an answer; an error inside it
    // came from the dispatch. Both abort with a message, so failed calls do not pass for fast ones
    // in the timings.
    JsonValue call(std::string_view name, const JsonValue& arguments) {
        std::optional<std::expected<JsonValue, contracts::CoreError>> answer;
        run([&]() -> contracts::runtime::Awaitable<void> {
            auto dispatching =
                tools->dispatch_agent_tool(agents::ToolDispatch{arguments, grant, name, *journal, std::nullopt});
            answer.emplace(co_await std::move(dispatching));
        });
        if (!answer || !*answer) {
            std::fprintf(stderr, "%s\n", answer ? (*answer).error().message.c_str() : "no answer");
            std::abort();
        }
        return std::move(**answer);
    }
};

// Filled on first use, which is outside any timing loop, and deleted when the static is destroyed
// at exit.
std::unique_ptr<Prepared>& prepared_mail() {
    static std::unique_ptr<Prepared> prepared = prepare();
    return prepared;
}

// The first page of a sparse search over the whole account: one page per folder until the page is full, and the
// coverage count of all 500 folders.
void BM_MailSearchFirstPage(benchmark::State& state) {
    Running running(prepared_mail()->dir);
    const JsonValue arguments(JsonValue::Object{{"account_id", JsonValue(prepared_mail()->account.to_string())},
                                                {"query", JsonValue("zephyrine")},
                                                {"limit", JsonValue(50)}});
    std::size_t rows = 0;
    // The row count of the last call becomes the counter. At full size 101 messages match, so a
    // value below 50 means the page did not fill.
    for (auto _ : state) rows = running.call("mail_search", arguments).find("rows")->if_array()->size();
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_MailSearchFirstPage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) {
        // v holds one value per repetition, each already an average over 20 iterations, so this is
        // the median of three averages and not of single calls: 12, 10 and 11 ms sort to 10, 11,
        // 12, and index 3 / 2 = 1 gives 11.
        auto sorted = v;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    });

// One read of a cached 5 MiB HTML message: its raw MIME read and checked, parsed, sanitised and cut for the agent.
void BM_MailReadFiveMebibyteHtml(benchmark::State& state) {
    Running running(prepared_mail()->dir);
    // Outlives a single call of this function: the message is in the directory on disk, so its id
    // holds for a later Running on the same store, and a repeated run does not import it again.
    static std::optional<LocalId> big;
    if (!big) {
        std::optional<LocalId> made;
        running.run([&]() -> contracts::runtime::Awaitable<void> {
            auto listing = core::list_folders(*running.core, running.core->local_account_id());
            auto folders = co_await std::move(listing);
            if (!folders || folders->empty()) co_return;
            // The import goes to the first folder of the local account, so the IMAP account that
            // the search benchmark names gains no message.
            const contracts::Folder inbox = folders->front();
            const std::string raw = big_html_message();
            // The lambda refers to raw and inbox, which live in this coroutine's frame. Awaiting
            // the storage work before leaving keeps them alive for as long as it needs them.
            auto importing = running.core->run_storage(
                [&](store::Store& db) -> std::expected<LocalId, contracts::CoreError> {
                    auto parsed = mime::parse_mime_message(mime::as_raw(raw), inbox.remote, contracts::MessageState{});
                    if (!parsed) return std::unexpected(contracts::protocol_core_error("parse"));
                    store::MessageProjection projection;
                    projection.received_at = parsed->summary.received_at;
                    // The complete bytes are stored with the message, so the timed reads need no
                    // provider to fetch the body.
                    projection.raw.assign(raw.begin(), raw.end());
                    projection.fingerprint = parsed->fingerprint;
                    auto envelope = store::envelope_headers(parsed->summary);
                    auto document = store::build_search_document(envelope, parsed->text);
                    auto remote = store::import_message_into_folder(db, inbox.id, projection, envelope, document);
                    if (!remote) return std::unexpected(contracts::protocol_core_error("import"));
                    // The import answers with a remote id, while the tool is called with the local
                    // one, hence this lookup.
                    auto message = store::get_message_by_remote_id(db, inbox.account_id, remote->remote_id);
                    if (!message) return std::unexpected(contracts::protocol_core_error("import"));
                    return message->id;
                });
            auto imported = co_await std::move(importing);
            if (imported) made = *imported;
        });
        if (!made) std::abort();
        big = made;
    }
    const JsonValue arguments(JsonValue::Object{{"id", JsonValue(big->to_string())}});
    std::size_t text = 0;
    for (auto _ : state) text = running.call("mail_read", arguments).find("text")->if_string()->size();
    state.counters["text_bytes"] = static_cast<double>(text);
}
BENCHMARK(BM_MailReadFiveMebibyteHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A window of a large Local Folders calendar: the rows that may show in it read, the series expanded, the contents
// parsed once and then kept by the Core, as the month view keeps them.
constexpr int kCalendarEvents = 20'000;

std::unique_ptr<Prepared>& prepared_calendar() {
    static std::unique_ptr<Prepared> prepared = [] {
        auto made = std::make_unique<Prepared>();
        made->dir = std::filesystem::temp_directory_path() /
                    ("quillpost-bench-agent-calendar-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(made->dir);
        {
            // The braces end this Running, with its Core and its pool's threads, before the
            // directory is handed to a benchmark that starts another on it.
            Running running(made->dir);
            std::optional<LocalId> calendar;
            running.run([&]() -> contracts::runtime::Awaitable<void> {
                auto listing = core::list_calendars(*running.core);
                auto calendars = co_await std::move(listing);
                if (calendars && !calendars->empty()) calendar = calendars->front().calendar.id;
            });
            if (!calendar || !agents::testing::fill_large_calendar(*running.core->store(), *calendar, kCalendarEvents))
                std::abort();
            made->account = *calendar;  // the calendar, here
        }
        return made;
    }();
    return prepared;
}

void BM_EventsListWindowOfALargeCalendar(benchmark::State& state) {
    // One Running serves all ten iterations, so what the Core keeps from the first call is there
    // for the other nine.
    Running running(prepared_calendar()->dir);
    const std::int64_t from = 1'709'251'200;  // 2024-03-01T00:00:00Z
    // The end is 31 * 86,400 = 2,678,400 seconds after the start, at 1,711,929,600, which is
    // 2024-04-01T00:00:00Z: the window is exactly March.
    const JsonValue arguments(JsonValue::Object{
        {"calendar_id", JsonValue(prepared_calendar()->account.to_string())},
        {"from", JsonValue(contracts::format_rfc3339(contracts::DateTime::from_unix(from)))},
        {"to", JsonValue(contracts::format_rfc3339(contracts::DateTime::from_unix(from + 31 * 86'400)))}});
    std::size_t occurrences = 0;
    for (auto _ : state) occurrences = running.call("events_list", arguments).find("events")->if_array()->size();
    state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(BM_EventsListWindowOfALargeCalendar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The first window after start-up: every content of the window's rows read and parsed.
void BM_EventsListFirstWindowAfterStart(benchmark::State& state) {
    const std::int64_t from = 1'709'251'200;
    std::size_t occurrences = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new Core for each pass, so nothing parsed in the pass before is held in memory. It
        // starts while the clock is paused.
        auto running = std::make_unique<Running>(prepared_calendar()->dir);
        const JsonValue arguments(JsonValue::Object{
            {"calendar_id", JsonValue(prepared_calendar()->account.to_string())},
            {"from", JsonValue(contracts::format_rfc3339(contracts::DateTime::from_unix(from)))},
            {"to", JsonValue(contracts::format_rfc3339(contracts::DateTime::from_unix(from + 31 * 86'400)))}});
        state.ResumeTiming();
        occurrences = running->call("events_list", arguments).find("events")->if_array()->size();
        state.PauseTiming();
        // Destroyed by hand while the clock is paused. Left to the end of the loop body, the
        // shutdown would come after ResumeTiming and be counted.
        running.reset();
        state.ResumeTiming();
    }
    state.counters["occurrences"] = static_cast<double>(occurrences);
}
BENCHMARK(BM_EventsListFirstWindowAfterStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
