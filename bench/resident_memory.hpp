#pragma once
// The process's resident memory, which the benchmarks report before and after their work, and its peak over a
// stretch of work.

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace quillpost::bench {

// Resident set size in KiB, signed so that a growth measured as a difference may come out below zero.
inline long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Gives the heap's free pages back to the system, so that what runs next is measured by what it holds rather than
// hidden in memory earlier work freed, and sets the process's peak resident set back to its current size. False
// where the kernel does not allow the reset: peak_resident_kib then still counts from the process's start.
inline bool reset_peak_resident() {
    ::malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The process's peak resident set size (VmHWM) in KiB, since its start or the last reset_peak_resident.
inline long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

}  // namespace quillpost::bench
