// A move of 1,000 appointments from Local Folders to a CalDAV calendar on a Radicale on loopback, as four jobs of
// 250 run by the Core's own job worker: appointments per second over the whole move, and the process's peak
// resident memory. Every appointment is imported, read back, compared and removed from its source. The program
// starts its own Radicale (the DAV tests' peer script) and stops it when it exits.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/query.hpp"

namespace {

using namespace quillpost;
using contracts::LocalId;

// kAppointments has to be a multiple of kPerJob: the slices below have that fixed length and each
// job's count is checked against it. With 1,100 the fifth slice would run to 1,250, past the end
// of ids.
constexpr int kAppointments = 1000;
constexpr int kPerJob = 250;

// The line looks like VmHWM: 51200 kB. Adding 6 skips the label, and atol passes the blanks and
// stops at the unit. The value is the highest since the process began, preparations included; 0
// means the line was not found.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The one account with a live provider: the Radicale account.
class OneProvider final : public core::AccountSync {
  public:
    std::expected<void, contracts::CoreError> wake_account_sync(LocalId, bool) override { return {}; }
    // Null for an account other than the one given to set(). Before that call provider_ is null
    // itself, so the answer is null in that case too.
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        LocalId account) override {
        std::lock_guard lock(mutex_);
        return account == account_ ? provider_ : nullptr;
    }
    std::expected<void, contracts::CoreError> unschedule_account(LocalId) override { return {}; }
    // Both fields change under one lock, so a caller on another thread cannot get the new account
    // paired with the old provider.
    void set(LocalId account, std::shared_ptr<contracts::AccountProvider> provider) {
        std::lock_guard lock(mutex_);
        account_ = account;
        provider_ = std::move(provider);
    }

  private:
    std::mutex mutex_;
    LocalId account_{0};
    std::shared_ptr<contracts::AccountProvider> provider_;
};

// Needs another thread inside io.run() and must not be called from that thread, which would then
// wait for itself. The awaitable moves into the closure, which is mutable so that it can be moved
// out again for co_await.
template <class T>
T wait(boost::asio::io_context& io, contracts::runtime::Awaitable<T> awaitable) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(
        io,
        [&promise, work = std::move(awaitable)]() mutable -> contracts::runtime::Awaitable<void> {
            promise.set_value(co_await std::move(work));
        },
        boost::asio::detached);
    return future.get();
}

std::string appointment(int n) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Bench//EN\r\nBEGIN:VEVENT\r\nUID:move-" +
           std::to_string(n) + "-" + std::to_string(::getpid()) +
           "@bench.example\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
           "RRULE:FREQ=WEEKLY;COUNT=10\r\nSUMMARY:Appointment " +
           std::to_string(n) +
           "\r\nDESCRIPTION:Moved by the benchmark.\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\n"
           "TRIGGER:-PT10M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Radicale for as long as the benchmark runs, stopped also when it fails.
struct RadicalePeer {
    RadicalePeer() { run(std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " start " + QUILLPOST_DAV_PEER_STATE); }
    ~RadicalePeer() {
        // An exception must not leave a destructor, so this calls std::system itself in place of
        // run() and just prints a failure.
        if (std::system(
                (std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " stop " + QUILLPOST_DAV_PEER_STATE).c_str()) != 0)
            std::fprintf(stderr, "Radicale did not stop\n");
    }
};

void BM_MoveLocalToRadicale1000(benchmark::State& state) {
    RadicalePeer peer;
    std::map<std::string, std::string> values;
    {
        std::ifstream file(QUILLPOST_DAV_PEER_STATE);
        std::string line;
        while (std::getline(file, line)) {
            // Splits at the first equals sign, so a value may contain more of them; lines without
            // one are passed over.
            auto equals = line.find('=');
            if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    std::stringstream pem;
    pem << std::ifstream(values["DAV_CA_PEM"]).rdbuf();
    const std::string radicale = "https://127.0.0.1:" + values["RADICALE_PORT"];
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillpost-transfer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    boost::asio::io_context io;
    // Without the guard the loop would return as soon as it had no work, and a later wait() would
    // block for good.
    auto guard = boost::asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });
    boost::asio::thread_pool pool(4);
    auto sync = std::make_shared<OneProvider>();
    core::CoreServices services;
    // The Core gets the same object that sync still points to here, because the account is created
    // in the Core's store and its provider can be set only after the start.
    services.make_sync = [sync](const store::StorageWorker&, const core::SignInContext&) { return sync; };
    services.jobs = core::task_job_runner();
    auto started = wait(io, core::start_core_services(dir, core::CoreRuntime{pool.get_executor(), io.get_executor()},
                                                      std::move(services)));
    if (!started) throw std::runtime_error(started.error().message);
    core::Core core = *started;
    store::Store& store = *core.store();

    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::CalDav;
    settings.email = "alice@example.test";
    settings.display_name = "alice";
    settings.colour = "#0078d4";
    settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = radicale + "/";
    const LocalId account = store::create_account(store, settings, std::nullopt).value().id;
    contracts::CapabilitySet capabilities;
    capabilities.calendar = true;
    (void)store::record_account_capabilities(store, account, capabilities, {}).value();
    dav::CalDavProviderOptions options;
    options.extra_ca_pem = pem.str();
    auto provider = dav::make_caldav_provider(account, options);
    if (!provider->check_connection(contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings,
                                    {}))
        throw std::runtime_error("sign-in failed");
    auto calendars = provider->calendar()->list_calendars({}).value();
    (void)store::calendar::apply_remote_calendars(store, account, calendars, {}).value();
    sync->set(account, provider);
    std::optional<LocalId> found;
    const auto at_server = store::calendar::list_account_calendar_records(store, account).value();
    // The first calendar is taken as a fallback and one named Work replaces it. From Home, Work,
    // Team the steps are Home, Work, Work; with no Work the first stays.
    for (const auto& calendar : at_server)
        if (calendar.name == "Work" || !found) found = calendar.id;
    if (!found) throw std::runtime_error("no calendar at the server");
    const LocalId work = *found;
    const LocalId home =
        store::calendar::list_account_calendar_records(store, core.local_account_id()).value().front().id;
    std::vector<LocalId> ids;
    for (int i = 0; i < kAppointments; ++i) {
        const std::string text = appointment(i);
        auto parsed = ical::normalize_event_ical(text, ical::Zone::utc()).value();
        auto saved = store::calendar::save_event(
            store, home, std::nullopt, store::calendar::snapshot_of_event(parsed.events[0]), text, true, false);
        ids.push_back(saved.value().id);
    }

    for (auto _ : state) {
        std::vector<LocalId> jobs;
        for (int first = 0; first < kAppointments; first += kPerJob) {
            std::vector<LocalId> part(ids.begin() + first, ids.begin() + first + kPerJob);
            // Queuing returns a job record, and the loop below waits for the moving itself. If a
            // job cannot be queued, this loop ends, but the jobs already accepted are still waited
            // for.
            auto job = wait(io, core::queue_calendar_transfer(core, std::move(part), work, true));
            if (!job) {
                state.SkipWithError(job.error().message.c_str());
                break;
            }
            jobs.push_back(job->id);
        }
        for (LocalId job : jobs) {
            for (;;) {
                auto read = store::get_job_record(store, job).value();
                // Any state but Queued and Running counts as ended, so the number done tells
                // whether the whole slice was moved. The 20 ms pause means that the end of a job
                // can be noticed about that much late.
                if (read.state != contracts::JobState::Queued && read.state != contracts::JobState::Running) {
                    if (read.progress.done != kPerJob) state.SkipWithError("an appointment was not moved");
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    // A rate is divided by the elapsed time, which is wall time through UseRealTime: 1,000
    // appointments in 40 seconds show as 25.
    state.counters["appointments/s"] =
        benchmark::Counter(static_cast<double>(kAppointments) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_resident_kib());

    // The appointments leave the server again so that the shared calendar stays small.
    auto delta = provider->calendar()->sync_events(
        std::find_if(calendars.begin(), calendars.end(), [](const auto& c) { return c.name == "Work"; })->remote,
        std::nullopt, {}, {});
    // Only uids with this benchmark's ending are deleted, so other appointments stay. The process
    // id is not compared, so leftovers of an earlier run go too.
    if (delta)
        for (const auto& change : delta->created)
            if (change.uid.find("@bench.example") != std::string::npos)
                (void)provider->calendar()->delete_event(change.remote, false, {});
    // The thread has to be joined before loop is destroyed, or the program would terminate. stop()
    // makes run() return even if work is still queued.
    guard.reset();
    io.stop();
    loop.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
// One iteration, because the move takes the appointments out of their source and a second one
// would find nothing there under the same ids.
BENCHMARK(BM_MoveLocalToRadicale1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
