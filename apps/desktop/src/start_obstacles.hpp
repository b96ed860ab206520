#pragma once
// Why the program cannot start on its data folder: looked for on the disk once a start failed, among the files and
// folders it cannot do without (its folder lock and its store), parents before what they hold. The first entry that
// stands in the way is named with its cause (something else at its name, another user's, no permission) and what
// the user can do; then a full disk; else the failure's own words.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::desktop {

enum class EntryKind { Folder, File };

struct NeededEntry {
    std::filesystem::path path;
    EntryKind kind = EntryKind::File;
};

// The data folder's lock: what the one-program-per-folder check needs.
[[nodiscard]] std::vector<NeededEntry> folder_lock_entries(const std::filesystem::path& data_dir);
// The lock and everything the store opens at its start (its folder, database and the database's log, index and
// rollback files, its lock files).
[[nodiscard]] std::vector<NeededEntry> store_entries(const std::filesystem::path& data_dir);

enum class Obstacle { NotAFile, NotAFolder, OtherOwner, NoPermission, DiskFull, Failed };

struct StartObstacle {
    Obstacle obstacle = Obstacle::Failed;
    std::filesystem::path path;
    // The owner's name (OtherOwner), the entry's permissions in octal (NoPermission), the failure's words (Failed).
    std::string detail;
    EntryKind kind = EntryKind::File;
};

// The room left on the file system that holds a path, for this user.
struct Room {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
};

// Who is looking (the entries' modes are read for this user; the superuser may use any entry) and how full the
// disk is: the process's own by default, a test's where it asks.
struct ObstacleProbe {
    uid_t user = 0;
    std::function<std::optional<Room>(const std::filesystem::path&)> room;
};
[[nodiscard]] ObstacleProbe process_probe();

// Below this much free room a start that failed is taken to have failed on the full disk.
inline constexpr std::uint64_t kNearlyFullBytes = 1024 * 1024;

// The first entry of `needed` that stands in the way, else a full disk under the data folder (the first entry), else
// `failure` (a failure of the system, such as ENOSPC, is read as what it says) in the words of `failure_words`.
[[nodiscard]] StartObstacle find_start_obstacle(std::span<const NeededEntry> needed, std::error_code failure,
                                                const std::string& failure_words,
                                                const ObstacleProbe& probe = process_probe());

// The obstacle as the user reads it: the text and its values, for the dialog (translated) and the log (English).
struct ObstacleText {
    contracts::Text text;
    std::vector<std::string> args;
};
[[nodiscard]] ObstacleText describe_obstacle(const StartObstacle& obstacle, const std::filesystem::path& data_dir,
                                             const ObstacleProbe& probe = process_probe());

}  // namespace quillpost::desktop
