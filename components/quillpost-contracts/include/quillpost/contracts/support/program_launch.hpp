#pragma once
// Starting another program (a browser, a link or attachment handler): it inherits standard input, output and error
// and no other descriptor of ours, whatever flags a library opened them with, so that no listening socket, store
// file or pipe of this process lives on in it.

#include <spawn.h>
#include <sys/types.h>

namespace quillpost::contracts {

// posix_spawnp with every descriptor above 2 closed in the child, after the caller's file actions (which may put
// a descriptor of ours on 0, 1 or 2). Answers posix_spawnp's result: 0 or an error number.
[[nodiscard]] int launch_program(pid_t& pid, const char* program, char* const argv[],
                                 posix_spawn_file_actions_t* actions = nullptr);

// Marks a descriptor that a library opened without it close-on-exec (Boost.Asio's sockets), so that a program started
// by any other means does not inherit it either.
void close_on_exec(int fd) noexcept;

}  // namespace quillpost::contracts
