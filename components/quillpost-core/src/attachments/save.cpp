/*
 * Saves attachments of a stored message as new files in a folder the user picked. A request waits
 * for the attachment lock and then runs as one storage task: the folder is checked, the message's
 * raw bytes are loaded, the wanted parts are extracted, and each part is written under the first
 * free name. An error before the first write fails the whole request; from then on a failure
 * belongs to its part and the remaining parts are still tried.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "attachments/path_text.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

// The mark a download carries on the platform where files have zones, kept as an extended attribute.
constexpr std::string_view kZoneAttribute = "user.quillpost.zone_identifier";
constexpr std::string_view kZoneIdentifier = "[ZoneTransfer]\r\nZoneId=3\r\n";

class ZoneAttributeMark final : public DownloadMark {
  public:
    bool mark(int fd) override {
        // Flags of 0 create the attribute or replace one already there. The name is passed as a C
        // string, which works because the view covers a whole literal and so is followed by its
        // terminating null.
        if (::fsetxattr(fd, kZoneAttribute.data(), kZoneIdentifier.data(), kZoneIdentifier.size(), 0) == 0) return true;
        // tmpfs before Linux 6.6 and some other file systems keep no user attributes; nothing would read the mark.
        return errno == ENOTSUP || errno == EOPNOTSUPP;
    }
};

// "report (3).pdf" from "report.pdf"; a leading dot does not separate.
std::string candidate_name(std::string_view name, std::size_t n) {
    if (n == 0) return std::string(name);
    std::string_view stem = name;
    std::string_view extension;
    // Only the last dot separates: with n = 1, "archive.tar.gz" gives "archive.tar (1).gz" and
    // ".bashrc" gives ".bashrc (1)".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // Only an empty name gets here, as a dot at position 0 is not split off; n = 1 then gives
    // "attachment (1)".
    if (stem.empty()) stem = "attachment";
    std::string out(stem);
    out += " (" + std::to_string(n) + ")";
    out += extension;
    return out;
}

}  // namespace

// Once a byte has been replaced, the text no longer names the file, so keep the path itself for
// opening it.
std::string path_text(const std::filesystem::path& path) {
    // Invalid UTF-8 in a path becomes U+FFFD.
    const std::string& raw = path.native();
    std::string out;
    for (std::size_t pos = 0; pos < raw.size();) {
        std::size_t next = pos;
        if (contracts::text::decode_utf8(raw, next)) {
            out.append(raw, pos, next - pos);
            pos = next;
        } else {
            // One replacement for each undecodable position, since pos moves on by a single byte
            // and decoding is tried again there: the bytes 61 FF 62 become "a", U+FFFD, "b".
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

// The static is built once, on first use, and shared by all callers; it has no fields, so
// concurrent saves do not disturb each other through it.
DownloadMark& internet_download_mark() {
    static ZoneAttributeMark mark;
    return mark;
}

std::expected<std::filesystem::path, CoreError> save_attachment_file(const std::filesystem::path& folder,
                                                                     std::string_view name, std::string_view contents,
                                                                     DownloadMark& mark) {
    const std::string safe = mime::sanitize_file_name(name);
    // The folder is opened once and files are created and removed relative to this descriptor, so
    // they stay in the same folder even if its path is renamed meanwhile.
    contracts::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(contracts::protocol_core_error(texts::kCouldNotWriteAttachment));
    // n = 0 tries the plain name; later rounds add " (1)", " (2)" and so on, up to
    // kFileNameCandidates - 1.
    for (std::size_t n = 0; n < kFileNameCandidates; ++n) {
        const std::string candidate = candidate_name(safe, n);
        // O_EXCL with O_CREAT never opens an existing name, links included.
        contracts::FileDescriptor file(
            ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) {
            // Only a taken name leads to the next candidate. Other errors, such as a full disk or
            // missing permission, would meet the next name too, so they end the save.
            if (errno == EEXIST) continue;
            return std::unexpected(contracts::protocol_core_error(texts::kCouldNotWriteAttachment));
        }
        // The order matters: the mark goes on while the file is still empty, so contents are not
        // written to a file whose marking failed. write_all reports failure with a result that
        // tests true, hence the negation, and fsync comes last to cover both steps.
        const bool written = mark.mark(file.get()) && !contracts::write_all(file.get(), contents) && ::fsync(file.get()) == 0;
        // close() stands first so that it runs even after a failed write; its own failure also
        // counts. The file is then unlinked, so a partial attachment does not keep a name that
        // looks finished.
        if (!file.close() || !written) {
            ::unlinkat(dir.get(), candidate.c_str(), 0);
            return std::unexpected(contracts::protocol_core_error(texts::kCouldNotWriteAttachment));
        }
        return folder / candidate;
    }
    return std::unexpected(contracts::protocol_core_error(texts::kTooManyFilesWithName));
}

std::expected<LoadedParts, CoreError> load_message_parts(store::Store& store, LocalId message_id,
                                                         std::span<const std::string> part_ids) {
    // Checks run from cheap to costly: the selection size, the cached flag, the listed ids, and
    // only then the message bytes.
    if (part_ids.empty() || part_ids.size() > kMaxAttachmentSelection)
        return std::unexpected(contracts::protocol_core_error(texts::kSelectOneToMaxAttachments));
    auto row = to_core(store::get_message_row(store, message_id));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->body_cached)
        return std::unexpected(new_core_error(texts::kBodyNotCachedCode, texts::kBodyWaitingForDownload, true));
    auto record = to_core(store::get_message_record(store, message_id));
    if (!record) return std::unexpected(std::move(record.error()));
    // A single id missing from the stored attachment list refuses the whole selection before the
    // blob is read.
    for (const auto& id : part_ids) {
        const bool listed = std::any_of(record->attachments.begin(), record->attachments.end(),
                                        [&](const contracts::AttachmentMeta& meta) { return meta.part_id == id; });
        if (!listed) return std::unexpected(not_found_core_error());
    }
    auto raw = to_core(store::read_blob_limited(store, record->blob_ref, kAttachmentReadLimit));
    if (!raw) return std::unexpected(std::move(raw.error()));
    // The same limit is used twice, first for the raw message and here for the extraction.
    auto parts =
        mime::list_mime_attachments(std::as_bytes(std::span(raw->data(), raw->size())), part_ids, kAttachmentReadLimit);
    if (!parts) return std::unexpected(contracts::core_error_from_provider(std::move(parts.error())));
    return LoadedParts{record->account_id, record->blob_ref, std::move(*parts)};
}

namespace {

// The folder must exist as a folder, be named by an absolute path and not be a link itself.
[[nodiscard]] std::expected<std::filesystem::path, CoreError> chosen_folder(const std::string& folder) {
    const std::filesystem::path path(folder);
    struct stat info {};
    if (!path.is_absolute() || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected(contracts::protocol_core_error(texts::kChooseExistingFolder));
    std::error_code error;
    // Links in parent folders pass the check above and are resolved here, so the returned path,
    // and the saved paths built on it, show the real location.
    auto canonical = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(contracts::protocol_core_error(texts::kCouldNotWriteAttachment));
    return canonical;
}

[[nodiscard]] std::expected<SavePartsResult, CoreError> save_parts(store::Store& store, const ChosenFiles& chosen,
                                                                   LocalId message_id,
                                                                   const std::vector<std::string>& part_ids,
                                                                   const std::string& folder) {
    // The folder text reaches the Core from the page, which shows outside mail: only a folder the user picked in
    // the file dialog of this run is written into.
    if (!chosen.allows(folder)) return std::unexpected(contracts::protocol_core_error(texts::kFolderNotChosen));
    // The folder is settled before the message is loaded, so a bad choice costs no blob read.
    auto target = chosen_folder(folder);
    if (!target) return std::unexpected(std::move(target.error()));
    auto loaded = load_message_parts(store, message_id, part_ids);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    SavePartsResult result;
    for (std::size_t i = 0; i < part_ids.size(); ++i) {
        // Names, bytes and ids are paired by index, which relies on the parts coming back one for
        // each requested id and in the same order.
        const auto& part = loaded->parts[i];
        auto saved = save_attachment_file(*target, mime::part_file_name(part), part.bytes);
        // With three parts of which the second fails, the call still succeeds, with two entries in
        // saved and one in failed; callers must look at both lists.
        if (saved) {
            result.saved.push_back({part_ids[i], path_text(*saved)});
        } else {
            CoreError& error = saved.error();
            result.failed.push_back(
                {part_ids[i], std::move(error.message), std::move(error.text), std::move(error.args)});
        }
    }
    return result;
}

}  // namespace

rt::Awaitable<std::expected<SavePartsResult, CoreError>> save_message_parts(const Core& core, LocalId message_id,
                                                                            std::vector<std::string> part_ids,
                                                                            std::string folder) {
    auto permit = co_await core.attachment_lock().acquire();
    // The permit moves into the closure, so it lives as long as the work rather than as long as
    // this coroutine's local. The chosen files are held by reference, so core must outlive the
    // task.
    auto work = [permit = std::move(permit), &chosen = core.chosen_files(), message_id, part_ids = std::move(part_ids),
                 folder = std::move(folder)](store::Store& store) {
        return save_parts(store, chosen, message_id, part_ids, folder);
    };
    auto saving = core.run_storage(std::move(work));
    co_return co_await std::move(saving);
}

}  // namespace quillpost::core
