#pragma once
// A fake server program that a CTest fixture starts and stops:
//
//   <program> start <state file>   starts the servers in the background and returns once they listen
//   <program> stop <state file>    ends them and removes the state file
//   <program> serve <state file>   runs them in the foreground until SIGTERM or SIGINT
//
// The servers write the state file (a JSON object, renamed into place whole once everything listens); this helper
// adds "pid", the process the stop ends. The background process is forked before any thread starts, so the fakes'
// threads live in it alone; its output goes to the state file's name with ".log" added.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::fake_servers {

// Builds the servers and answers the state to publish; the servers keep serving while the returned holder lives.
using StartServers = std::function<std::shared_ptr<void>(contracts::JsonValue::Object& state)>;

inline void write_state(const std::string& path, contracts::JsonValue::Object state) {
    state["pid"] = contracts::JsonValue(static_cast<std::int64_t>(::getpid()));
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << contracts::json::write_json(contracts::JsonValue(std::move(state)));
    }
    std::rename(temporary.c_str(), path.c_str());
}

inline int serve_until_signalled(const std::string& path, const StartServers& start) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any server thread exists, so that every thread inherits the mask and sigwait below takes them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    contracts::JsonValue::Object state;
    std::shared_ptr<void> servers;
    try {
        servers = start(state);
    } catch (const std::exception& error) {
        std::cerr << "the fake servers did not start: " << error.what() << "\n";
        return 1;
    }
    write_state(path, std::move(state));
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    servers.reset();
    return 0;
}

inline std::optional<pid_t> recorded_pid(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = contracts::json::parse_json_value(text.str());
    if (!parsed) return std::nullopt;
    const auto* found = parsed->find("pid");
    const auto* number = found == nullptr ? nullptr : found->if_number();
    const auto* pid = number == nullptr ? nullptr : std::get_if<std::uint64_t>(&number->storage());
    if (pid == nullptr || *pid <= 1) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

inline int start_in_background(const std::string& path, const StartServers& start) {
    std::remove(path.c_str());
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        ::setsid();
        const int log = ::open((path + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::_exit(serve_until_signalled(path, start));
    }
    // The state file appears once the servers listen; a child that ends first failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat seen {};
        if (::stat(path.c_str(), &seen) == 0) return 0;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::cerr << "the fake servers ended before they listened; see " << path << ".log\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    std::cerr << "the fake servers did not listen within a minute\n";
    return 1;
}

inline int stop_background(const std::string& path) {
    const auto pid = recorded_pid(path);
    std::remove(path.c_str());
    if (!pid) return 0;  // never started, or already stopped
    if (::kill(*pid, SIGTERM) != 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(*pid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(*pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

inline int fixture_main(int argc, char** argv, const StartServers& start) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "start") return start_in_background(argv[2], start);
    if (mode == "stop") return stop_background(argv[2]);
    if (mode == "serve") return serve_until_signalled(argv[2], start);
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "fake server") << " start|stop|serve <state file>\n";
    return 2;
}

}  // namespace quillpost::fake_servers
