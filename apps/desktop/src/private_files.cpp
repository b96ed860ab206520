#include "private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace quillpost::desktop {

namespace {

constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

// Answers whether the entry is a folder to walk into.
bool make_entry_private(const std::filesystem::path& path) noexcept {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return false;
    const bool folder = S_ISDIR(status.st_mode);
    if (status.st_uid != ::geteuid()) return false;
    if ((status.st_mode & kGroupAndOthers) != 0) {
        // chmod follows a link; only this user could have put one in the entry's place since the look above, in a
        // folder that is theirs.
        (void)::chmod(path.c_str(), folder ? S_IRWXU : (status.st_mode & S_IRWXU));
    }
    return folder;
}

}  // namespace

void make_folder_private(const std::filesystem::path& folder) noexcept {
    (void)make_entry_private(folder);
}

void make_entries_private(const std::filesystem::path& folder) noexcept {
    try {
        if (!make_entry_private(folder)) return;
        std::error_code error;
        // Walked from the folder made private first, so that nothing under it is reachable by others meanwhile.
        std::filesystem::recursive_directory_iterator entries(
            folder, std::filesystem::directory_options::skip_permission_denied, error);
        for (const auto end = std::filesystem::recursive_directory_iterator(); !error && entries != end;
             entries.increment(error)) {
            const bool walk_into = make_entry_private(entries->path());
            if (!walk_into) entries.disable_recursion_pending();
        }
    } catch (...) {
        // A path too long to hold: the start goes on with what was done.
    }
}

}  // namespace quillpost::desktop
