// The program the Cyrus transfer tests kill part-way: it starts a Core on the data folder, whose start-up resumes
// the unfinished jobs of one account of the private Cyrus, and waits for the named jobs to end. Exit status 0 when
// every one is done, 2 when one failed, 3 when the Core did not start.
//
//   quillpost_core_cyrus_probe DATA_DIR ACCOUNT=USER -- JOB_ID...

#include "cyrus_accounts.hpp"
#include "probe_jobs.hpp"

using namespace quillpost;

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    const std::filesystem::path data_dir = argv[1];
    const std::string account_arg = argv[2];
    const auto eq = account_arg.find('=');
    if (eq == std::string::npos || std::string_view(argv[3]) != "--") return 64;
    const contracts::LocalId account(std::stoll(account_arg.substr(0, eq)));
    std::vector<contracts::LocalId> jobs;
    for (int i = 4; i < argc; ++i) jobs.emplace_back(std::stoll(argv[i]));

    auto accounts = std::make_shared<core::peer::PeerAccounts>(nullptr, "", account_arg.substr(eq + 1));
    accounts->set_accounts(contracts::LocalId(), account);
    core::peer::run_jobs_to_their_end(data_dir, accounts, jobs);
}
