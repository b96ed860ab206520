/*
 * Takes and converts flock locks through an owned descriptor, repeating a call that a signal
 * interrupts and reporting other failures as error codes.
 */
#include "file_lock.hpp"

#include "quillpost/contracts/regular_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillpost::store::detail {

// An early return closes the descriptor through its owner, so no failed attempt leaves the file
// open.
std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& file, Wait wait, Hold hold) {
    // Refused, not waited on, when a FIFO or folder stands at the lock's name.
    auto opened = contracts::open_regular_file(file, O_RDWR | O_CREAT, 0600);
    if (!opened) return std::unexpected(opened.error());
    contracts::FileDescriptor fd = std::move(*opened);
    const int operation = (hold == Hold::Exclusive ? LOCK_EX : LOCK_SH) | (wait == Wait::Block ? 0 : LOCK_NB);
    int rc = 0;
    do {
        rc = ::flock(fd.get(), operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Gives a busy lock the one code that callers test for.
        const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    return FileLock(std::move(fd));
}

// Works on the descriptor already held, so the hold is converted, not doubled. Without LOCK_NB the
// call may wait.
std::error_code FileLock::share() noexcept {
    int rc = 0;
    do {
        rc = ::flock(fd_.get(), LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

}  // namespace quillpost::store::detail
