/*
 * Finds out by trial whether bubblewrap can create its namespaces here, by running a trivial
 * command inside them, and logs a negative answer once per process. The probe blocks until its
 * child has exited.
 */
#include "web_sandbox.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "quillpost/contracts/program_log.hpp"

namespace quillpost::desktop {

bool web_sandbox_runs(const std::filesystem::path& bwrap) {
    if (::access(bwrap.c_str(), X_OK) != 0) return false;
    std::vector<std::string> args{bwrap.string(), "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                                  "--proc",       "/proc",         "--dev",             "/dev",      "true"};
    // argv points into the strings of args, so args must not change until the spawn is done; the
    // null entry ends the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Its complaint (no user namespaces, an operation not permitted) is not the user's to read on the terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, and on failure there is no child to wait for.
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // A signal may interrupt the wait, which is then resumed so that the child is reaped.
        if (errno != EINTR) return false;
    }
    // Death by signal counts as a refusal, as does a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void log_web_sandbox(bool runs) {
    static std::atomic<bool> said{false};
    // The order matters: a positive result returns before the exchange and does not use up the
    // single message.
    if (runs || said.exchange(true)) return;
    contracts::log_event("program", "web process sandbox unavailable (bubblewrap cannot make its namespaces here): "
                                    "the web process runs without it");
}

}  // namespace quillpost::desktop
