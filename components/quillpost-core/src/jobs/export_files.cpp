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

[[nodiscard]] bool write_all(int fd, std::span<const std::uint8_t> content, bool flush) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content = content.subspan(static_cast<std::size_t>(n));
    }
    return !flush || ::fsync(fd) == 0;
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

// Each file's content reaches the disk; false when one could not be flushed. The files are flushed only once all are
// written: a flush while the next files are still being created holds up their creation far longer than it saves.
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

// The content written into a temporary file made exclusively in the folder; flushed to the disk when `flush`.
[[nodiscard]] std::expected<std::filesystem::path, CoreError> stage_export_file(const std::filesystem::path& dir,
                                                                                std::span<const std::uint8_t> content,
                                                                                std::string_view prefix,
                                                                                std::uint64_t& state, bool flush) {
    std::filesystem::path temporary;
    int raw_fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameTries && raw_fd < 0; ++attempt) {
        temporary = dir / temporary_name(prefix, state);
        raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (raw_fd < 0 && errno != EEXIST) break;
    }
    contracts::FileDescriptor fd(raw_fd);
    if (!fd) return std::unexpected(contracts::protocol_core_error(texts::kCannotCreateExportFile));
    if (!write_all(fd.get(), content, flush) || !fd.close()) {
        ::unlink(temporary.c_str());
        return std::unexpected(contracts::protocol_core_error(texts::kCannotWriteExportFile));
    }
    return temporary;
}

// The temporary file renamed to the first of the subject's names that is free, or removed where a file of one of
// them already holds the same bytes (the `size` bytes written there, read back only for a file of that size).
[[nodiscard]] std::expected<std::filesystem::path, CoreError> place_export_file(const std::filesystem::path& dir,
                                                                                std::string_view subject,
                                                                                std::uint64_t size,
                                                                                const std::filesystem::path& temporary) {
    std::optional<std::vector<std::uint8_t>> ours;
    for (unsigned number = 1; number <= kNumberedNames; ++number) {
        const std::filesystem::path target = dir / export_file_name(subject, number);
        // The name is taken at once where it is free (nearly always); only a name already taken is looked at.
        if (rename_without_replacing(temporary, target)) return target;
        // Any failure but a name taken ends the export.
        if (errno != EEXIST) break;
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {
            // Only a regular file of the same size can hold these bytes; anything else is another's and is passed.
            if (!S_ISREG(existing.st_mode) || static_cast<std::uint64_t>(existing.st_size) != size) continue;
            auto bytes = read_existing(target);
            if (bytes && !ours) {
                auto staged = read_existing(temporary);
                if (!staged) {
                    bytes = std::unexpected(std::move(staged.error()));
                } else {
                    ours = std::move(*staged);
                }
            }
            if (!bytes) {
                ::unlink(temporary.c_str());
                return std::unexpected(std::move(bytes.error()));
            }
            if (*bytes != *ours) continue;
            ::unlink(temporary.c_str());
            return target;
        }
        // A name taken and freed again meanwhile is passed like a taken one.
    }
    ::unlink(temporary.c_str());
    return std::unexpected(contracts::protocol_core_error(texts::kExportWouldOverwrite));
}

}  // namespace

std::expected<std::filesystem::path, CoreError> write_export_file(const std::filesystem::path& dir,
                                                                  std::string_view subject,
                                                                  std::span<const std::uint8_t> content,
                                                                  std::uint64_t name_seed) {
    if (auto checked = check_export_folder(dir); !checked) return std::unexpected(std::move(checked.error()));
    std::uint64_t state = name_seed;
    auto temporary = stage_export_file(dir, content, kTemporaryPrefix, state, true);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    auto placed = place_export_file(dir, subject, content.size(), *temporary);
    if (placed) flush_folder(dir);
    return placed;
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

ExportStaging::ExportStaging(std::filesystem::path dir, std::size_t files, std::uint64_t name_seed, std::string prefix)
    : dir_(std::move(dir)), state_(name_seed), prefix_(std::move(prefix)), staged_(files) {
    if (auto checked = check_export_folder(dir_); !checked) error_ = std::move(checked.error());
}

ExportStaging::~ExportStaging() {
    for (const auto& file : staged_)
        if (file) ::unlink(file->temporary.c_str());
}

bool ExportStaging::stage(std::size_t index, std::span<const std::uint8_t> content) {
    if (error_ || index >= staged_.size() || staged_[index]) return !error_;
    auto temporary = stage_export_file(dir_, content, prefix_, state_, false);
    if (!temporary) {
        error_ = std::move(temporary.error());
        return false;
    }
    staged_[index] = Staged{std::move(*temporary), content.size()};
    return true;
}

ExportFilesWritten ExportStaging::place(std::span<const std::string_view> subjects) {
    ExportFilesWritten out;
    if (error_) {
        out.error = std::move(error_);
        return out;
    }
    // Every content written first, then all of them flushed together, and only then each file given its name: a file
    // under its final name is always whole on the disk, and the batch waits for the disk about as long as for a few
    // files.
    if (std::ranges::any_of(staged_, [](const auto& file) { return !file.has_value(); }) ||
        subjects.size() != staged_.size()) {
        out.error = contracts::protocol_core_error(texts::kCannotWriteExportFile);
        return out;
    }
    std::vector<std::filesystem::path> temporaries;
    temporaries.reserve(staged_.size());
    for (const auto& file : staged_) temporaries.push_back(file->temporary);
    if (!flush_files(temporaries)) {
        out.error = contracts::protocol_core_error(texts::kCannotWriteExportFile);
        return out;
    }
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        Staged file = std::move(*staged_[i]);
        staged_[i].reset();
        auto placed = place_export_file(dir_, subjects[i], file.size, file.temporary);
        if (!placed) {
            out.error = std::move(placed.error());
            break;
        }
        out.paths.push_back(std::move(*placed));
    }
    if (!out.paths.empty()) flush_folder(dir_);
    return out;
}

}  // namespace quillpost::core
