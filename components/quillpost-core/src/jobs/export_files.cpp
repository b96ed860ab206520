#include "jobs/export_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/file_names.hpp"

namespace quillpost::core {

namespace {

using contracts::CoreError;

constexpr int kTemporaryNameTries = 16;
// How many messages of one subject a folder can take: "Invoice.eml" to "Invoice (10000).eml".
constexpr unsigned kNumberedNames = 10000;
// Subjects are cut to this many bytes, which leaves room for " (10000).eml" within the file name limit.
constexpr std::size_t kMaxStemBytes = mime::kMaxFileNameBytes - 16;
constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// splitmix64: the next value of the temporary-name sequence.
std::uint64_t next_name_value(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::size_t kTemporaryRandomCharacters = 6;

std::string temporary_name(std::string_view prefix, std::uint64_t& state) {
    std::string name(prefix);
    for (std::size_t i = 0; i < kTemporaryRandomCharacters; ++i)
        name += kNameCharacters[next_name_value(state) % kNameCharacters.size()];
    return name;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CoreError> read_existing(const std::filesystem::path& path) {
    // A FIFO at the name would hold the export until something wrote to it; it is refused like a folder.
    auto fd = contracts::open_regular_file(path, O_RDONLY);
    struct stat info {};
    if (!fd || ::fstat(fd->get(), &info) != 0)
        return std::unexpected(contracts::protocol_core_error(texts::kCannotReadExistingExport));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(contracts::protocol_core_error(texts::kCannotReadExistingExport));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

[[nodiscard]] bool write_all(int fd, std::span<const std::uint8_t> content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content = content.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Renames without replacing; where the file system has no such rename, a hard link (which never replaces either)
// followed by removing the temporary name.
[[nodiscard]] bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

void flush_folder(const std::filesystem::path& dir) {
    contracts::FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// How many files of a batch are flushed at once. The file system joins flushes that wait together into one commit
// of its journal, so a batch takes about as long as a few flushes one after another; and only these files are
// flushed, where a flush of the whole file system would also wait for whatever else anyone has written to it.
constexpr std::size_t kFlushThreads = 16;

// Each file's content reaches the disk; false when one could not be flushed.
[[nodiscard]] bool flush_files(std::span<const std::filesystem::path> files) {
    // The writing of every file is started first, all at once, so that the disk takes them together; each flush
    // then mostly waits for what is already under way.
    for (const auto& file : files) {
        contracts::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto flush_some = [&] {
        for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
            contracts::FileDescriptor fd(::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!fd || ::fdatasync(fd.get()) != 0) failed = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t threads = std::min(kFlushThreads, files.size());
        try {
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(flush_some);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones there are (this one at least) flush the rest.
        }
        flush_some();
    }
    return !failed;
}

// How many threads write the files of a batch. The folder takes one new name at a time, but the making and writing
// of the files beside it go on in parallel: four write a batch of small files about three times as fast as one, and
// more gain nothing.
constexpr std::size_t kWriterThreads = 4;

}  // namespace

std::string export_file_name(std::string_view subject, unsigned number) {
    // A subject is text, not a path: its separators stay in the name as "_" rather than cut it short, and it is cut
    // well below the limit first so that the number and the extension always fit after it.
    std::string stem;
    stem.reserve(std::min(subject.size(), kMaxStemBytes + 4));
    for (char c : subject) stem.push_back(c == '/' || c == '\\' ? '_' : c);
    if (stem.size() > kMaxStemBytes) {
        std::size_t end = kMaxStemBytes;
        while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
        stem.erase(end);
    }
    const std::size_t first = stem.find_first_not_of(". \t\r\n");
    stem = first == std::string::npos ? std::string() : stem.substr(first);
    stem.erase(stem.find_last_not_of(". \t\r\n") + 1);
    if (stem.empty()) stem = "message";
    if (number > 1) stem += " (" + std::to_string(number) + ")";
    return mime::sanitize_file_name(stem + ".eml");
}

namespace {

[[nodiscard]] std::expected<void, CoreError> check_export_folder(const std::filesystem::path& dir) {
    struct stat folder {};
    if (dir.empty() || ::stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return std::unexpected(contracts::protocol_core_error(texts::kChooseExistingExportFolder));
    return {};
}

// What a name of the subject that is taken holds: the same bytes as `content` (the message was written there
// before), something else (the next number is tried), or a failure to read it.
enum class TakenName { Ours, Other };
[[nodiscard]] std::expected<TakenName, CoreError> look_at_taken(const std::filesystem::path& target,
                                                                std::span<const std::uint8_t> content) {
    struct stat existing {};
    // A name taken and freed again meanwhile is passed like a taken one.
    if (::lstat(target.c_str(), &existing) != 0) return TakenName::Other;
    // Only a regular file of the same size can hold these bytes; anything else is another's and is passed.
    if (!S_ISREG(existing.st_mode) || static_cast<std::uint64_t>(existing.st_size) != content.size())
        return TakenName::Other;
    auto bytes = read_existing(target);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::ranges::equal(*bytes, content) ? TakenName::Ours : TakenName::Other;
}

// Gives a written file the first of the subject's names that is free, `link(target)` taking a name without ever
// replacing one and answering errno on failure; a name that already holds the same bytes counts as written.
template <class Link>
[[nodiscard]] std::expected<std::filesystem::path, CoreError> take_free_name(const std::filesystem::path& dir,
                                                                             std::string_view subject,
                                                                             std::span<const std::uint8_t> content,
                                                                             Link link) {
    for (unsigned number = 1; number <= kNumberedNames; ++number) {
        std::filesystem::path target = dir / export_file_name(subject, number);
        // The name is taken at once where it is free (nearly always); only a name already taken is looked at.
        const int failure = link(target);
        if (failure == 0) return target;
        // Any failure but a name taken ends the export.
        if (failure != EEXIST) break;
        auto taken = look_at_taken(target, content);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken == TakenName::Ours) return target;
    }
    return std::unexpected(contracts::protocol_core_error(texts::kExportWouldOverwrite));
}

// The content written into a file made in the folder without a name, which is given its name once written whole;
// nullopt when the file system cannot make such a file.
[[nodiscard]] std::optional<std::expected<std::filesystem::path, CoreError>> write_unnamed(
    const std::filesystem::path& dir, std::string_view subject, std::span<const std::uint8_t> content) {
    contracts::FileDescriptor fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    // A file system without such files says so with EOPNOTSUPP, a kernel that does not know them with EISDIR.
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) return std::nullopt;
    if (!fd) return std::unexpected(contracts::protocol_core_error(texts::kCannotCreateExportFile));
    if (!write_all(fd.get(), content))
        return std::unexpected(contracts::protocol_core_error(texts::kCannotWriteExportFile));
    // The file is linked through its descriptor's entry in /proc, which needs no privilege; the file vanishes with
    // the descriptor when no name was taken (a name already holding these bytes).
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    return take_free_name(dir, subject, content, [&](const std::filesystem::path& target) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
}

// The content written into a temporary file made exclusively in the folder, then renamed to its name.
[[nodiscard]] std::expected<std::filesystem::path, CoreError> write_through_temporary(
    const std::filesystem::path& dir, std::string_view subject, std::span<const std::uint8_t> content,
    std::string_view prefix, std::uint64_t& state) {
    std::filesystem::path temporary;
    int raw_fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameTries && raw_fd < 0; ++attempt) {
        temporary = dir / temporary_name(prefix, state);
        raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (raw_fd < 0 && errno != EEXIST) break;
    }
    contracts::FileDescriptor fd(raw_fd);
    if (!fd) return std::unexpected(contracts::protocol_core_error(texts::kCannotCreateExportFile));
    if (!write_all(fd.get(), content) || !fd.close()) {
        ::unlink(temporary.c_str());
        return std::unexpected(contracts::protocol_core_error(texts::kCannotWriteExportFile));
    }
    auto named = take_free_name(dir, subject, content, [&](const std::filesystem::path& target) {
        return rename_without_replacing(temporary, target) ? 0 : errno;
    });
    // Left only where no name was taken: a failure, or a name that already holds these bytes.
    ::unlink(temporary.c_str());
    return named;
}

}  // namespace

std::expected<std::filesystem::path, CoreError> write_export_file(const std::filesystem::path& dir,
                                                                  std::string_view subject,
                                                                  std::span<const std::uint8_t> content,
                                                                  std::uint64_t name_seed) {
    ExportWriter writer(dir, 1, name_seed, std::string(kTemporaryPrefix));
    (void)writer.write(0, subject, content);
    ExportFilesWritten written = writer.finish();
    if (written.error) return std::unexpected(std::move(*written.error));
    if (!flush_export_files(dir, written.paths))
        return std::unexpected(contracts::protocol_core_error(texts::kCannotWriteExportFile));
    return std::move(written.paths.front());
}

std::string export_staging_prefix(contracts::LocalId job) {
    return std::string(kTemporaryPrefix) + std::to_string(job.value()) + "-";
}

void remove_export_leftovers(const std::filesystem::path& dir, std::string_view prefix) {
    contracts::FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    DIR* listing = ::fdopendir(fd.get());
    if (listing == nullptr) return;
    const int dir_fd = fd.release();
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + kTemporaryRandomCharacters || !name.starts_with(prefix)) continue;
        if (name.substr(prefix.size()).find_first_not_of(kNameCharacters) != std::string_view::npos) continue;
        leftovers.emplace_back(name);
    }
    // A folder of that name is not one of them: unlinkat without AT_REMOVEDIR refuses it.
    for (const std::string& name : leftovers) ::unlinkat(dir_fd, name.c_str(), 0);
    ::closedir(listing);
}

ExportWriter::ExportWriter(std::filesystem::path dir, std::size_t files, std::uint64_t name_seed, std::string prefix,
                           std::function<bool()> before_temporary)
    : dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      before_temporary_(std::move(before_temporary)),
      inline_state_(name_seed) {
    if (auto checked = check_export_folder(dir_); !checked) refused_ = std::move(checked.error());
    // Without /proc a file without a name cannot be given one.
    if (::access("/proc/self/fd", X_OK) != 0) unnamed_ = false;
    {
        contracts::MutexLock lock(mutex_);
        files_.resize(files);
    }
    if (refused_) return;
    const std::size_t threads = std::min(kWriterThreads, files);
    try {
        for (std::size_t t = 0; t < threads; ++t)
            helpers_.emplace_back([this, state = next_name_value(name_seed) + t] { help(state); });
    } catch (const std::system_error&) {
        // No more threads to be had: those there are write the files, or write() itself where there are none.
    }
}

ExportWriter::~ExportWriter() {
    {
        contracts::MutexLock lock(mutex_);
        finishing_ = true;
    }
    handed_.notify_all();
    helpers_.clear();
}

bool ExportWriter::write(std::size_t index, std::string_view subject, std::span<const std::uint8_t> content) {
    if (refused_ || failed_) return false;
    {
        contracts::MutexLock lock(mutex_);
        if (finishing_ || index >= files_.size() || files_[index].handed) return true;
        files_[index].subject = subject;
        files_[index].content = content;
        files_[index].handed = true;
        if (!helpers_.empty()) waiting_.push_back(index);
    }
    if (helpers_.empty()) {
        write_one(index, inline_state_);
    } else {
        handed_.notify_one();
    }
    return !failed_;
}

void ExportWriter::help(std::uint64_t name_state) {
    for (;;) {
        std::size_t index = 0;
        {
            contracts::MutexLock lock(mutex_);
            while (waiting_.empty() && !finishing_) lock.wait(handed_);
            if (waiting_.empty()) return;
            index = waiting_.front();
            waiting_.pop_front();
        }
        write_one(index, name_state);
    }
}

void ExportWriter::write_one(std::size_t index, std::uint64_t& name_state) {
    std::string_view subject;
    std::span<const std::uint8_t> content;
    {
        contracts::MutexLock lock(mutex_);
        subject = files_[index].subject;
        content = files_[index].content;
    }
    std::optional<std::expected<std::filesystem::path, CoreError>> written;
    if (failed_) {
        written = std::unexpected(contracts::protocol_core_error(texts::kCannotWriteExportFile));
    } else {
        if (unnamed_) {
            written = write_unnamed(dir_, subject, content);
            if (!written) unnamed_ = false;
        }
        if (!written && before_temporary_ && !before_temporary_())
            written = std::unexpected(contracts::protocol_core_error(texts::kCannotCreateExportFile));
        if (!written) written = write_through_temporary(dir_, subject, content, prefix_, name_state);
    }
    contracts::MutexLock lock(mutex_);
    if (!*written && !failed_) {
        failed_ = true;
        first_failure_ = written->error();
    }
    files_[index].written = std::move(written);
}

ExportFilesWritten ExportWriter::finish() {
    {
        contracts::MutexLock lock(mutex_);
        finishing_ = true;
    }
    handed_.notify_all();
    helpers_.clear();
    ExportFilesWritten out;
    if (refused_) {
        out.error = refused_;
        return out;
    }
    contracts::MutexLock lock(mutex_);
    for (File& file : files_) {
        if (!file.written || !*file.written) {
            // The failure that stopped the writing, which may be that of a later file: the files after it were not
            // written for it.
            out.error =
                first_failure_ ? *first_failure_ : contracts::protocol_core_error(texts::kCannotWriteExportFile);
            break;
        }
        out.paths.push_back(std::move(**file.written));
    }
    return out;
}

bool flush_export_files(const std::filesystem::path& dir, std::span<const std::filesystem::path> files) {
    if (files.empty()) return true;
    if (!flush_files(files)) return false;
    flush_folder(dir);
    return true;
}

}  // namespace quillpost::core
