#pragma once
// The process's resident memory, which the benchmarks report before and after their work.

#include <unistd.h>

#include <fstream>

namespace quillpost::bench {

// Resident set size in KiB, signed so that a growth measured as a difference may come out below zero.
inline long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace quillpost::bench
