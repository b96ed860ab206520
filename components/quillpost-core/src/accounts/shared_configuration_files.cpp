// Reading, verifying and merging the shared snapshot files, and publishing this device's snapshot without ever
// replacing or rewriting a file in place.

#include "quillpost/core/shared_configuration_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "accounts/shared_configuration_texts.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace fs = std::filesystem;
using contracts::CoreError;

namespace {

constexpr std::string_view kAppFolder = "Quillpost";
constexpr std::string_view kConfigurationFolder = "Configuration-v1";
constexpr std::string_view kPlaceholderSuffix = ".icloud";
constexpr std::string_view kStagingPrefix = ".quillpost-";
// Adds up as 36 characters of device id, one dash, 64 hash digits and 5 for ".json": 36 + 1 + 64 +
// 5 = 106. The fixed offsets 36 and 37 used below depend on this layout.
constexpr std::size_t kSnapshotNameLength = 106;
// A leading dot, the 106-character snapshot name and the 7 characters of ".icloud": 1 + 106 + 7 =
// 114.
constexpr std::size_t kPlaceholderNameLength = 114;
constexpr int kStagingNameAttempts = 32;

// Returns a bare std::unexpected, which converts to whichever std::expected with a CoreError the
// calling function returns, so the same helper serves results of different types.
std::unexpected<CoreError> fail(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "<device>-<64 lower-case hex digits>.json".
bool is_snapshot_name(std::string_view name) {
    // The length test has to come first: it is what keeps name[36] and the two substr calls below
    // inside the string for short names.
    if (name.size() != kSnapshotNameLength || !ends_with(name, ".json") || name[36] != '-') return false;
    if (!store::is_canonical_uuid_v4(name.substr(0, 36))) return false;
    return std::ranges::all_of(name.substr(37, 64), is_lower_hex);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// What one pass over a folder found. Placeholders are recorded as a flag and not as entries,
// because they stand for files whose content is not on this device yet and so cannot be read or
// merged.
struct Listing {
    std::vector<std::pair<fs::path, std::string>> snapshots;  // path, name
    bool placeholders = false;
};

// Sorts directory entries into three groups: snapshots, iCloud placeholders, and unrelated names
// that are skipped. A name that looks like a snapshot or placeholder but does not fit the exact
// pattern fails the whole listing, so the caller never merges a folder it understands only in
// part.
[[nodiscard]] std::expected<Listing, CoreError> list_folder(const fs::path& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return fail(texts::kCouldNotReadConfigurationFolder);
    Listing listing;
    std::size_t counted = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call is what lets the null branch tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(texts::kCouldNotListConfigurations);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name.empty() || name == "." || name == "..") continue;
        // 12 is the length of ".json.icloud", the shortest name that could end that way. Staging
        // files land here too: ".quillpost-" plus six characters makes 17, the suffix does not
        // match, and a half-written file is passed over.
        if (name.front() == '.' && name.size() >= 12) {
            if (!ends_with(name, ".json.icloud")) continue;
            // Strips the leading dot and the ".icloud" ending, so for 114 characters substr(1,
            // 106) is the name the downloaded file will have, and that must be a valid snapshot
            // name.
            if (name.size() != kPlaceholderNameLength ||
                !is_snapshot_name(name.substr(1, name.size() - 1 - kPlaceholderSuffix.size())))
                return fail(texts::kUnrecognizedPlaceholder);
            listing.placeholders = true;
        } else if (name.front() == '.' || name.size() < 5 || !ends_with(name, ".json")) {
            continue;
        } else if (is_snapshot_name(name)) {
            listing.snapshots.emplace_back(folder / std::string(name), std::string(name));
        } else {
            return fail(texts::kUnrecognizedConfigurationFile);
        }
        // Placeholders count towards the limit as well as snapshots, while skipped names never get
        // here.
        if (++counted > kMaxSnapshotFiles) return fail(texts::kTooManyConfigurationFiles);
    }
    // readdir gives no particular order. Sorting by path makes the read and merge order, and so
    // which error is met first, the same on each run over the same files.
    std::ranges::sort(listing.snapshots);
    return listing;
}

// Creates the level (its parent must exist) and makes sure it is a real directory.
[[nodiscard]] std::expected<void, CoreError> ensure_directory(const fs::path& path) {
    // An existing entry is not an error yet, since another process may have made the folder; the
    // lstat below decides whether it is acceptable. lstat does not follow links, so a symbolic
    // link to a directory is refused.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail(texts::kCouldNotCreateAppFolder);
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return fail(texts::kConfigurationFolderNotDirectory);
    return {};
}

// Turns a chosen root into the canonical path of Quillpost/Configuration-v1 beneath it, creating
// missing levels. The root itself may be a link, as stat follows it and canonical resolves it, but
// the two levels below must be real directories. The root is never created: a missing one means
// the drive is unavailable.
[[nodiscard]] std::expected<fs::path, CoreError> configuration_folder_of(const fs::path& root) {
    struct stat followed {};
    if (root.empty() || ::stat(root.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode))
        return fail(texts::kDriveUnavailable);
    std::error_code error;
    auto path = fs::canonical(root, error);
    if (error) return fail(texts::kDriveFolderUnavailable);
    // Outer level first, because ensure_directory makes a single level and needs the parent to
    // exist.
    for (auto level : {kAppFolder, kConfigurationFolder}) {
        path /= std::string(level);
        if (auto made = ensure_directory(path); !made) return std::unexpected(std::move(made.error()));
    }
    return path;
}

// Expects a name that passed is_snapshot_name, because device and hash are cut out at fixed
// offsets. folder_bytes is a running total that the caller keeps across the files of one folder.
// The checks go from cheap to strict: size, hash, decoding, then validation, so damaged bytes
// never reach the decoder.
[[nodiscard]] std::expected<SnapshotFile, CoreError> read_snapshot_file(const fs::path& path, std::string_view name,
                                                                        std::uint64_t& folder_bytes) {
    auto file = open_regular_file(path, kMaxSnapshotFileBytes);
    if (!file) return std::unexpected(std::move(file.error()));
    if (folder_bytes + file->bytes.size() > kMaxSnapshotBytes) return fail(texts::kConfigurationTooLarge);
    folder_bytes += file->bytes.size();
    // The name carries the hash of the content, so a file that is only partly synced or was
    // altered gives a different hash and is reported as damaged.
    if (contracts::fingerprint_to_hex(contracts::Fingerprint::of(std::string_view(file->bytes))) != name.substr(37, 64))
        return fail(texts::kConfigurationDamaged);
    auto snapshot = store::decode_snapshot(file->bytes);
    if (!snapshot) return fail(texts::kConfigurationUndecodable);
    if (auto valid = store::validate_shared_configuration(*snapshot); !valid)
        return std::unexpected(storage_error_to_core(valid.error()));
    return SnapshotFile{path, std::string(name.substr(0, 36)), std::move(*snapshot), file->bytes.size()};
}

// Owns a temporary file and its descriptor, and unlinks the file on destruction, so an early
// return in the writer leaves no leftover. Copying is disabled because two owners would both
// delete the same path. The calls go create, write_and_flush, then publishing through path().
class StagingFile {
  public:
    StagingFile() = default;
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    ~StagingFile() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // Tries random names until one is free. Only a name collision is worth another attempt; other
    // errors, such as a missing folder or a full disk, would repeat and end the loop at once.
    bool create(const fs::path& folder, contracts::RandomSource& random) {
        static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
            std::string name(kStagingPrefix);
            for (int i = 0; i < 6; ++i) name += kAlphabet[random.uniform(kAlphabet.size())];
            const auto path = folder / name;
            // O_CREAT with O_EXCL makes creation fail if the name exists, even as a dangling link,
            // so a file of another process is never opened or truncated.
            fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
            if (fd_) {
                path_ = path;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // Must succeed before the file is published: fsync puts the content on disk first, so the
    // final name should not appear with missing data after a crash. The close result counts too,
    // as some file systems report write errors only then.
    bool write_and_flush(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto wrote = ::write(fd_.get(), bytes.data(), bytes.size());
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // write may take less than it was given: if 4 of 10 bytes were written, the loop goes
            // on with the remaining 6.
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        }
        if (::fsync(fd_.get()) != 0) return false;
        return fd_.close();
    }
    const fs::path& path() const { return path_; }
    // The file now lives under its final name (or was not needed): nothing to delete.
    void release() { path_.clear(); }

  private:
    contracts::FileDescriptor fd_;
    fs::path path_;
};

// Moves without replacing: renameat2 where the file system has it, a hard link and an unlink elsewhere. An existing
// target counts as published: its name is a function of the bytes.
bool publish_without_replacing(const fs::path& staged, const fs::path& target) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return true;
    // These codes say that the file system or kernel lacks the no-replace flag, so the link
    // fallback is tried. link also refuses an existing target, which keeps the no-overwrite rule.
    // Other errors are real failures.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (::link(staged.c_str(), target.c_str()) != 0 && errno != EEXIST) return false;
    return true;
}

// Flushing a file does not flush the directory entry that names it, hence this extra step after
// publishing. It is best effort: the snapshot is already in place, so a failure here is ignored.
void sync_directory(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

// Reads the roots in order and merges their snapshots into one result. The first error ends the
// call and drops what was merged so far, so a caller gets a complete result or none. Pending
// placeholders are no error; they only set a flag.
std::expected<SharedConfiguration, CoreError> read_shared_configuration(std::span<const fs::path> roots) {
    SharedConfiguration result;
    std::size_t files = 0;
    std::uint64_t total_bytes = 0;
    for (const auto& root : roots) {
        auto folder = configuration_folder_of(root);
        if (!folder) return std::unexpected(std::move(folder.error()));
        // Two roots can resolve to the same folder, for example through a link. Comparing
        // canonical paths keeps its files from being read and counted twice.
        const bool seen = std::ranges::any_of(result.configuration_folders,
                                              [&](const ConfigurationFolder& read) { return read.path == *folder; });
        if (seen) continue;
        auto listing = list_folder(*folder);
        if (!listing) return std::unexpected(std::move(listing.error()));

        ConfigurationFolder read{*folder, {}};
        std::uint64_t folder_bytes = 0;
        for (const auto& [path, name] : listing->snapshots) {
            auto file = read_snapshot_file(path, name, folder_bytes);
            if (!file) return std::unexpected(std::move(file.error()));
            read.snapshots.push_back(std::move(*file));
        }
        // list_folder limits a single folder; this applies the same limit to the sum over the
        // roots. total_bytes below does likewise for the size checked per folder in
        // read_snapshot_file.
        if (files + read.snapshots.size() > kMaxSnapshotFiles) return fail(texts::kTooManyConfigurationFiles);
        files += read.snapshots.size();
        if (listing->placeholders) result.placeholders_pending = true;
        for (const auto& file : read.snapshots) {
            total_bytes += file.size;
            if (total_bytes > kMaxSnapshotBytes) return fail(texts::kConfigurationTooLarge);
            if (auto merged = store::merge_configuration_records(result.merged, file.snapshot); !merged)
                return std::unexpected(storage_error_to_core(merged.error()));
        }
        result.configuration_folders.push_back(std::move(read));
    }
    return result;
}

// Publishes first and cleans up afterwards, so an interruption between the two leaves extra
// snapshots and not a gap. Validation is the same as on reading, which keeps this device from
// publishing a file that readers would reject.
std::expected<void, CoreError> write_configuration_snapshot(const fs::path& folder, std::string_view device,
                                                            const store::Snapshot& snapshot,
                                                            std::span<const SnapshotFile> previous,
                                                            contracts::RandomSource* random) {
    if (auto valid = store::validate_shared_configuration(snapshot); !valid)
        return std::unexpected(storage_error_to_core(valid.error()));
    auto bytes = store::encode_snapshot(snapshot);
    if (!bytes) return fail(texts::kCouldNotEncodeConfiguration);
    const auto hash = contracts::fingerprint_to_hex(contracts::Fingerprint::of(std::string_view(*bytes)));
    const auto target = folder / (std::string(device) + "-" + hash + ".json");

    struct stat existing {};
    // The name depends on the device and the bytes, so an unchanged configuration finds its target
    // present and skips the write. The cleanup below still runs, which finishes one that failed
    // earlier.
    if (::lstat(target.c_str(), &existing) != 0) {
        StagingFile staging;
        if (!staging.create(folder, random != nullptr ? *random : contracts::system_random()))
            return fail(texts::kCouldNotStageConfiguration);
        if (!staging.write_and_flush(*bytes)) return fail(texts::kCouldNotSaveConfiguration);
        if (!publish_without_replacing(staging.path(), target)) return fail(texts::kCouldNotPublishConfiguration);
        // After a rename the staging name is gone already; after a link (or a target that existed) it is unlinked.
        sync_directory(folder);
    }

    for (const auto& file : previous) {
        // Files of other devices are left alone. Paths are compared as spelled, so folder must be
        // written the same way as in the entries of previous, or the snapshot just published would
        // not be recognized here.
        if (file.device != device || file.path == target) continue;
        // An old file goes only when the new snapshot covers its records; otherwise deleting it
        // could lose data that exists nowhere else. A file that is already gone (ENOENT) counts as
        // removed.
        if (!store::snapshot_supersedes(snapshot, file.snapshot.records)) continue;
        if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) return fail(texts::kOldSnapshotNotCleaned);
    }
    return {};
}

}  // namespace quillpost::core
