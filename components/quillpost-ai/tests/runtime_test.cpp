// The local inference server process against the fake server started through the real spawn path: start, key
// file, health wait, the check that the server on the port is ours, reuse, GPU to CPU fall-back, failure counting
// and shutdown.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "fake_server_support.hpp"
#include "quillpost/ai/texts.hpp"

extern char** environ;

namespace quillpost::ai {
namespace runtime_test {

using namespace testing;

// Kills the process and waits until it has ended, leaving it for its parent to reap.
void kill_and_wait(pid_t pid) {
    ::kill(pid, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

TEST(LocalServer, ContextSizeByTier) {
    EXPECT_EQ(context_size_for_tier("A"), "16384");
    EXPECT_EQ(context_size_for_tier("B"), "8192");
    for (std::string_view tier : {"C", "", "a", "AA"}) EXPECT_EQ(context_size_for_tier(tier), "4096");
}

TEST(LocalServer, StartsWaitsForHealthAndChecksTheServerIsOurs) {
    FakeServerWorld world;
    EXPECT_TRUE(is_local_runtime_available(world.runtime_dir));
    world.control(R"({"loading_ms":700})");
    const auto model = world.model();
    auto endpoint = world.ensure(model, "B");
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    EXPECT_EQ(endpoint->api_key.size(), 64U);
    EXPECT_EQ(endpoint->api_key.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The key file holds the key and a line feed, readable by this user only.
    const auto key_file = world.profile.path() / ("ai-key-" + std::to_string(endpoint->port) + ".tmp");
    EXPECT_EQ(read_file(key_file), endpoint->api_key + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    // Health without a key (503 while loading, then 200), then a refused request without the key, a refused one
    // with another key, and an accepted one with the key.
    const auto requests = world.requests();
    ASSERT_GE(requests.size(), 5U);
    std::size_t health = 0;
    while (health < requests.size() && text_of(requests[health], "path") == "/health") {
        EXPECT_EQ(text_of(requests[health], "authorization"), "<null>");
        ++health;
    }
    EXPECT_GE(health, 2U);  // the loading answers were probed again
    ASSERT_EQ(requests.size(), health + 3);
    EXPECT_EQ(text_of(requests[health], "path"), "/props");
    EXPECT_EQ(text_of(requests[health], "authorization"), "<null>");
    EXPECT_NE(text_of(requests[health + 1], "authorization"), "Bearer " + endpoint->api_key);
    EXPECT_EQ(text_of(requests[health + 2], "authorization"), "Bearer " + endpoint->api_key);

    // The same model again: the same server, no probe.
    auto again = world.ensure(model, "B");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port, endpoint->port);
    EXPECT_EQ(again->api_key, endpoint->api_key);
    EXPECT_EQ(world.requests().size(), requests.size());
    ASSERT_EQ(world.pids().size(), 1U);
    const pid_t first = world.pids()[0];

    // Another model: the first server stops, its key file goes, a new one starts on a new port with a new key.
    auto other = world.ensure(world.model("other.gguf"), "B");
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_NE(other->api_key, endpoint->api_key);
    EXPECT_FALSE(std::filesystem::exists(key_file));
    EXPECT_FALSE(process_alive(first));
    EXPECT_EQ(world.failures(), 0);

    // Shutting down leaves no process and no key file.
    const pid_t second = world.pids().back();
    world.await([&]() -> contracts::runtime::Awaitable<int> {
        co_await shutdown_local_llm(world.runtime);
        co_return 0;
    });
    EXPECT_FALSE(process_alive(second));
    EXPECT_FALSE(std::filesystem::exists(world.profile.path() / ("ai-key-" + std::to_string(other->port) + ".tmp")));
}

TEST(LocalServer, DroppingTheRuntimeLeavesNoServerBehind) {
    FakeServerWorld world;
    auto endpoint = world.ensure(world.model());
    ASSERT_TRUE(endpoint);
    const pid_t pid = world.pids().at(0);
    ASSERT_TRUE(process_alive(pid));
    world.runtime.reset();
    EXPECT_FALSE(process_alive(pid));
    EXPECT_FALSE(std::filesystem::exists(world.profile.path() / ("ai-key-" + std::to_string(endpoint->port) + ".tmp")));
}

// Whether the process is gone: ended and reaped, or ended and waiting to be (a zombie runs nothing).
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The server ends with the program however the program ends: killed, it has no chance to stop it, and the kernel
// does. The program is a child of this test that starts a server (from a thread that ends at once, as a caller's
// may), reports its process id and waits to be killed.
TEST(LocalServer, TheServerEndsWhenTheProgramIsKilled) {
    constexpr const char* kReport = "QUILLPOST_AI_SERVER_REPORT";
    if (const char* report = std::getenv(kReport)) {
        FakeServerWorld world;
        std::optional<pid_t> server;
        std::thread([&] {
            if (world.ensure(world.model())) server = world.pids().at(0);
        }).join();
        std::ofstream(report) << (server ? *server : 0) << "\n";
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    TempDir dir;
    const std::string report = (dir.path() / "server.pid").string();
    const std::string variable = std::string(kReport) + "=" + report;
    std::vector<char*> envp;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.push_back(variable);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LocalServer.TheServerEndsWhenTheProgramIsKilled";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    pid_t program = 0;
    ASSERT_EQ(::posix_spawn(&program, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    pid_t server = 0;
    for (int i = 0; i < 300 && server == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(report) >> server;
    }
    ASSERT_GT(server, 0) << "the program started no server";
    EXPECT_TRUE(process_alive(server)) << "the server outlived the thread that started it";
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = process_gone(server);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the server outlived the killed program";
    if (!gone) ::kill(server, SIGKILL);
}

TEST(LocalServer, AServerThatTakesAnyKeyIsNotTrusted) {
    FakeServerWorld world;
    world.control(R"({"auth_disabled":true})");
    auto endpoint = world.ensure(world.model());
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().message, texts::kRuntimeCouldNotLoad);
    // The real key never went to it: only the request without a key and the one with another key.
    for (const auto& r : world.requests()) {
        EXPECT_TRUE(text_of(r, "path") == "/health" || text_of(r, "path") == "/props");
    }
    EXPECT_FALSE(process_alive(world.pids().at(0)));
    EXPECT_EQ(world.failures(), 1);
}

TEST(LocalServer, GpuBuildThatExitsFallsBackToTheCpuBuild) {
    FakeServerWorld world(Builds::GpuAndCpu);
    world.control(R"({"exit_if_program_contains":"linux-x64-vulkan"})");
    auto endpoint = world.ensure(world.model());
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    EXPECT_EQ(world.pids().size(), 1U);  // only the CPU build got as far as serving
    EXPECT_EQ(world.failures(), 0);
    // Only the running server's key file is left.
    std::size_t key_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(world.profile.path())) {
        if (entry.path().filename().string().starts_with("ai-key-")) ++key_files;
    }
    EXPECT_EQ(key_files, 1U);
}

TEST(LocalServer, MissingBuildsAndRepeatedDeathsStopRestarts) {
    {
        FakeServerWorld world(Builds::None);
        EXPECT_FALSE(is_local_runtime_available(world.runtime_dir));
        EXPECT_EQ(world.ensure(world.model()).error().message, texts::kRuntimeCouldNotLoad);
        EXPECT_EQ(world.failures(), 1);
    }
    FakeServerWorld world;
    const auto model = world.model();
    for (int death = 1; death <= 2; ++death) {
        ASSERT_TRUE(world.ensure(model));
        // Found dead by the next ensure: counted, and a new server starts.
        kill_and_wait(world.pids().back());
    }
    ASSERT_TRUE(world.ensure(model));
    EXPECT_EQ(world.failures(), 2);
    kill_and_wait(world.pids().back());
    EXPECT_EQ(world.ensure(model).error().message, texts::kRuntimeStoppedRepeatedly);
    EXPECT_EQ(world.pids().size(), 3U);
}

TEST(LocalServer, StartFailuresLeaveNoKeyFile) {
    TempDir dir;
    auto unsaved =
        start_local_llm("/bin/true", dir.path() / "m.gguf", "A", dir.path() / "missing", contracts::system_random());
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().message, texts::kKeyNotSaved);
    auto missing = start_local_llm(dir.path() / "no-such-program", dir.path() / "m.gguf", "A", dir.path(),
                                   contracts::system_random());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, texts::kRuntimeNotStarted);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace runtime_test
}  // namespace quillpost::ai
