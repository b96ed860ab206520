// First synchronisations beside the tools a user would run instead, on the same servers, in interleaved rounds
// (bench/peer_rounds.hpp prints each round's rates, ratio and peak memory):
//   JMAP: a Cyrus mailbox of QUILLPOST_BENCH_MESSAGES messages (default 10,000) synchronised with every body kept
//         offline into a new profile through the services the program starts (the Core with its sync scheduler,
//         the account added as the window adds it), beside mbsync fetching the same mailbox over IMAP from the same
//         Cyrus into a new maildir (its default fsync);
// (CalDAV beside vdirsyncer is caldav_first_sync_bench.cpp.)
// The program starts its own Cyrus with the tests' peer script and stops it at exit.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer/cyrus.hpp"
#include "peer_rounds.hpp"
#include "program_first_sync.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace {

using namespace quillpost;
namespace rt = contracts::runtime;
namespace fs = std::filesystem;

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

fs::path new_directory(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

std::size_t files_in(const std::vector<fs::path>& folders) {
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder, ignored)) count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- JMAP beside mbsync ----

constexpr const char* kJmapUser = "gina";

std::size_t jmap_messages() {
    const char* value = std::getenv("QUILLPOST_BENCH_MESSAGES");
    return value != nullptr && std::atoi(value) > 0 ? static_cast<std::size_t>(std::atoi(value)) : 10000;
}

// The Cyrus with kJmapUser's Inbox filled once.
class Cyrus {
  public:
    Cyrus() {
        run_command(std::string("bash ") + QUILLPOST_CYRUS_PEER_SCRIPT + " start " + QUILLPOST_CYRUS_PEER_STATE);
        peer_ = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
        run_command("python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " + std::to_string(peer_.imap_port) + " " +
                    kJmapUser + " bulk INBOX " + std::to_string(jmap_messages()) + " bench >/dev/null");
        ca_file_ = quillpost::testing::read_peer_state(QUILLPOST_CYRUS_PEER_STATE).value().at("CA_PEM");
    }
    ~Cyrus() { (void)std::system((std::string("bash ") + QUILLPOST_CYRUS_PEER_SCRIPT + " stop " +
                                  QUILLPOST_CYRUS_PEER_STATE).c_str()); }
    const jmap::testing::CyrusPeer& peer() const { return peer_; }
    const std::string& ca_file() const { return ca_file_; }

  private:
    jmap::testing::CyrusPeer peer_;
    std::string ca_file_;
};

Cyrus& cyrus() {
    static Cyrus instance;
    return instance;
}

// Ours runs through the services the program starts (bench/program_first_sync.hpp): a new profile's Core with the sync
// scheduler, untimed; then, timed, the JMAP account added as the window adds it, its offline download set to keep
// every message, and the wait until its sync status is idle with every body stored.
void BM_JmapFirstSyncWithBodiesBesideMbsync(benchmark::State& state) {
    if (std::system("command -v mbsync >/dev/null 2>&1") != 0) {
        state.SkipWithError("mbsync is not installed (Debian package isync)");
        return;
    }
    cyrus();
    std::unique_ptr<bench::ProgramServices> program;
    fs::path maildir;
    bench::RoundPlan plan;
    plan.peer_name = "mbsync";
    plan.items = jmap_messages();
    // The previous round's profile goes here, untimed, as the peer's maildir goes in its preparation.
    plan.prepare_ours = [&] {
        program.reset();
        core::ProviderNetwork network;
        network.trust_anchors_pem.push_back(cyrus().peer().ca_pem);
        program = std::make_unique<bench::ProgramServices>(std::move(network));
    };
    plan.ours = [&] {
        const std::string address = std::string(kJmapUser) + "@localhost";
        auto settings = jmap::jmap_account_settings(address, {{"jmap_session_url", cyrus().peer().url("/jmap/")}});
        settings.sync_window = contracts::SyncWindowAll{};
        const auto expected = static_cast<std::int64_t>(jmap_messages());
        auto synced = program->first_sync(
            settings, contracts::CredentialsPassword{kJmapUser, "secret"},
            [&] { return bench::stored_bodies(*program) == expected; }, std::chrono::minutes(10),
            [&](contracts::LocalId account) { return bench::keep_every_message_offline(*program, account); });
        if (!synced) std::fprintf(stderr, "%s\n", synced.error().c_str());
        return synced.has_value();
    };
    plan.prepare_peer = [&] {
        std::error_code ignored;
        if (!maildir.empty()) fs::remove_all(maildir.parent_path(), ignored);
        const auto dir = new_directory("quillpost-mbsync-bench");
        maildir = dir / "maildir";
        fs::create_directories(maildir);
        std::ofstream config(dir / "mbsyncrc");
        config << "IMAPAccount bench\nHost localhost\nPort " << cyrus().peer().imap_port << "\nUser " << kJmapUser
               << "\nPass secret\nSSLType STARTTLS\nCertificateFile " << cyrus().ca_file()
               << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string() << "/\nInbox "
               << (maildir / "INBOX").string()
               << "\n\nChannel bench\nFar :remote:INBOX\nNear :local:INBOX\nCreate Near\nSync Pull\nSyncState *\n";
    };
    plan.peer_command = [&] {
        const auto dir = maildir.parent_path();
        return "mbsync -q -c " + (dir / "mbsyncrc").string() + " bench >" + (dir / "log").string() + " 2>&1";
    };
    plan.peer_count = [&] {
        const std::size_t fetched = files_in({maildir / "INBOX" / "new", maildir / "INBOX" / "cur"});
        if (fetched != jmap_messages()) {
            std::fprintf(stderr, "mbsync: %zu messages\n%s", fetched, read_text(maildir.parent_path() / "log").c_str());
        }
        return fetched;
    };
    bench::run_rounds(state, plan);
    program.reset();
    std::error_code ignored;
    if (!maildir.empty()) fs::remove_all(maildir.parent_path(), ignored);
}
BENCHMARK(BM_JmapFirstSyncWithBodiesBesideMbsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
