/*
 * Looks at the path by name, opens it without following a link, examines the opened descriptor,
 * then reads it to its end into one string. The second look decides, since the name may lead to
 * another file by the time of the open. The size limit also applies twice: to the reported size
 * before the buffer is reserved, and to the bytes as they arrive.
 */
#include "jobs/selected_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

std::expected<SelectedFile, contracts::CoreError> open_selected_regular_file(const std::filesystem::path& path,
                                                                            std::uint64_t limit) {
    const auto refuse = [](std::string_view text) { return std::unexpected(contracts::protocol_core_error(text)); };
    const auto too_large = [limit] {
        return std::unexpected(
            contracts::core_error_from_provider(contracts::ProviderError(contracts::ProviderError::TooLarge{limit})));
    };
    struct stat named {};
    if (path.empty() || ::lstat(path.c_str(), &named) != 0) return refuse(texts::kSelectedFileUnavailable);
    if (S_ISDIR(named.st_mode) || S_ISLNK(named.st_mode)) return refuse(texts::kSelectRegularFileNotLink);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW fails on a link
    // put there since lstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(texts::kSelectedFileNotOpened);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return refuse(texts::kSelectedFileMetadataUnavailable);
    if (!S_ISREG(opened.st_mode)) return refuse(texts::kSelectRegularFile);
    if (static_cast<std::uint64_t>(opened.st_size) > limit) return too_large();

    SelectedFile file;
    file.modified = contracts::DateTime::from_unix(opened.st_mtim.tv_sec, static_cast<std::uint32_t>(opened.st_mtim.tv_nsec));
    file.bytes.reserve(static_cast<std::size_t>(opened.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(texts::kSelectedFileNotRead);
        if (n == 0) break;
        file.bytes.append(chunk, static_cast<std::size_t>(n));
        // The file may grow while it is read, past the size fstat reported.
        if (file.bytes.size() > limit) return too_large();
    }
    return file;
}

}  // namespace quillpost::core
