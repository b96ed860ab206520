// The program the transfer tests kill part-way: it starts a Core on the data folder, whose start-up resumes the
// unfinished jobs, and waits for the named jobs to end. Exit status 0 when every one is done, 2 when one failed,
// 3 when the Core did not start.
//
//   quillpost_core_transfer_probe DATA_DIR PEER_STATE ACCOUNT=USER... -- JOB_ID...

#include <cstdio>
#include <cstring>
#include <future>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "transfer_peer.hpp"

using namespace quillpost;

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::filesystem::path data_dir = argv[1];
    const auto state = imap::testing::read_peer_state(argv[2]);
    if (!state) return 64;
    imap::testing::DovecotPeer peer;
    peer.dir = state->at("DIR");
    peer.imaps_port = static_cast<std::uint16_t>(std::stoi(state->at("IMAPS_PORT")));
    peer.ca_pem = imap::testing::read_text_file(state->at("CA_PEM"));
    std::map<contracts::LocalId, std::string> users;
    std::vector<contracts::LocalId> jobs;
    bool job_list = false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            job_list = true;
        } else if (job_list) {
            jobs.emplace_back(std::stoll(arg));
        } else if (const auto eq = arg.find('='); eq != std::string::npos) {
            users[contracts::LocalId(std::stoll(arg.substr(0, eq)))] = arg.substr(eq + 1);
        }
    }

    core::peer::ThreadedRuntime runtime;
    core::CoreServices services;
    auto accounts = std::make_shared<core::peer::DovecotAccounts>(peer, users);
    services.make_sync = [accounts](const store::StorageWorker&, const core::SignInContext&) { return accounts; };
    std::promise<std::expected<core::Core, contracts::CoreError>> started_promise;
    auto started_future = started_promise.get_future();
    contracts::runtime::spawn_task(
        runtime.io.get_executor(),
        [&]() -> contracts::runtime::Awaitable<void> {
            auto start = core::start_core_services(data_dir, runtime.where(), std::move(services));
            started_promise.set_value(co_await std::move(start));
        })
        .detach();
    auto started = started_future.get();
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().message.c_str());
        return 3;
    }
    const core::Core core = std::move(*started);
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
