#pragma once
// Attachments of stored messages: taking selected parts out of a message, giving each a file name that is safe in
// any folder, saving them into a folder the user chose, and the private preview cache from which the page shows an
// attachment or the desktop opens it. Every file is created new under a unique name (never overwriting anything),
// carries the download mark before its first byte of content, and lies inside the chosen folder. One attachment
// operation runs at a time (the Core's attachment lock). Brings in Boost.Asio.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/mime/file_names.hpp"
#include "quillpost/mime/message.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMaxAttachmentSelection = 256;
// The raw message read for its attachments, and the decoded size of the selected parts together.
inline constexpr std::uint64_t kAttachmentReadLimit = 104'857'600;
// The plain name and the numbers 1 to 9,999.
inline constexpr std::size_t kFileNameCandidates = 10'000;

struct SavedPart {
    std::string part_id;
    std::string path;
    friend bool operator==(const SavedPart&, const SavedPart&) = default;
};
QUILLPOST_RECORD(SavedPart, (part_id, path))

struct FailedPart {
    std::string part_id;
    std::string message;
    // The catalogue id of the message's text and the values of its places, as CoreError carries them; both empty
    // for words the program did not write.
    std::string text;
    std::vector<contracts::JsonValue> args;
    friend bool operator==(const FailedPart&, const FailedPart&) = default;
};
QUILLPOST_RECORD(FailedPart, (part_id, message, text, args))

struct SavePartsResult {
    std::vector<SavedPart> saved;
    std::vector<FailedPart> failed;
    friend bool operator==(const SavePartsResult&, const SavePartsResult&) = default;
};
QUILLPOST_RECORD(SavePartsResult, (saved, failed))

// The message's raw MIME address and the parts, in the order of the ids. Blocking.
struct LoadedParts {
    contracts::LocalId account;
    contracts::Fingerprint fingerprint;
    std::vector<mime::ExtractedPart> parts;
};
[[nodiscard]] std::expected<LoadedParts, contracts::CoreError> load_message_parts(
    store::Store& store, contracts::LocalId message_id, std::span<const std::string> part_ids);

// Marks a new file as downloaded from the internet before its content is written. On Linux the mark is an extended
// attribute that no desktop reads yet; a file system without extended attributes takes the file unmarked.
class DownloadMark {
  public:
    virtual ~DownloadMark() = default;
    // False when the file cannot be marked.
    [[nodiscard]] virtual bool mark(int fd) = 0;
};
[[nodiscard]] DownloadMark& internet_download_mark();

// Creates a new file in `folder` under the name as mime::sanitize_file_name makes it, or "stem (n).ext" when that
// exists, and writes the mark, then the contents, then flushes. Never opens an existing file and never follows a link
// at the name. On a failure after creation the file is removed again. Blocking.
[[nodiscard]] std::expected<std::filesystem::path, contracts::CoreError> save_attachment_file(
    const std::filesystem::path& folder, std::string_view name, std::string_view contents,
    DownloadMark& mark = internet_download_mark());

// Saves the selected attachments of a message into an existing folder (an absolute path, not a link). A part that
// cannot be written is listed as failed and the others go on.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<SavePartsResult, contracts::CoreError>> save_message_parts(
    const Core& core, contracts::LocalId message_id, std::vector<std::string> part_ids, std::string folder);

// Whether an attachment may be handed to the desktop's default application: no executable or script content, no
// executable MIME type, and one of a fixed list of document, image, audio and archive extensions. On Linux nothing
// reads the download mark, so an opened document gets no further warning from its application.
[[nodiscard]] bool is_safe_to_open(std::string_view name, std::string_view mime_type, std::string_view contents);
// The media type that libmagic reads from the bytes, lower-cased; none when its database cannot be loaded.
[[nodiscard]] std::optional<std::string> detected_media_type(std::string_view contents);
// Whether content of the detected type may be opened under the name: the type must be one that the name's extension
// stands for, and never one that runs script (HTML, XML, SVG, JavaScript), whatever the extension.
[[nodiscard]] bool media_type_agrees_with_name(std::string_view name, std::string_view detected_type);
// Both of the above over the bytes: false when the type cannot be read.
[[nodiscard]] bool content_agrees_with_name(std::string_view name, std::string_view contents);
// Whether the file (not a link, not a folder) holds exactly these bytes. Blocking.
[[nodiscard]] bool file_matches_bytes(const std::filesystem::path& path, std::string_view expected);

// Opens a file with the desktop's default application for its type, without waiting for that application.
class FileOpener {
  public:
    virtual ~FileOpener() = default;
    [[nodiscard]] virtual std::expected<void, contracts::CoreError> open(const std::filesystem::path& path) = 0;
};
// The desktop's handler through xdg-open.
[[nodiscard]] std::shared_ptr<FileOpener> desktop_file_opener();

inline constexpr std::size_t kPreviewCacheEntries = 256;
inline constexpr std::uint64_t kPreviewCacheBytes = 536'870'912;
inline constexpr std::string_view kPreviewFolderPrefix = "quillpost-attachments-";

// The private folder of attachment previews: created on first use in the temporary folder ("quillpost-attachments-"
// and six random letters and digits, mode 0700), removed with its files when the cache goes, and made anew when
// something else removed it. At most 256 files and 512 MiB are kept: a new part first evicts the least recently
// used files. A cached file that is gone or no longer holds the part's bytes is written afresh; a file changed
// after it was written (size or modification time) is never deleted, only forgotten.
class AttachmentPreviewCache {
  public:
    AttachmentPreviewCache(std::filesystem::path temp_root, contracts::RandomSource& random)
        : temp_root_(std::move(temp_root)), random_(random) {}
    ~AttachmentPreviewCache();
    AttachmentPreviewCache(const AttachmentPreviewCache&) = delete;
    AttachmentPreviewCache& operator=(const AttachmentPreviewCache&) = delete;

    // The cached file of the part (checked against its bytes), or a new one; with `opener`, then opened. `account`
    // owns the message, so that its files can go when it is removed.
    [[nodiscard]] std::expected<std::filesystem::path, contracts::CoreError> materialise(
        contracts::LocalId account, contracts::LocalId message_id, const contracts::Fingerprint& fingerprint,
        const std::string& part_id, std::string_view name, std::string_view contents, FileOpener* opener);
    // Deletes every cached file of the account's messages, changed or not, and forgets them.
    [[nodiscard]] std::expected<void, contracts::CoreError> clear_account(contracts::LocalId account);
    // The current folder, if one was made.
    [[nodiscard]] std::optional<std::filesystem::path> folder() const;

  private:
    using Key = std::tuple<contracts::LocalId, contracts::Fingerprint, std::string>;
    struct Entry {
        contracts::LocalId account;
        std::filesystem::path path;
        std::uint64_t size = 0;
        std::int64_t written_mtime_ns = 0;  // as the file system reported it just after writing
        std::uint64_t last_use = 0;
    };
    void forget_locked(std::map<Key, Entry>::iterator entry) QUILLPOST_REQUIRES(mutex_);
    // Removes the least recently used file, unless it was changed since it was written.
    void evict_oldest_locked() QUILLPOST_REQUIRES(mutex_);
    [[nodiscard]] bool make_folder_locked() QUILLPOST_REQUIRES(mutex_);
    [[nodiscard]] std::expected<std::filesystem::path, contracts::CoreError> materialise_locked(
        contracts::LocalId account, contracts::LocalId message_id, const contracts::Fingerprint& fingerprint, const std::string& part_id,
        std::string_view name, std::string_view contents, FileOpener* opener) QUILLPOST_REQUIRES(mutex_);

    std::filesystem::path temp_root_;
    contracts::RandomSource& random_;
    mutable contracts::Mutex mutex_;
    std::optional<std::filesystem::path> folder_ QUILLPOST_GUARDED_BY(mutex_);
    std::map<Key, Entry> entries_ QUILLPOST_GUARDED_BY(mutex_);
    std::uint64_t use_clock_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    std::uint64_t total_bytes_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    bool poisoned_ QUILLPOST_GUARDED_BY(mutex_) = false;
};
// In the system's temporary folder, named with `random`, which must outlive the cache.
[[nodiscard]] std::shared_ptr<AttachmentPreviewCache> system_preview_cache(contracts::RandomSource& random);

// Writes the part into the preview cache and answers its path; with `open`, first checks that the part may be
// opened, then opens it with the desktop's default application.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::string, contracts::CoreError>> extract_part_to_cache(
    const Core& core, contracts::LocalId message_id, std::string part_id, bool open);

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::FailedPart> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"text", "args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"text", "args"};
};
