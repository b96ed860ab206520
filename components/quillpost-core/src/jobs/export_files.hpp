#pragma once
// Writing exported message files: a file made in the export folder without a name (or, where the file system cannot,
// under a temporary name made exclusively), written whole, then named from the message's subject without ever
// replacing a file of that name. Blocking.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::core {

// The file name of the `number`th message file (from 1) of a subject: the subject made safe as a file name (path
// separators, controls and the characters other file systems refuse as "_", no leading dots, cut short of the
// name limit, never a device name), "message" for an empty one, " (n)" from the second on, then ".eml".
[[nodiscard]] std::string export_file_name(std::string_view subject, unsigned number);

// Written under the first of the subject's names that is free, and flushed to the disk with its name; a file that
// already holds the same bytes counts as written (an export run again, or resumed after a stop, writes no second
// copy), one with other bytes is left alone and the next number tried. `name_seed` chooses the temporary names where
// there are any. The name written under.
[[nodiscard]] std::expected<std::filesystem::path, contracts::CoreError> write_export_file(
    const std::filesystem::path& dir, std::string_view subject, std::span<const std::uint8_t> content,
    std::uint64_t name_seed);

// A batch of an export is at most this many messages (a job's whole) of at most this many bytes in all, a single
// larger message alone: the files written between two flushes of the disk, and the bodies stored here that are held
// in memory until their files are written. A pause or a cancel is seen between batches.
inline constexpr std::size_t kExportBatchMessages = 4096;
inline constexpr std::uint64_t kExportBatchBytes = 8ull << 20;

// The names the leading files of a batch were written under, in order, and the failure that stopped the rest.
struct ExportFilesWritten {
    std::vector<std::filesystem::path> paths;
    std::optional<contracts::CoreError> error;
};
// The names of the temporary files of one export job begin with this: ".tmp", the job's number and "-" (six random
// letters and digits follow), so that a run of the job can tell its own leftovers from anything else in the folder.
// Only a file system that cannot make a file without a name gets such files.
[[nodiscard]] std::string export_staging_prefix(contracts::LocalId job);
// Removes from the folder the temporary files a run of the job left behind when the program ended between writing
// them and naming them (a kill, a crash, a power cut): the names of `prefix` followed by six letters and digits, and
// nothing else. Blocking; a folder that cannot be read is left as it is.
void remove_export_leftovers(const std::filesystem::path& dir, std::string_view prefix);

// The files of a batch written as their contents come, in any order and while the others are still being read (a
// download hands them over as they arrive), by a few helper threads. Each is made in the folder without a name,
// written whole, and only then given the first of its subject's names that is free, as write_export_file names one:
// a file under a message's name is whole whenever the program ends, and one cut short leaves nothing behind. Where
// the file system cannot make a file without a name, the file is written under a temporary name made from `prefix`
// and renamed. Nothing is flushed to the disk here: flush_export_files does that for the names finish() answers.
// `before_temporary`, where given, is called (from any helper, as often as one is about to be made) before a file
// under a temporary name is made; while it has not answered none is made, and a false answer fails that file.
class ExportWriter {
  public:
    ExportWriter(std::filesystem::path dir, std::size_t files, std::uint64_t name_seed, std::string prefix,
                 std::function<bool()> before_temporary = {});
    // Waits for the helpers.
    ~ExportWriter();
    ExportWriter(const ExportWriter&) = delete;
    ExportWriter& operator=(const ExportWriter&) = delete;

    // Hands over the batch's `index`th file, named by `subject`; the subject and the content stay alive until
    // finish() returns. False once a file could not be written (the folder not usable, the disk full), after which
    // nothing more is written.
    bool write(std::size_t index, std::string_view subject, std::span<const std::uint8_t> content);
    // Waits for every file handed over: the names of the batch's leading files, in its order, and the failure that
    // stopped the rest (a file never handed over is one not written). A file named after that failure stays where
    // it is: it holds a whole message, which a later run of the export finds as its own.
    [[nodiscard]] ExportFilesWritten finish();

  private:
    struct File {
        std::string_view subject;
        std::span<const std::uint8_t> content;
        bool handed = false;
        std::optional<std::expected<std::filesystem::path, contracts::CoreError>> written;
    };
    void help(std::uint64_t name_state);
    void write_one(std::size_t index, std::uint64_t& name_state);

    const std::filesystem::path dir_;
    const std::string prefix_;
    const std::function<bool()> before_temporary_;
    // Set once by the constructor: the folder cannot be written into.
    std::optional<contracts::CoreError> refused_;
    // Whether files are made without a name; false once the file system has refused one.
    std::atomic<bool> unnamed_{true};
    // Set by the first file that fails; the files handed over after it are not written.
    std::atomic<bool> failed_{false};
    contracts::Mutex mutex_;
    std::condition_variable handed_;
    std::vector<File> files_ QUILLPOST_GUARDED_BY(mutex_);
    std::deque<std::size_t> waiting_ QUILLPOST_GUARDED_BY(mutex_);
    bool finishing_ QUILLPOST_GUARDED_BY(mutex_) = false;
    std::optional<contracts::CoreError> first_failure_ QUILLPOST_GUARDED_BY(mutex_);
    // The temporary names of files written by write() itself, where no helper thread could be had.
    std::uint64_t inline_state_ = 0;
    std::vector<std::jthread> helpers_;
};

// The files' contents and their names in the folder reach the disk: the files together, on helper threads, and only
// these, never the whole file system. False when one could not be flushed.
[[nodiscard]] bool flush_export_files(const std::filesystem::path& dir, std::span<const std::filesystem::path> files);

}  // namespace quillpost::core
