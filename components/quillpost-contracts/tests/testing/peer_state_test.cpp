// The test programs name a CTest run's state files as the peer scripts and the window tests do (the cases are
// shared: scripts/peers/run-state-cases.tsv), and read the run's own file for a configured path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "quillpost/testing/peer_state.hpp"

namespace quillpost::testing {
namespace {

// Sets QUILLPOST_TEST_RUN (unset for an empty name) for one scope, then puts back what CTest gave.
class RunNamed {
  public:
    explicit RunNamed(const std::string& run) {
        if (const char* before = std::getenv("QUILLPOST_TEST_RUN")) before_ = before;
        if (run.empty()) {
            ::unsetenv("QUILLPOST_TEST_RUN");
        } else {
            ::setenv("QUILLPOST_TEST_RUN", run.c_str(), 1);
        }
    }
    ~RunNamed() {
        if (before_) {
            ::setenv("QUILLPOST_TEST_RUN", before_->c_str(), 1);
        } else {
            ::unsetenv("QUILLPOST_TEST_RUN");
        }
    }
    RunNamed(const RunNamed&) = delete;
    RunNamed& operator=(const RunNamed&) = delete;

  private:
    std::optional<std::string> before_;
};

TEST(PeerState, NamesTheRunsFileAsThePeerScriptsDo) {
    std::ifstream cases(QUILLPOST_RUN_STATE_CASES);
    ASSERT_TRUE(cases) << QUILLPOST_RUN_STATE_CASES;
    int checked = 0;
    for (std::string line; std::getline(cases, line);) {
        if (line.empty() || line.starts_with('#')) continue;
        std::istringstream fields(line);
        std::string run, configured, expected;
        ASSERT_TRUE(std::getline(fields, run, '\t') && std::getline(fields, configured, '\t') &&
                    std::getline(fields, expected))
            << line;
        const RunNamed named(run == "-" ? "" : run);
        EXPECT_EQ(run_state_path(configured), expected) << "run " << run;
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

TEST(PeerState, ReadsTheRunsOwnFileAndNoOtherRunsFile) {
    const auto folder = std::filesystem::temp_directory_path() / ("quillpost-peer-state-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string configured = (folder / "dovecot-peer.env").string();
    std::ofstream(folder / "dovecot-peer.first.env") << "IMAP_PORT=20143\nCA_PEM=/tmp/x/ca=1.pem\nnot a value\n";
    std::ofstream(folder / "dovecot-peer.env") << "IMAP_PORT=1\n";
    {
        const RunNamed named("first");
        const auto state = read_peer_state(configured);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->at("IMAP_PORT"), "20143");
        EXPECT_EQ(state->at("CA_PEM"), "/tmp/x/ca=1.pem");
        EXPECT_EQ(state->size(), 2u);
        // Handed on already named (a probe program given the path by its test), the file is the same.
        EXPECT_EQ(read_peer_state(run_state_path(configured)), state);
    }
    {
        // Another run at the same time has started no server yet: nothing to read, not the first run's file.
        const RunNamed named("second");
        EXPECT_FALSE(read_peer_state(configured).has_value());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillpost::testing
