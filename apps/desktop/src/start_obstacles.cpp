/*
 * Works out, after a failed start, what to tell the user. A list of needed paths, parents first,
 * is checked entry by entry for the probe's user, and the first entry that stands in the way is
 * the answer. Only when none does are the failure code and the free room looked at, and last the
 * failure's own words. The finding then becomes a text with its values, which for a wrong owner or
 * missing permission include a shell command.
 */
#include "start_obstacles.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "quillpost/store/open_store.hpp"
#include "quillpost/store/store.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

constexpr std::string_view kProfileFolderName = "profile-default";
constexpr std::string_view kFolderLockName = "quillpost.lock";

// A user with no account entry, or whose lookup fails, is given by number, which chown accepts as
// well as a name.
std::string user_name(uid_t user) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(user);
}

// A path as a shell reads it back: in single quotes, each quote in it written '\''.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The mask drops the file type: 0100400 is written "0400".
std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What the entry at `path` keeps from `user`, as its stat tells: the superuser may use anything; the store makes
// its own entries private (chmod), which only their owner may, so another user's entry stands in the way however
// open its mode is.
std::optional<StartObstacle> obstacle_at(const NeededEntry& entry, const ObstacleProbe& probe) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link in a needed place is reported as not a
    // folder or not a file, wherever it leads.
    if (::lstat(entry.path.c_str(), &info) != 0) {
        // Absent: made at the start, in a folder looked at before.
        if (errno == ENOENT) return std::nullopt;
        return StartObstacle{Obstacle::Failed, entry.path, std::error_code(errno, std::generic_category()).message(),
                             entry.kind};
    }
    const bool folder = entry.kind == EntryKind::Folder;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return StartObstacle{folder ? Obstacle::NotAFolder : Obstacle::NotAFile, entry.path, {}, entry.kind};
    }
    // Comes after the type check: a file where a folder belongs stops the superuser as well.
    if (probe.user == 0) return std::nullopt;
    if (info.st_uid != probe.user) {
        return StartObstacle{Obstacle::OtherOwner, entry.path, user_name(info.st_uid), entry.kind};
    }
    // Only the owner's bits count, since the entry is known to be this user's by now. A database
    // of mode 0400 lacks the write bit and is reported with "0400"; a folder also needs its
    // execute bit to be entered.
    const mode_t wanted = folder ? S_IRWXU : (S_IRUSR | S_IWUSR);
    if ((info.st_mode & wanted) != wanted) {
        return StartObstacle{Obstacle::NoPermission, entry.path, octal_mode(info.st_mode), entry.kind};
    }
    return std::nullopt;
}

// The deepest folder of `needed` that exists: where the start writes.
std::filesystem::path written_folder(std::span<const NeededEntry> needed) {
    // A later match replaces an earlier one, so the result is the deepest folder only while
    // parents stand before children in the list.
    std::filesystem::path found;
    for (const auto& entry : needed) {
        struct stat info {};
        if (entry.kind == EntryKind::Folder && ::stat(entry.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            found = entry.path;
    }
    return found;
}

bool is_full(std::error_code failure) {
    return failure == std::errc::no_space_on_device || failure == std::error_code(EDQUOT, std::generic_category());
}

}  // namespace

std::vector<NeededEntry> folder_lock_entries(const std::filesystem::path& data_dir) {
    return {{data_dir, EntryKind::Folder}, {data_dir / kFolderLockName, EntryKind::File}};
}

// The order matters to the search: with a plain file in place of the data folder, the folder's own
// entry is reported, not a path under it, whose lstat would fail with a less telling error.
std::vector<NeededEntry> store_entries(const std::filesystem::path& data_dir) {
    auto needed = folder_lock_entries(data_dir);
    const auto profile = data_dir / kProfileFolderName;
    needed.push_back({profile, EntryKind::Folder});
    for (const std::string_view name :
         {store::kStartupLockName, std::string_view("store-hold.lock"), std::string_view("content-staging.lock")}) {
        needed.push_back({profile / name, EntryKind::File});
    }
    for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        needed.push_back({profile / (std::string(store::kDatabaseFileName) + std::string(suffix)), EntryKind::File});
    }
    return needed;
}

ObstacleProbe process_probe() {
    ObstacleProbe probe;
    probe.user = ::geteuid();
    probe.room = [](const std::filesystem::path& path) -> std::optional<Room> {
        struct statvfs info {};
        if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
        // A file system that counts no file entries (some do not) never runs out of them.
        const std::uint64_t entries = info.f_files == 0 ? UINT64_MAX : info.f_favail;
        // f_bavail counts the blocks open to ordinary users in units of f_frsize: 200 blocks of
        // 4096 bytes give 819200, which is below kNearlyFullBytes (1048576). The cast widens the
        // count before the product is taken.
        return Room{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize, entries};
    };
    return probe;
}

StartObstacle find_start_obstacle(std::span<const NeededEntry> needed, std::error_code failure,
                                  const std::string& failure_words, const ObstacleProbe& probe) {
    for (const auto& entry : needed) {
        if (auto found = obstacle_at(entry, probe)) return std::move(*found);
    }
    const auto where = needed.empty() ? std::filesystem::path() : needed.front().path;
    // Where the start writes; the data folder itself when not even that could be made.
    const auto folder = written_folder(needed);
    // Without an existing folder or a probe function the room stays unknown, and then only the
    // failure code can tell of a full disk.
    const auto room = !folder.empty() && probe.room ? probe.room(folder) : std::nullopt;
    if (is_full(failure) || (room && (room->bytes < kNearlyFullBytes || room->entries == 0)))
        return StartObstacle{Obstacle::DiskFull, folder.empty() ? where : folder, {}, EntryKind::Folder};
    return StartObstacle{Obstacle::Failed, where, failure_words, EntryKind::Folder};
}

ObstacleText describe_obstacle(const StartObstacle& obstacle, const std::filesystem::path& data_dir,
                               const ObstacleProbe& probe) {
    const std::string path = obstacle.path.string();
    switch (obstacle.obstacle) {
        case Obstacle::NotAFile:
            return {texts::kStartNotAFile, {path}};
        case Obstacle::NotAFolder:
            return {texts::kStartNotAFolder, {path}};
        case Obstacle::OtherOwner:
            // chown is given the whole data folder and the probe's user as the new owner, whereas
            // the chmod below names only the entry that was found.
            return {texts::kStartOtherOwner,
                    {path, obstacle.detail,
                     "sudo chown -R " + user_name(probe.user) + " " + shell_quoted(data_dir.string())}};
        case Obstacle::NoPermission:
            return {texts::kStartNoPermission,
                    {path, obstacle.detail,
                     std::string(obstacle.kind == EntryKind::Folder ? "chmod u+rwx " : "chmod u+rw ") +
                         shell_quoted(path)}};
        case Obstacle::DiskFull:
            return {texts::kStartDiskFull, {path}};
        case Obstacle::Failed:
            break;
    }
    return {texts::kStartFailed, {path, obstacle.detail}};
}

}  // namespace quillpost::desktop
