#pragma once
// The peak resident memory of a test process, for the tests that bound what a hostile peer can make it hold.

#include <cstdint>
#include <fstream>
#include <string>

namespace quillpost::imap {

// The peak resident memory of this process since the last reset, in bytes; the reset makes the peak the present
// size, so that each case measures itself alone.
struct PeakMemory {
    static bool reset() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        return static_cast<bool>(clear);
    }
    static std::uint64_t read() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
        }
        return 0;
    }
};

}  // namespace quillpost::imap
