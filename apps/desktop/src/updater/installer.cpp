#include "updater/installer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quillpost/contracts/file_descriptor.hpp"

namespace quillpost::desktop::updater {

namespace {

std::string system_error(std::string_view step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// Every descriptor above the standard three is left behind by the exec: the restarted program is given its
// input, output and error, never a connection, a lock or a database file this one held without close-on-exec. Only
// the flag is set, so that this process keeps them all when the exec fails.
void close_on_exec_from_three() noexcept {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A kernel before 5.11: the descriptors one by one, as the process's own listing names them.
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return;
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(listing);
}

}  // namespace

std::expected<void, std::string> BundleInstaller::install(std::span<const std::byte> package, std::string_view) {
    if (package.empty()) return std::unexpected(std::string("the package is empty"));
    const std::filesystem::path staged = bundle_.parent_path() / ("." + bundle_.filename().string() + ".update");
    // A leftover of an interrupted installation is ours to replace; a link there is not followed.
    ::unlink(staged.c_str());
    contracts::FileDescriptor file{::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)};
    if (!file) return std::unexpected(system_error("staging the package"));
    const auto fail = [&](std::string_view step) {
        auto error = system_error(step);
        ::unlink(staged.c_str());
        return std::unexpected(std::move(error));
    };
    std::size_t written = 0;
    while (written < package.size()) {
        const ssize_t n = ::write(file.get(), package.data() + written, package.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("writing the package");
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(file.get(), 0755) != 0) return fail("making the package executable");
    if (::fsync(file.get()) != 0) return fail("writing the package");
    if (::rename(staged.c_str(), bundle_.c_str()) != 0) return fail("replacing the program");
    const contracts::FileDescriptor folder(::open(bundle_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return {};
}

std::expected<void, std::string> BundleInstaller::restart() {
    std::vector<std::string> owned{bundle_.string()};
    owned.insert(owned.end(), arguments_.begin(), arguments_.end());
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    close_on_exec_from_three();
    ::execv(bundle_.c_str(), argv.data());
    return std::unexpected(system_error("restarting"));
}

std::filesystem::path running_bundle() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace quillpost::desktop::updater
