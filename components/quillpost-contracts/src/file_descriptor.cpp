/*
 * Replaces or closes a held descriptor; a negative number means none is held, and closing then
 * succeeds.
 */
#include "quillpost/contracts/file_descriptor.hpp"

#include <unistd.h>

namespace quillpost::contracts {

void FileDescriptor::reset(int fd) noexcept {
    const int held = fd_;
    fd_ = fd;
    // Resetting to the descriptor already held must not close it.
    if (held >= 0 && held != fd) ::close(held);
}

bool FileDescriptor::close() noexcept {
    const int held = release();
    return held < 0 || ::close(held) == 0;
}

}  // namespace quillpost::contracts
