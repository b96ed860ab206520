/*
 * Takes an exclusive lock on a file inside the folder, creating both when needed, and hands the
 * open descriptor to the FolderLock.
 */
#include "quillpost/contracts/folder_lock.hpp"

#include "quillpost/contracts/private_folders.hpp"
#include "quillpost/contracts/regular_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillpost::contracts {

std::expected<FolderLock, std::error_code> lock_folder(const std::filesystem::path& folder) {
    if (auto made = make_private_folders(folder)) return std::unexpected(made);
    const auto file = folder / "quillpost.lock";
    auto opened = open_regular_file(file, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    if (!opened) return std::unexpected(opened.error());
    FileDescriptor fd = std::move(*opened);
    // LOCK_NB makes a folder locked elsewhere fail at once with EAGAIN instead of waiting. The
    // lock belongs to the open file, so closing the descriptor on failure leaves the other
    // holder's lock alone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    return FolderLock(std::move(fd));
}

}  // namespace quillpost::contracts
