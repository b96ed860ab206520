/*
 * Reads memory, processors, free disk space, CPU flags and graphics devices from a Linux system.
 * LinuxHardwareProbe takes its facts from files under configurable roots, from system calls and
 * from a vendor tool, and reports an unreadable fact as an empty or zero result. probe_ai_hardware
 * combines some of these into one record and derives the memory tier from the total.
 */
#include "quillpost/ai/hardware.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace quillpost::ai {

namespace {

// Reads to the end of the stream without asking for the size first, since files under /proc
// commonly report a size of zero.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    // The whole remaining text must be digits. "max", which cgroup v2 writes when there is no
    // limit, therefore gives no value, as do an empty text and a number beyond 64 bits.
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "MemTotal:       16318480 kB"
std::optional<std::uint64_t> mem_total(std::string_view meminfo) {
    std::size_t pos = meminfo.find("MemTotal:");
    if (pos == std::string_view::npos) return std::nullopt;
    std::string_view line = meminfo.substr(pos + 9);
    line = line.substr(0, line.find('\n'));
    // The unit is demanded because the shift below depends on it.
    if (!line.ends_with(" kB")) return std::nullopt;
    auto kib = parse_u64(line.substr(0, line.size() - 3));
    // Shifting by 10 multiplies by 1024, so larger values would lose their top bits. 16318480 kB
    // becomes 16710123520 bytes.
    if (!kib || *kib > (UINT64_MAX >> 10)) return std::nullopt;
    return *kib << 10;
}

}  // namespace

// The later lookups append relative paths to these roots. A leading slash in one of them would
// make the path library discard the root.
LinuxHardwareProbe::LinuxHardwareProbe(std::filesystem::path proc_root, std::filesystem::path sys_root,
                                       std::filesystem::path root)
    : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root)), root_(std::move(root)) {}

std::optional<std::uint64_t> LinuxHardwareProbe::total_memory() const {
    auto meminfo = read_small_file(proc_root_ / "meminfo");
    if (!meminfo) return std::nullopt;
    auto total = mem_total(*meminfo);
    if (!total) return std::nullopt;
    // A container's limit is the memory a model server started from here can really use.
    if (auto limit = read_small_file(sys_root_ / "fs/cgroup/memory.max")) {
        // The smaller figure wins: 16 GiB of memory with a 4 GiB limit counts as 4 GiB. A limit of
        // zero or one that is not a number leaves the total as it is.
        if (auto bytes = parse_u64(*limit); bytes && *bytes > 0) total = std::min(*total, *bytes);
    }
    return total;
}

// Zero stands for an unknown count; probe_ai_hardware raises it to one.
std::uint64_t LinuxHardwareProbe::processors() const {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

std::optional<std::uint64_t> LinuxHardwareProbe::free_disk(const std::filesystem::path& folder) const {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000000 blocks
    // of 4096 bytes are 4096000000 bytes. Both are widened first so that the product is formed in
    // 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::vector<std::string> LinuxHardwareProbe::cpu_flags() const {
    std::vector<std::string> flags;
    auto cpuinfo = read_small_file(proc_root_ / "cpuinfo");
    if (!cpuinfo) return flags;
    std::istringstream lines(*cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
        // x86 names them "flags", arm64 "Features"; the first processor speaks for all.
        if (!line.starts_with("flags") && !line.starts_with("Features")) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        while (words >> word) flags.push_back(word);
        break;
    }
    return flags;
}

std::vector<std::string> LinuxHardwareProbe::gpus() const {
    std::vector<std::string> found;
    std::error_code ec;
    // NVIDIA's tool lists its devices itself when the driver is installed.
    for (std::string_view dir : {"usr/bin", "usr/local/bin"}) {
        const auto tool = root_ / dir / "nvidia-smi";
        // A missing or non-executable tool moves the search on to the next folder.
        if (!std::filesystem::is_regular_file(tool, ec) || ::access(tool.c_str(), X_OK) != 0) continue;
        const std::string command = tool.string() + " --query-gpu=name --format=csv,noheader 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                std::string name(buffer);
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
                if (!name.empty()) found.push_back(name);
            }
            ::pclose(pipe);
        }
        // The first usable tool ends the search even if it printed nothing; the Vulkan path below
        // is then tried.
        break;
    }
    if (!found.empty()) return found;
    // Vulkan: an installed driver description (ICD) and a render node it can open.
    bool icd = false;
    for (std::string_view dir : {"usr/share/vulkan/icd.d", "etc/vulkan/icd.d"}) {
        // With the error code passed in, a folder that cannot be opened yields an empty loop and
        // no exception.
        for (const auto& entry : std::filesystem::directory_iterator(root_ / dir, ec)) {
            if (entry.path().extension() == ".json") icd = true;
        }
    }
    // Without a driver description the render nodes are not listed, even if some exist.
    if (!icd) return found;
    for (const auto& entry : std::filesystem::directory_iterator(sys_root_ / "class/drm", ec)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("renderD")) continue;
        auto vendor = read_small_file(entry.path() / "device/vendor");
        std::string label = name;
        if (vendor) {
            std::string v = *vendor;
            while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
            // Gives labels such as "renderD128 (vendor 0x8086)"; the line end was trimmed so that
            // the label stays on one line.
            label += " (vendor " + v + ")";
        }
        found.push_back(label);
    }
    // Directory order is unspecified, so sorting keeps the list stable between calls.
    std::sort(found.begin(), found.end());
    return found;
}

// Each threshold belongs to the higher tier: exactly kTierBMemory is already "B" and exactly
// kTierAMemory is "A". Unknown memory counts as "A", so a failed reading does not lower the tier.
std::string tier_for_memory(std::optional<std::uint64_t> memory_bytes) {
    if (!memory_bytes) return "A";
    if (*memory_bytes < kTierBMemory) return "C";
    if (*memory_bytes < kTierAMemory) return "B";
    return "A";
}

// Memory and free space may stay empty in the record, while the tier and a core count of at least
// one are filled in regardless.
contracts::AiHardware probe_ai_hardware(const HardwareProbe& probe, const std::filesystem::path& folder) {
    contracts::AiHardware hardware;
    hardware.memory_bytes = probe.total_memory();
    hardware.tier = tier_for_memory(hardware.memory_bytes);
    hardware.cpu_cores = std::max<std::uint64_t>(probe.processors(), 1);
    hardware.free_disk_bytes = probe.free_disk(folder);
    return hardware;
}

}  // namespace quillpost::ai
