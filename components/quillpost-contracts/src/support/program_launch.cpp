#include "quillpost/contracts/support/program_launch.hpp"

#include <fcntl.h>
#include <unistd.h>  // environ

namespace quillpost::contracts {

int launch_program(pid_t& pid, const char* program, char* const argv[], posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_t own;
    if (actions == nullptr) {
        if (const int failed = ::posix_spawn_file_actions_init(&own); failed != 0) return failed;
    }
    posix_spawn_file_actions_t* used = actions != nullptr ? actions : &own;
    int result = ::posix_spawn_file_actions_addclosefrom_np(used, 3);
    if (result == 0) result = ::posix_spawnp(&pid, program, used, nullptr, argv, environ);
    if (actions == nullptr) ::posix_spawn_file_actions_destroy(&own);
    return result;
}

void close_on_exec(int fd) noexcept {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace quillpost::contracts
