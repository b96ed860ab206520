#pragma once
// Whether a program this process starts would inherit its connections: the check behind the tests that every socket
// the program opens is close-on-exec, whichever client opened it.

#include <cstdint>
#include <vector>

namespace quillpost::testing {

struct ConnectionsSeen {
    std::vector<int> open;       // this process's descriptors connected to the port
    std::vector<int> inherited;  // those of them that a program started meanwhile still held
};

// Looks for this process's connections to `port` on loopback and starts `/bin/sh` with a plain `posix_spawn` (as a
// library would start a program, with no descriptor closed for it) to see which of them it was given. Call it while
// the connections are open, from a server's handler for instance.
ConnectionsSeen connections_seen_by_a_started_program(std::uint16_t port);

}  // namespace quillpost::testing
