// The program the Exchange and Microsoft 365 kill tests end part-way (SIGKILL): it signs in to the test's fake
// server (run by the test itself, so it outlives every kill), starts a Core on the data folder, whose start-up resumes
// the unfinished jobs, and waits for the named jobs to end. Exit status 0 when every one is done, 2 when one failed or
// paused, 3 when the Core did not start, 4 when the sign-in failed.
//
//   quillpost_core_exchange_probe DATA_DIR ews|graph URL CA_PEM_FILE ACCOUNT_ID -- JOB_ID...

#include <fstream>
#include <sstream>

#include "exchange_accounts.hpp"
#include "probe_jobs.hpp"

using namespace quillpost;

int main(int argc, char** argv) {
    if (argc < 7 || std::string_view(argv[6]) != "--") return 64;
    const std::filesystem::path data_dir = argv[1];
    const std::string kind = argv[2];
    const std::string url = argv[3];
    std::ifstream ca_file(argv[4]);
    std::stringstream ca;
    ca << ca_file.rdbuf();
    const contracts::LocalId account(std::stoll(argv[5]));
    std::vector<contracts::LocalId> jobs;
    for (int i = 7; i < argc; ++i) jobs.emplace_back(std::stoll(argv[i]));

    std::shared_ptr<contracts::AccountProvider> provider;
    if (kind == "ews") {
        provider = core::peer::signed_in_ews(account, url, ca.str());
    } else if (kind == "graph") {
        provider = core::peer::signed_in_graph(account, url, ca.str());
    }
    if (!provider) return 4;
    auto accounts = std::make_shared<core::peer::OneAccount>();
    accounts->set_provider(account, provider);
    core::peer::run_jobs_to_their_end(data_dir, accounts, jobs);
}
