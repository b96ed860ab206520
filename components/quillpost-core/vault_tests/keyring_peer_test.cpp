// The private keyring of the tests outlives none of them: its daemons leave the process tree of the test that
// started them, so a test killed on a time limit cannot stop them itself; they end once that test has ended.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#ifndef QUILLPOST_KEYRING_PEER
#error "the test target defines QUILLPOST_KEYRING_PEER"
#endif

extern char** environ;

namespace quillpost::core::testing {
namespace {

// Running, and not only a zombie waiting for its parent.
bool running(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto end_of_name = line.rfind(") ");
    return end_of_name != std::string::npos && line.at(end_of_name + 2) != 'Z';
}

std::map<std::string, std::string> read_state(const std::filesystem::path& path) {
    std::map<std::string, std::string> state;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            state[line.substr(0, equals)] = line.substr(equals + 1);
    return state;
}

TEST(KeyringPeer, EndsOnceTheProcessThatStartedItHasEnded) {
    const auto state_file =
        std::filesystem::temp_directory_path() / ("quillpost-keyring-owner-" + std::to_string(::getpid()) + ".env");
    // Stops whatever is left, should a check below fail.
    struct Stop {
        std::filesystem::path state;
        ~Stop() { (void)std::system(("bash '" QUILLPOST_KEYRING_PEER "' stop '" + state.string() + "'").c_str()); }
    } stop{state_file};

    pid_t owner = -1;
    char sleep_name[] = "sleep";
    char forever[] = "600";
    char* argv[] = {sleep_name, forever, nullptr};
    ASSERT_EQ(::posix_spawnp(&owner, "sleep", nullptr, nullptr, argv, environ), 0);
    const std::string start = "QUILLPOST_PEER_OWNER=" + std::to_string(owner) +
                              " bash '" QUILLPOST_KEYRING_PEER "' start '" + state_file.string() + "' >/dev/null 2>&1";
    if (std::system(start.c_str()) != 0) {
        ::kill(owner, SIGKILL);
        ::waitpid(owner, nullptr, 0);
        FAIL() << "the keyring peer did not start";
    }
    auto state = read_state(state_file);
    const std::filesystem::path folder = state["DIR"];
    ASSERT_FALSE(state["BUS_PID"].empty());
    ASSERT_FALSE(state["KEYRING_PID"].empty());

    // While its owner runs, the peer stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(running(state["BUS_PID"]));
    EXPECT_TRUE(running(state["KEYRING_PID"]));

    // The owner killed outright, as CTest ends a test past its time limit: nothing of the peer stays.
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < limit &&
           (running(state["BUS_PID"]) || running(state["KEYRING_PID"]) || std::filesystem::exists(folder) ||
            std::filesystem::exists(state_file)))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(running(state["BUS_PID"]));
    EXPECT_FALSE(running(state["KEYRING_PID"]));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(state_file));
}

}  // namespace
}  // namespace quillpost::core::testing
