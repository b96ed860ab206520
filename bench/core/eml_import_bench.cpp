// The import a user starts from the window: the message files of a maildir (QUILLPOST_BENCH_MAILDIR, its cur/ and
// new/ files, copied once as .eml files), picked in one go and queued as the window queues them, in jobs of at most
// 256 files into the Inbox of Local Folders, then run by the Core's own job workers until every job is done. Each
// iteration imports into a new data folder. Without the variable the benchmark is skipped.
// Counters: messages per second, and the CPU seconds of the whole process (all threads) per thousand messages.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/jobs/job_records.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillpost;

// The files the user picked in the file dialog: everything in the copied folder.
class PickedFolder final : public core::ChosenFiles {
  public:
    explicit PickedFolder(fs::path folder) : folder_(std::move(folder)) {}
    bool allows(const fs::path& path) const override { return path.parent_path() == folder_; }

  private:
    fs::path folder_;
};

fs::path scratch(std::string_view name) {
    return fs::temp_directory_path() / ("quillpost-bench-" + std::string(name) + "-" + std::to_string(std::random_device{}()));
}

// The maildir's files as .eml files in a folder of their own, made once.
const std::vector<std::string>& picked_files(fs::path& folder) {
    static fs::path copies;
    static std::vector<std::string> files = [] {
        std::vector<std::string> made;
        const char* root = std::getenv("QUILLPOST_BENCH_MAILDIR");
        if (!root) return made;
        copies = scratch("eml");
        fs::create_directories(copies);
        std::vector<fs::path> sources;
        for (const char* sub : {"cur", "new"}) {
            const auto dir = fs::path(root) / sub;
            if (!fs::is_directory(dir)) continue;
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.is_regular_file()) sources.push_back(entry.path());
        }
        std::sort(sources.begin(), sources.end());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const auto target = copies / ("m" + std::to_string(i) + ".eml");
            fs::copy_file(sources[i], target);
            made.push_back(target.string());
        }
        // The copies reach the disk before the timing: the first batch's flush would otherwise wait for them.
        ::sync();
        return made;
    }();
    folder = copies;
    return files;
}

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One import of every file into a new data folder; false when a job could not be queued or did not end done.
bool import_all(const std::vector<std::string>& files, const fs::path& folder, benchmark::State& state,
                double& cpu) {
    const auto dir = scratch("import");
    boost::asio::io_context io;
    boost::asio::thread_pool pool(8);
    bool ok = true;
    boost::asio::co_spawn(
        io,
        [&]() -> contracts::runtime::Awaitable<void> {
            core::CoreRuntime runtime{pool.get_executor(), io.get_executor(), nullptr};
            core::CoreServices services;
            services.chosen_files = std::make_shared<PickedFolder>(folder);
            auto started = core::start_core_services(dir, runtime, std::move(services));
            auto core = co_await std::move(started);
            if (!core) {
                ok = false;
                co_return;
            }
            auto listed = core::list_folders(*core, core->local_account_id());
            auto folders = co_await std::move(listed);
            if (!folders) {
                ok = false;
                co_return;
            }
            contracts::LocalId inbox;
            for (const auto& f : *folders)
                if (f.role == contracts::FolderRole::Inbox) inbox = f.id;
            state.ResumeTiming();
            const double before = process_cpu_seconds();
            // The whole pick in one command, as the window sends it: its jobs of kMaxJobMessages files come back.
            std::vector<contracts::LocalId> jobs;
            auto queue = core::queue_eml_import(*core, files, inbox);
            auto queued = co_await std::move(queue);
            if (!queued) {
                ok = false;
                co_return;
            }
            for (const auto& job : *queued) jobs.push_back(job.id);
            boost::asio::steady_timer timer(io);
            for (const auto id : jobs) {
                while (true) {
                    auto job = store::get_job_record(*core->store(), id);
                    if (!job) {
                        ok = false;
                        co_return;
                    }
                    if (job->state == contracts::JobState::Done || job->state == contracts::JobState::Failed) {
                        ok = ok && job->state == contracts::JobState::Done;
                        break;
                    }
                    timer.expires_after(std::chrono::milliseconds(5));
                    co_await timer.async_wait(boost::asio::use_awaitable);
                }
            }
            cpu += process_cpu_seconds() - before;
            state.PauseTiming();
        },
        // The Core's own tasks keep the loop busy after it is dropped; the import is over.
        [&](std::exception_ptr) { io.stop(); });
    io.run();
    pool.join();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return ok;
}

void BM_WindowImport(benchmark::State& state) {
    fs::path folder;
    const auto& files = picked_files(folder);
    if (files.empty()) {
        state.SkipWithError("QUILLPOST_BENCH_MAILDIR is not set or holds no files");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!import_all(files, folder, state, cpu)) state.SkipWithError("an import job failed");
        state.ResumeTiming();
    }
    const double messages = static_cast<double>(files.size()) * static_cast<double>(state.iterations());
    state.counters["messages_per_second"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["cpu_seconds_per_1000"] = cpu / messages * 1000.0;
}
BENCHMARK(BM_WindowImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
