// Whether the web process's sandbox can run, told by starting bubblewrap as the sandbox does, and the log's single
// line where it cannot.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/program_log.hpp"
#include "web_sandbox.hpp"

namespace quillpost::desktop {
namespace {

class SandboxFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-sandbox-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        contracts::close_program_log();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // A stand-in for bubblewrap: a shell script that writes its arguments and ends with `status`.
    std::filesystem::path stand_in(const std::string& name, const std::string& body) {
        const auto path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path;
    }
    std::filesystem::path folder_;
};

TEST_F(SandboxFolder, RunsOnlyWhereBubblewrapMakesItsNamespaces) {
    // What bubblewrap does in a container or on a kernel without unprivileged user namespaces.
    const auto refused = stand_in("refused", "echo 'bwrap: No permissions to create new namespace' >&2\nexit 1");
    EXPECT_FALSE(web_sandbox_runs(refused));
    EXPECT_FALSE(web_sandbox_runs(folder_ / "missing"));
    // Not executable: the web process could not be started through it either.
    const auto plain = folder_ / "plain";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    EXPECT_FALSE(web_sandbox_runs(plain));

    // It is asked for what the sandbox needs, and its answer alone decides.
    const auto made = stand_in("made", "echo \"$@\" > \"$(dirname \"$0\")/asked\"\nexit 0");
    EXPECT_TRUE(web_sandbox_runs(made));
    std::ifstream asked(folder_ / "asked");
    std::stringstream words;
    words << asked.rdbuf();
    EXPECT_NE(words.str().find("--unshare-all"), std::string::npos) << words.str();
    EXPECT_NE(words.str().find("--ro-bind / /"), std::string::npos) << words.str();
}

TEST_F(SandboxFolder, TheLogSaysOnceThatTheSandboxCannotRun) {
    contracts::ManualClock clock;
    contracts::open_program_log(folder_, clock);
    log_web_sandbox(true);
    log_web_sandbox(false);
    log_web_sandbox(false);
    contracts::close_program_log();
    std::ifstream log(folder_ / contracts::kProgramLogName);
    int lines = 0;
    int sandbox_lines = 0;
    for (std::string line; std::getline(log, line); ++lines)
        if (line.find("web process sandbox unavailable") != std::string::npos) ++sandbox_lines;
    EXPECT_EQ(sandbox_lines, 1);
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace quillpost::desktop
