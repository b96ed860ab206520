#pragma once
// The files through which the user's devices share their configuration, in a folder of a synchronised drive: each
// device publishes its whole shared configuration as one immutable snapshot "<device>-<sha256>.json" in
// "<root>/Quillpost/Configuration-v1", reads every snapshot there, verifies each against its name, and deletes only
// its own older snapshots once a newer one of its own covers them. No lock, no index, no rewrite in place: the drive
// only ever sees whole files appear under their final names and old files disappear. Blocking; run on the blocking
// pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/shared_configuration.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMaxSnapshotFiles = 512;
inline constexpr std::uint64_t kMaxSnapshotFileBytes = 2097152;
inline constexpr std::uint64_t kMaxSnapshotBytes = 33554432;

struct SnapshotFile {
    std::filesystem::path path;
    std::string device;  // the writer's device id, from the name
    store::Snapshot snapshot;
    std::uint64_t size = 0;
};

struct ConfigurationFolder {
    std::filesystem::path path;           // canonical
    std::vector<SnapshotFile> snapshots;  // in name order
};

struct SharedConfiguration {
    std::vector<ConfigurationFolder> configuration_folders;
    store::Snapshot merged{1, {}};
    // Some snapshot is still only a placeholder of the drive (".<name>.icloud"): read again later.
    bool placeholders_pending = false;
};

// Every snapshot of every root's configuration folder (created when missing), verified, validated and merged. Any
// failure ends the call with nothing merged, written or deleted (beyond the two folders it may have created).
[[nodiscard]] std::expected<SharedConfiguration, contracts::CoreError> read_shared_configuration(
    std::span<const std::filesystem::path> roots);

// Publishes `snapshot` as this device's file in `folder` (staged, flushed, moved without replacing), then deletes
// this device's files of `previous` that the new snapshot supersedes. `random` draws the staging names; the system
// source when null.
[[nodiscard]] std::expected<void, contracts::CoreError> write_configuration_snapshot(
    const std::filesystem::path& folder, std::string_view device, const store::Snapshot& snapshot,
    std::span<const SnapshotFile> previous, contracts::RandomSource* random = nullptr);

}  // namespace quillpost::core
