#include "quillpost/contracts/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillpost::contracts {

namespace {

class RegularFileCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "quillpost.regular_file"; }
    std::string message(int value) const override {
        if (value == static_cast<int>(RegularFileError::NotARegularFile)) {
            return "Not a regular file (a link, folder, FIFO, socket or device stands at its name)";
        }
        return "Unknown regular file error";
    }
};

std::error_code errno_code(int value) {
    return {value, std::generic_category()};
}

}  // namespace

const std::error_category& regular_file_category() noexcept {
    static const RegularFileCategory category;
    return category;
}

std::error_code make_error_code(RegularFileError error) noexcept {
    return {static_cast<int>(error), regular_file_category()};
}

std::expected<FileDescriptor, std::error_code> open_regular_file(const std::filesystem::path& path, int flags,
                                                                 mode_t mode) {
    // O_NONBLOCK: an open of a FIFO never waits for its other end; O_NOFOLLOW: a link at the name is refused, not
    // followed. Truncation is asked for only once the file is known to be regular.
    const int truncate = flags & O_TRUNC;
    FileDescriptor fd(::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) {
        // A link (ELOOP under O_NOFOLLOW), a folder opened for writing (EISDIR), a socket or a FIFO without a
        // reader opened for writing (ENXIO).
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
            return std::unexpected(RegularFileError::NotARegularFile);
        return std::unexpected(errno_code(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_code(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(RegularFileError::NotARegularFile);
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(errno_code(errno));
    if (truncate != 0 && ::ftruncate(fd.get(), 0) != 0) return std::unexpected(errno_code(errno));
    return fd;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
    auto fd = open_regular_file(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd->get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno_code(errno));
        if (got == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
}

std::error_code write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno_code(errno);
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code replace_regular_file(const std::filesystem::path& path, std::string_view bytes) {
    auto temporary = path;
    temporary += ".tmp";
    {
        auto out = open_regular_file(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!out) return out.error();
        // A leftover of an older build's 0644 too: the rename gives the file this one's mode.
        if (::fchmod(out->get(), 0600) != 0) return errno_code(errno);
        if (auto written = write_all(out->get(), bytes)) return written;
        if (!out->close()) return errno_code(errno);
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return error;
}

}  // namespace quillpost::contracts
