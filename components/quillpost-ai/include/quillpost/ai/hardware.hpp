#pragma once
// What the machine offers local AI, read once at start-up behind an interface so that tests can describe any
// machine, and the tier letter that follows from the memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/model/ai_model.hpp"

namespace quillpost::ai {

class HardwareProbe {
  public:
    virtual ~HardwareProbe() = default;
    // Physical memory available to this program; none when it cannot be read.
    [[nodiscard]] virtual std::optional<std::uint64_t> total_memory() const = 0;
    // Logical processors; 0 when unknown.
    [[nodiscard]] virtual std::uint64_t processors() const = 0;
    // Bytes the user may still write on the file system of the folder; none when it cannot be read.
    [[nodiscard]] virtual std::optional<std::uint64_t> free_disk(const std::filesystem::path& folder) const = 0;
    // The processor's feature flags ("avx2", "f16c", ...), as the system lists them.
    [[nodiscard]] virtual std::vector<std::string> cpu_flags() const = 0;
    // The graphics devices a GPU build of the inference server could use, by name; empty when none is found.
    [[nodiscard]] virtual std::vector<std::string> gpus() const = 0;
};

// Linux: /proc/meminfo (bounded by the cgroup's memory limit when one is set), the online processors,
// statvfs, the "flags" of /proc/cpuinfo, and the GPUs that nvidia-smi lists or that Vulkan's loader would see
// (an installed driver description and a render node). The roots are there for tests.
class LinuxHardwareProbe final : public HardwareProbe {
  public:
    explicit LinuxHardwareProbe(std::filesystem::path proc_root = "/proc", std::filesystem::path sys_root = "/sys",
                                std::filesystem::path root = "/");
    [[nodiscard]] std::optional<std::uint64_t> total_memory() const override;
    [[nodiscard]] std::uint64_t processors() const override;
    [[nodiscard]] std::optional<std::uint64_t> free_disk(const std::filesystem::path& folder) const override;
    [[nodiscard]] std::vector<std::string> cpu_flags() const override;
    [[nodiscard]] std::vector<std::string> gpus() const override;

  private:
    std::filesystem::path proc_root_;
    std::filesystem::path sys_root_;
    std::filesystem::path root_;
};

inline constexpr std::uint64_t kTierBMemory = 8ULL << 30;
inline constexpr std::uint64_t kTierAMemory = 16ULL << 30;

// "C" below 8 GiB, "B" below 16 GiB, "A" from 16 GiB up or when the memory is unknown.
[[nodiscard]] std::string tier_for_memory(std::optional<std::uint64_t> memory_bytes);

// The machine as the status shows it; the folder is the models folder.
[[nodiscard]] contracts::AiHardware probe_ai_hardware(const HardwareProbe& probe, const std::filesystem::path& folder);

}  // namespace quillpost::ai
