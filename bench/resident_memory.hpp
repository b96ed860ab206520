#pragma once
// The process's resident memory, which the benchmarks report before and after their work, and its peak.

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

// The highest resident set size since the process started or since reset_peak_resident(), in KiB.
inline long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Starts the peak over from the current resident set size (Linux: "5" to clear_refs).
inline void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace quillpost::bench
