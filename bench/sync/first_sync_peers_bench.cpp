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
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mbsync_maildir.hpp"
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

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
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
    if (!bench::mbsync_installed(state)) return;
    cyrus();
    std::unique_ptr<bench::ProgramServices> program;
    std::unique_ptr<bench::MbsyncMaildir> maildir;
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
        maildir.reset();
        maildir = std::make_unique<bench::MbsyncMaildir>(bench::MbsyncSettings{.port = cyrus().peer().imap_port,
                                                                               .user = kJmapUser,
                                                                               .ca_file = cyrus().ca_file(),
                                                                               .tls = "STARTTLS",
                                                                               .folder = "INBOX"});
    };
    plan.peer_command = [&] { return maildir->command(); };
    plan.peer_count = [&] { return bench::mbsync_fetched(*maildir, jmap_messages()); };
    bench::run_rounds(state, plan);
    program.reset();
    maildir.reset();
}
BENCHMARK(BM_JmapFirstSyncWithBodiesBesideMbsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
