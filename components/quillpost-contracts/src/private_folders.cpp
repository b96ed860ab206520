#include "quillpost/contracts/private_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace quillpost::contracts {

std::error_code make_private_folders(const std::filesystem::path& folder) {
    if (folder.empty() || ::mkdir(folder.c_str(), S_IRWXU) == 0) return {};
    if (errno == EEXIST) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (errno != ENOENT || folder == folder.parent_path()) return {errno, std::generic_category()};
    if (auto error = make_private_folders(folder.parent_path())) return error;
    if (::mkdir(folder.c_str(), S_IRWXU) == 0 || errno == EEXIST) return {};
    return {errno, std::generic_category()};
}

}  // namespace quillpost::contracts
