/*
 * Finds this process's sockets whose other end has a given port, then starts one shell for each to
 * ask whether the descriptor reached it. The walk over /proc/self/fd ends before the first shell
 * starts. With client and server in one process only the client's end matches, as the accepted end
 * has the client's port as its peer.
 */
#include "quillpost/testing/inherited_connections.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace quillpost::testing {

namespace {

// Zero for whatever is not a connected IPv4 or IPv6 socket, such as a plain file or a listening
// socket, for which getpeername fails.
std::uint16_t peer_port(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return 0;
    if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    return 0;
}

// True when a shell started with posix_spawn finds the descriptor open, or could not be started at all.
bool started_program_holds(int fd) {
    const std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 1; exit 0";
    std::string shell = "/bin/sh";
    std::string dash_c = "-c";
    char* argv[] = {shell.data(), dash_c.data(), const_cast<char*>(probe.c_str()), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return true;
    int status = 0;
    // A shell that was killed gave no answer, which counts as holding the descriptor.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return true;
    return WEXITSTATUS(status) != 0;
}

}  // namespace

ConnectionsSeen connections_seen_by_a_started_program(std::uint16_t port) {
    ConnectionsSeen seen;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::stoi(entry.path().filename().string());
        if (peer_port(fd) == port) seen.open.push_back(fd);
    }
    for (const int fd : seen.open)
        if (started_program_holds(fd)) seen.inherited.push_back(fd);
    return seen;
}

}  // namespace quillpost::testing
