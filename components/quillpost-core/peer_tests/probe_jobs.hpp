#pragma once
// The body of the programs the transfer tests kill part-way: a Core on the data folder, whose start-up resumes the
// unfinished jobs, waits for the named jobs to end. The exit status: 0 when every one is done, 2 when one failed or
// paused, 3 when the Core did not start.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "threaded_runtime.hpp"

namespace quillpost::core::peer {

[[noreturn]] inline void run_jobs_to_their_end(const std::filesystem::path& data_dir,
                                               std::shared_ptr<AccountSync> accounts,
                                               const std::vector<contracts::LocalId>& jobs) {
    ThreadedRuntime runtime;
    CoreServices services;
    services.make_sync = [accounts](const store::StorageWorker&, const SignInContext&) { return accounts; };
    std::promise<std::expected<Core, contracts::CoreError>> started_promise;
    auto started_future = started_promise.get_future();
    contracts::runtime::spawn_task(
        runtime.io.get_executor(),
        [&]() -> contracts::runtime::Awaitable<void> {
            auto start = start_core_services(data_dir, runtime.where(), std::move(services));
            started_promise.set_value(co_await std::move(start));
        })
        .detach();
    auto started = started_future.get();
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().message.c_str());
        std::_Exit(3);
    }
    const Core core = std::move(*started);
    for (;;) {
        bool all_done = true;
        for (auto id : jobs) {
            auto job = store::get_job_record(*core.store(), id);
            if (!job) continue;
            if (job->state == contracts::JobState::Failed || job->state == contracts::JobState::Paused) {
                std::fprintf(stderr, "job %lld: %s\n", static_cast<long long>(id.value()),
                             job->error.value_or("").c_str());
                std::_Exit(2);
            }
            if (job->state != contracts::JobState::Done) all_done = false;
        }
        if (all_done) std::_Exit(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Runs the probe program `args` (its path first) and kills it (SIGKILL) once `kill_now` answers true, unless it ended
// first; `kill_now` is asked every millisecond or so. Its exit status, or -1 when it was killed; -2 when it ran past
// 15 minutes.
inline int run_probe_program_until(std::vector<std::string> args, const std::function<bool()>& kill_now) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        const bool killed = kill_now && kill_now();
        if (killed || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return killed ? -1 : -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// Runs the probe program `args` (its path first); with `kill_after`, kills it (SIGKILL) then unless it ended first.
// Its exit status, or -1 when it was killed; -2 when it ran past 15 minutes.
inline int run_probe_program(std::vector<std::string> args, std::optional<std::chrono::milliseconds> kill_after) {
    if (!kill_after) return run_probe_program_until(std::move(args), {});
    const auto at = std::chrono::steady_clock::now() + *kill_after;
    return run_probe_program_until(std::move(args), [at] { return std::chrono::steady_clock::now() >= at; });
}

}  // namespace quillpost::core::peer
