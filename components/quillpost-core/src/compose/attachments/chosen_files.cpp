/*
 * Keeps the set of paths the user chose and reads a chosen file into memory under a byte limit.
 * open_selected_regular_file asks the set first and then hands over to open_regular_file, which
 * checks the path, opens it and checks the descriptor again before reading. The set is shared
 * between threads, so both of its methods take the mutex. Failures come back as CoreError values.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

// Paths are kept as their native strings without normalising, so "/a/b" and "/a/./b" are different
// entries and a lookup must use the spelling that was added.
void ChosenFileSet::add(const std::filesystem::path& path) {
    contracts::MutexLock lock(mutex_);
    paths_.insert(path.native());
}

bool ChosenFileSet::allows(const std::filesystem::path& path) const {
    contracts::MutexLock lock(mutex_);
    return paths_.contains(path.native());
}

namespace {

contracts::CoreError too_large(std::uint64_t limit) {
    return contracts::core_error_from_provider(contracts::ProviderError(contracts::ProviderError::TooLarge{limit}));
}

}  // namespace

std::expected<SelectedFile, contracts::CoreError> open_selected_regular_file(const ChosenFiles& chosen,
                                                                             const std::filesystem::path& path,
                                                                             std::uint64_t max_bytes) {
    if (path.empty() || !chosen.allows(path))
        return std::unexpected(contracts::protocol_core_error(texts::kFileNotChosen));
    return open_regular_file(path, max_bytes);
}

std::expected<SelectedFile, contracts::CoreError> open_regular_file(const std::filesystem::path& path,
                                                                    std::uint64_t max_bytes) {
    using contracts::protocol_core_error;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return std::unexpected(protocol_core_error(texts::kSelectedFileUnavailable));
    // lstat does not follow links, so a link is refused even when it leads to a regular file.
    // O_NOFOLLOW below covers a link put there after this check.
    if (S_ISDIR(own.st_mode) || S_ISLNK(own.st_mode)) {
        return std::unexpected(protocol_core_error(texts::kSelectRegularFileNotLink));
    }
    // O_NONBLOCK: a FIFO swapped in after the check must not hang the worker; it is refused below.
    contracts::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(protocol_core_error(texts::kSelectedFileNotOpened));
    struct stat opened {};
    // Type and size are taken from the descriptor, so they describe the file that is read even if
    // the path now names another one.
    if (::fstat(file.get(), &opened) != 0) {
        return std::unexpected(protocol_core_error(texts::kSelectedFileMetadataUnavailable));
    }
    if (!S_ISREG(opened.st_mode)) return std::unexpected(protocol_core_error(texts::kSelectRegularFile));
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    if (size > max_bytes) return std::unexpected(too_large(max_bytes));

    SelectedFile out;
    out.size = size;
    out.modified =
        contracts::DateTime::from_unix(opened.st_mtim.tv_sec, static_cast<std::uint32_t>(opened.st_mtim.tv_nsec));
    // The spare byte lets end of file show without growing the buffer: a 10-byte file gets 11
    // bytes, the first read fills 10 and the next finds room for 1 and returns 0.
    out.bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == out.bytes.size()) {
            // One byte past the allowance arrived: the file grew after its size was taken.
            if (filled > max_bytes) return std::unexpected(too_large(max_bytes));
            out.bytes.resize(std::min<std::uint64_t>(max_bytes + 1, filled * 2 + 4096));
        }
        const ssize_t got = ::read(file.get(), out.bytes.data() + filled, out.bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(protocol_core_error(texts::kSelectedFileNotRead));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled > max_bytes) return std::unexpected(too_large(max_bytes));
    }
    // Cuts the buffer to what was read. `size` keeps the value from fstat, so the two differ if
    // the file changed meanwhile.
    out.bytes.resize(filled);
    return out;
}

}  // namespace quillpost::core
