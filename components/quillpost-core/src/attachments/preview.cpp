/*
 * Writes attachments of a message into a private temporary folder, keeps them there as a bounded
 * cache and can hand them to the desktop's opener. extract_part_to_cache leads the way: it loads
 * the part, checks name, declared type and content when the file is to be opened, and calls
 * materialise. The cache reuses a file whose bytes are still the same; otherwise it evicts the
 * least recently used entries and writes a new file. Methods ending in _locked rely on the caller
 * holding mutex_, which guards the folder, the entries and their byte total.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "attachments/path_text.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/contracts/support/program_launch.hpp"
#include "quillpost/core/attachments.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

constexpr std::size_t kCompareChunk = 8192;
// 62 characters in 6 places give about 56.8 billion names, so a clash with an existing folder is
// rare.
constexpr std::string_view kFolderNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kFolderNameRandomLength = 6;

// Lower case and without the dot. Each of these also stands in the family table of
// content_type.cpp; an extension added only here would pass is_safe_to_open and then be refused by
// content_agrees_with_name.
constexpr std::array<std::string_view, 34> kOpenableExtensions{
    "md",  "pdf", "txt", "csv",  "tsv",  "log",  "png",  "jpg",  "gif",  "tif", "bmp", "doc",
    "xls", "ppt", "odt", "ods",  "odp",  "rtf",  "ics",  "vcf",  "eml",  "mp3", "wav", "m4a",
    "mp4", "mov", "zip", "jpeg", "webp", "heic", "tiff", "docx", "xlsx", "pptx"};

// Searched for anywhere in the lower-cased type, so "x-msdos" also catches
// "application/x-msdos-program".
constexpr std::array<std::string_view, 7> kExecutableTypeWords{
    "executable", "javascript", "powershell", "shellscript", "x-msdownload", "x-msdos", "x-bat"};

// Changes A to Z only, so the result does not depend on the locale and bytes outside ASCII stay as
// they are.
std::string lower_ascii(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_bytes(std::string_view contents, std::string_view magic) {
    return contents.size() >= magic.size() && contents.starts_with(magic);
}

}  // namespace

// Three tests must all pass: the leading bytes, the type the mail declares and the extension. The
// first two refuse what is listed, the last refuses everything that is not.
bool is_safe_to_open(std::string_view name, std::string_view mime_type, std::string_view contents) {
    using namespace std::string_view_literals;
    // The literal is split after "\x7F" because a hex escape takes every hex digit that follows,
    // and the E of "ELF" is one.
    for (auto magic :
         {"MZ"sv, "#!"sv,
          "\x7F"
          "ELF"sv,
          "\xFE\xED\xFA\xCE"sv, "\xCE\xFA\xED\xFE"sv, "\xFE\xED\xFA\xCF"sv, "\xCF\xFA\xED\xFE"sv, "\xCA\xFE\xBA\xBE"sv})
        if (starts_with_bytes(contents, magic)) return false;
    const std::string type = lower_ascii(mime_type);
    for (auto word : kExecutableTypeWords)
        if (type.find(word) != std::string::npos) return false;
    const std::size_t dot = name.rfind('.');
    // No dot, or only a leading one as in ".pdf", means no extension and is refused. Otherwise the
    // last dot counts: "Report.PDF" gives "pdf", "report.pdf.exe" gives "exe".
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = lower_ascii(name.substr(dot + 1));
    return std::find(kOpenableExtensions.begin(), kOpenableExtensions.end(), extension) != kOpenableExtensions.end();
}

// True only for a regular file that holds exactly these bytes. lstat does not follow a link, so a
// link put in the file's place is no match, and a different size settles the answer without
// reading.
bool file_matches_bytes(const std::filesystem::path& path, std::string_view expected) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<std::uint64_t>(info.st_size) != expected.size()) return false;
    auto opened = contracts::open_regular_file(path, O_RDONLY);
    if (!opened) return false;
    const int fd = opened->get();
    std::array<char, kCompareChunk> buffer{};
    std::size_t offset = 0;
    bool same = true;
    while (offset < expected.size()) {
        const std::size_t want = std::min(buffer.size(), expected.size() - offset);
        const ssize_t got = ::read(fd, buffer.data(), want);
        // A read interrupted by a signal is repeated at the same offset.
        if (got < 0 && errno == EINTR) continue;
        // Only the bytes that arrived are compared, so short reads do no harm. A result of 0 means
        // the file ended before its expected length and counts as a difference.
        if (got <= 0 || std::string_view(buffer.data(), static_cast<std::size_t>(got)) !=
                            expected.substr(offset, static_cast<std::size_t>(got))) {
            same = false;
            break;
        }
        offset += static_cast<std::size_t>(got);
    }
    return same;
}

namespace {

// xdg-open hands the file to the desktop's handler and returns; a handler that it runs in the foreground (a
// terminal-less fallback) is left running once this wait is over.
constexpr auto kOpenerWait = std::chrono::seconds(10);
// The pause between two looks at the child, so that waiting does not keep a processor busy.
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);

class XdgOpener final : public FileOpener {
  public:
    std::expected<void, CoreError> open(const std::filesystem::path& path) override {
        // argv takes writable pointers, so program and path are copied into local strings that
        // outlive the launch. The path is an argument of its own and passes through no shell, so
        // spaces and quotes in it need no escaping.
        std::string program = "xdg-open";
        std::string argument = path.native();
        std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
        pid_t pid = 0;
        if (contracts::launch_program(pid, program.c_str(), argv.data()) != 0)
            return std::unexpected(contracts::protocol_core_error(texts::kNoViewerForAttachment));
        // Measured on the steady clock, so a change of the system time neither shortens nor
        // extends the wait.
        const auto deadline = contracts::system_clock().steady_now() + kOpenerWait;
        for (;;) {
            int status = 0;
            // With WNOHANG this returns 0 at once while the child is still running.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                // Only exit status 0 is success; another status or an end by signal is reported as
                // no viewer.
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
                return std::unexpected(contracts::protocol_core_error(texts::kNoViewerForAttachment));
            }
            // The child can no longer be waited for, so its exit status is unknown; the launch
            // itself worked and is reported as success.
            if (done < 0 && errno != EINTR) return {};
            if (contracts::system_clock().steady_now() >= deadline) {
                // Reaped when it ends, so that it leaves no zombie.
                std::thread([pid] {
                    int ignored = 0;
                    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
                return {};
            }
            std::this_thread::sleep_for(kOpenerPoll);
        }
    }
};

}  // namespace

std::shared_ptr<FileOpener> desktop_file_opener() {
    return std::make_shared<XdgOpener>();
}

AttachmentPreviewCache::~AttachmentPreviewCache() {
    contracts::MutexLock lock(mutex_);
    // Takes the whole folder, including files that eviction had left because someone changed them.
    // Errors go into the error code, since a destructor must not throw.
    if (folder_) {
        std::error_code ignored;
        std::filesystem::remove_all(*folder_, ignored);
    }
}

std::optional<std::filesystem::path> AttachmentPreviewCache::folder() const {
    contracts::MutexLock lock(mutex_);
    return folder_;
}

bool AttachmentPreviewCache::make_folder_locked() {
    // Names are drawn until one is free; mkdir refuses an existing name, a link included.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name(kPreviewFolderPrefix);
        for (std::size_t i = 0; i < kFolderNameRandomLength; ++i)
            name += kFolderNameCharacters[random_.uniform(kFolderNameCharacters.size())];
        const auto path = temp_root_ / name;
        // Mode 0700 keeps other users out of the folder from the moment it exists.
        if (::mkdir(path.c_str(), 0700) == 0) {
            folder_ = path;
            // Entries name files in the folder used before, so they and their byte total start
            // again with the new one.
            entries_.clear();
            total_bytes_ = 0;
            return true;
        }
        // A missing or read-only root would fail the same way under any name, so only a taken name
        // is worth another draw.
        if (errno != EEXIST) return false;
    }
    return false;
}

std::expected<std::filesystem::path, CoreError> AttachmentPreviewCache::materialise(
    LocalId account, LocalId message_id, const contracts::Fingerprint& fingerprint, const std::string& part_id,
    std::string_view name, std::string_view contents, FileOpener* opener) {
    contracts::MutexLock lock(mutex_);
    if (poisoned_) return std::unexpected(contracts::protocol_core_error(texts::kAttachmentCacheUnavailable));
    // Only an exception poisons the cache. An error that is returned, such as a failed write,
    // leaves it usable.
    try {
        return materialise_locked(account, message_id, fingerprint, part_id, name, contents, opener);
    } catch (...) {
        // A holder that failed leaves the cache in an unknown state for the rest of the run.
        poisoned_ = true;
        throw;
    }
}

namespace {

// The modification time of a regular file that is not a link, in nanoseconds; none otherwise.
std::optional<std::pair<std::uint64_t, std::int64_t>> regular_file_state(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const std::int64_t mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return std::pair(static_cast<std::uint64_t>(info.st_size), mtime_ns);
}

// A link in the folder's place, a plain file or a directory of another user does not count.
bool is_private_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

// Drops the record and leaves the file to the caller. The std::min keeps the unsigned total from
// wrapping below zero.
void AttachmentPreviewCache::forget_locked(std::map<Key, Entry>::iterator entry) {
    total_bytes_ -= std::min(total_bytes_, entry->second.size);
    entries_.erase(entry);
}

void AttachmentPreviewCache::evict_oldest_locked() {
    // A linear search is enough because the number of entries is bounded. In an empty map begin()
    // equals end(), and the function returns without touching anything.
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.last_use < oldest->second.last_use) oldest = it;
    if (oldest == entries_.end()) return;
    // A file someone changed after it was written (an application saving into the preview) is left where it is.
    const auto state = regular_file_state(oldest->second.path);
    if (state && state->first == oldest->second.size && state->second == oldest->second.written_mtime_ns) {
        std::error_code ignored;
        std::filesystem::remove(oldest->second.path, ignored);
    }
    // The entry goes even when its file stays or cannot be removed; otherwise the eviction loop in
    // materialise_locked would pick it again and never end.
    forget_locked(oldest);
}

// Unlike eviction, this also removes files that were changed since they were written. A file
// already gone is no error. The first failure stops the run with that entry still recorded, so a
// later call tries it again.
std::expected<void, CoreError> AttachmentPreviewCache::clear_account(LocalId account) {
    contracts::MutexLock lock(mutex_);
    if (poisoned_) return std::unexpected(contracts::protocol_core_error(texts::kAttachmentCacheUnavailable));
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken before the entry is erased, because erasing invalidates the iterator to it.
        auto next = std::next(it);
        if (it->second.account == account) {
            std::error_code error;
            std::filesystem::remove(it->second.path, error);
            if (error) return std::unexpected(contracts::protocol_core_error(texts::kCouldNotRemoveAttachment));
            forget_locked(it);
        }
        it = next;
    }
    return {};
}

std::expected<std::filesystem::path, CoreError> AttachmentPreviewCache::materialise_locked(
    LocalId account, LocalId message_id, const contracts::Fingerprint& fingerprint, const std::string& part_id,
    std::string_view name, std::string_view contents, FileOpener* opener) {
    // A temporary-folder cleaner may have removed the folder with every file in it.
    if (folder_ && !is_private_folder(*folder_)) folder_.reset();
    if (!folder_ && !make_folder_locked())
        return std::unexpected(contracts::protocol_core_error(texts::kCouldNotWriteAttachment));
    // The name is not part of the key: the same part asked for under another name gets the file
    // already written. A different fingerprint makes a separate entry.
    Key key{message_id, fingerprint, part_id};
    std::filesystem::path path;
    auto found = entries_.find(key);
    // The file is compared byte by byte before each reuse, since other programs may have written
    // to it in the meantime.
    if (found != entries_.end() && file_matches_bytes(found->second.path, contents)) {
        found->second.last_use = ++use_clock_;
        path = found->second.path;
    } else {
        // Gone or changed: written afresh under a new name; a changed file itself is kept.
        if (found != entries_.end()) forget_locked(found);
        const std::uint64_t size = contents.size();
        // Must come before the loop below: with a larger size, kPreviewCacheBytes - size would
        // wrap and the limit would no longer hold.
        if (size > kPreviewCacheBytes) return std::unexpected(contracts::protocol_core_error(texts::kPreviewCacheFull));
        // Makes room before writing. With a limit of 100, a total of 70 and a new size of 40,
        // entries go until the total is at most 60.
        while (!entries_.empty() &&
               (entries_.size() >= kPreviewCacheEntries || total_bytes_ > kPreviewCacheBytes - size))
            evict_oldest_locked();
        auto saved = save_attachment_file(*folder_, name, contents);
        if (!saved) return std::unexpected(std::move(saved.error()));
        // The time is recorded so that evict_oldest_locked can later tell an untouched file from a
        // changed one.
        const auto state = regular_file_state(*saved);
        total_bytes_ += size;
        entries_.insert_or_assign(std::move(key),
                                  Entry{account, *saved, size, state ? state->second : 0, ++use_clock_});
        path = std::move(*saved);
    }
    // If the opener fails, the error is returned but file and entry stay, so another attempt can
    // reuse them.
    if (opener) {
        if (auto opened = opener->open(path); !opened) return std::unexpected(std::move(opened.error()));
    }
    return path;
}

std::shared_ptr<AttachmentPreviewCache> system_preview_cache(contracts::RandomSource& random) {
    std::error_code error;
    auto root = std::filesystem::temp_directory_path(error);
    // With no usable temporary folder named by the system, the usual path is taken.
    if (error) root = "/tmp";
    return std::make_shared<AttachmentPreviewCache>(root, random);
}

rt::Awaitable<std::expected<std::string, CoreError>> extract_part_to_cache(const Core& core, LocalId message_id,
                                                                           std::string part_id, bool open) {
    auto permit = co_await core.attachment_lock().acquire();
    // The permit moves into the closure, so the attachment lock stays held until the work on the
    // storage worker is done, not just until it is queued.
    auto work = [permit = std::move(permit), cache = core.preview_cache_handle(), opener = core.file_opener_handle(),
                 message_id, part_id = std::move(part_id),
                 open](store::Store& store) -> std::expected<std::string, CoreError> {
        const std::array<std::string, 1> ids{part_id};
        auto loaded = load_message_parts(store, message_id, ids);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        // Exactly one id was asked for, so the first part is the wanted one.
        const auto& part = loaded->parts.front();
        const std::string name = mime::part_file_name(part);
        // Both checks apply only to opening and come before materialise, so a refused attachment
        // is never written by this call. The first relies on the declared type and a few leading
        // bytes, the second on the type libmagic detects.
        if (open && !is_safe_to_open(name, part.mime_type, part.bytes))
            return std::unexpected(contracts::protocol_core_error(texts::kAttachmentCannotBeOpened));
        if (open && !content_agrees_with_name(name, part.bytes))
            return std::unexpected(contracts::protocol_core_error(texts::kAttachmentContentMismatch));
        // Without `open` the null opener makes materialise write the file and stop there.
        auto path = cache->materialise(loaded->account, message_id, loaded->fingerprint, part_id, name, part.bytes,
                                       open ? opener.get() : nullptr);
        if (!path) return std::unexpected(std::move(path.error()));
        return path_text(*path);
    };
    auto preparing = core.run_storage(std::move(work));
    co_return co_await std::move(preparing);
}

}  // namespace quillpost::core
