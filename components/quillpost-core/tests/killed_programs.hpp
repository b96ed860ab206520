#pragma once
// What the tests that kill the program share: one run of the program on a data folder (a child process forks and
// makes its own), and the wait for a child that should end by SIGKILL. Real timers.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {

// One run of the program on the data folder; with `worker`, jobs run (and resume at start-up). `server` is the live
// session of a server account. With `removal_worker` the Core's own account-removal worker runs; without it a
// counting stand-in takes its place. `chosen` stands for the files the user picked in the file dialog.
struct KilledProgram {
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    contracts::SeededRandom random{7};
    Runtime runtime;
    std::optional<Core> core;

    KilledProgram(
        const std::filesystem::path& dir, bool worker,
        std::optional<std::pair<LocalId, std::shared_ptr<contracts::AccountProvider>>> server = std::nullopt,
        bool removal_worker = false, std::shared_ptr<ChosenFiles> chosen = nullptr) {
        if (server) sync->providers[server->first] = server->second;
        CoreServices services;
        services.make_sync = [sync = sync](const store::StorageWorker&, const SignInContext&) { return sync; };
        services.jobs = worker ? task_job_runner() : std::make_shared<RecordingJobs>();
        if (!removal_worker) services.cleanup = std::make_shared<CountingCleanup>();
        if (chosen) services.chosen_files = std::move(chosen);
        auto started = await_on(
            runtime, start_core_services(
                         dir, CoreRuntime{runtime.pool.get_executor(), runtime.io.get_executor(), nullptr, &random},
                         std::move(services)));
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        core.emplace(std::move(*started));
    }
    store::Store& store() { return *core->store(); }
    contracts::Job job(LocalId id) { return store::get_job_record(store(), id).value(); }
    bool finished(LocalId id) {
        const contracts::JobState now = job(id).state;
        return now != contracts::JobState::Queued && now != contracts::JobState::Running;
    }
};

// Waits for the child; true when SIGKILL ended it. A child still alive after a minute is killed and counts as not.
inline bool ended_by_kill(pid_t child) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// `rounds` runs of a program on one data folder, each a child process that runs what `make` starts (with its job
// workers, say) until SIGKILL ends it, a delay after its start drawn from `min_delay_ms` to `max_delay_ms` (the same
// draws for the same seed).
template <class Make>
void kill_at_random_moments(int rounds, std::uint32_t seed, int min_delay_ms, int max_delay_ms, Make make) {
    std::mt19937 draw(seed);
    for (int round = 0; round < rounds; ++round) {
        const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(min_delay_ms, max_delay_ms)(draw));
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            auto program = make();
            std::thread([delay] {
                std::this_thread::sleep_for(delay);
                ::raise(SIGKILL);
            }).detach();
            program->runtime.run_until([] { return false; }, std::chrono::seconds(30));
            ::_exit(3);
        }
        ASSERT_TRUE(ended_by_kill(child)) << "round " << round;
    }
}

}  // namespace quillpost::core::testing
