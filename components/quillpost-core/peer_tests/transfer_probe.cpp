// The program the transfer tests kill part-way: it starts a Core on the data folder, whose start-up resumes the
// unfinished jobs, and waits for the named jobs to end. Exit status 0 when every one is done, 2 when one failed,
// 3 when the Core did not start.
//
//   quillpost_core_transfer_probe DATA_DIR PEER_STATE ACCOUNT=USER... -- JOB_ID...

#include "probe_jobs.hpp"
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

    core::peer::run_jobs_to_their_end(data_dir, std::make_shared<core::peer::DovecotAccounts>(peer, users), jobs);
}
