#pragma once
// Writing exported message files: a temporary file made exclusively in the export folder, written and flushed, then
// renamed to a name made from the message's subject without ever replacing a file of that name. Blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"

namespace quillpost::core {

// The file name of the `number`th message file (from 1) of a subject: the subject made safe as a file name (path
// separators, controls and the characters other file systems refuse as "_", no leading dots, cut short of the
// name limit, never a device name), "message" for an empty one, " (n)" from the second on, then ".eml".
[[nodiscard]] std::string export_file_name(std::string_view subject, unsigned number);

// Written under the first of the subject's names that is free; a file that already holds the same bytes counts as
// written (an export run again, or resumed after a stop, writes no second copy), one with other bytes is left alone
// and the next number tried. `name_seed` chooses the temporary names. The name written under.
[[nodiscard]] std::expected<std::filesystem::path, contracts::CoreError> write_export_file(
    const std::filesystem::path& dir, std::string_view subject, std::span<const std::uint8_t> content,
    std::uint64_t name_seed);

// A batch of an export is at most this many messages (a job's whole) of at most this many bytes in all, a single
// larger message alone: the files staged between two flushes of the disk, and the bodies stored here that are held
// in memory until their files are written. A pause or a cancel is seen between batches.
inline constexpr std::size_t kExportBatchMessages = 256;
inline constexpr std::uint64_t kExportBatchBytes = 8ull << 20;

// The names the leading files of a batch were written under, in order, and the failure that stopped the rest.
struct ExportFilesWritten {
    std::vector<std::filesystem::path> paths;
    std::optional<contracts::CoreError> error;
};
// The names of the temporary files of one export job begin with this: ".tmp", the job's number and "-" (six random
// letters and digits follow), so that a run of the job can tell its own leftovers from anything else in the folder.
[[nodiscard]] std::string export_staging_prefix(contracts::LocalId job);
// Removes from the folder the temporary files a run of the job left behind when the program ended between writing
// them and naming them (a kill, a crash, a power cut): the names of `prefix` followed by six letters and digits, and
// nothing else. Blocking; a folder that cannot be read is left as it is.
void remove_export_leftovers(const std::filesystem::path& dir, std::string_view prefix);

// The files of a batch staged as their contents come, in any order and while the others are still being read (a
// download hands them over as they arrive): each written into a temporary file of its own named from `prefix`; then,
// once all are, every one of them flushed to the disk (together, on helper threads: only these files, never the
// whole file system) and each file named as write_export_file names one, in the batch's order. What was staged and
// not named is removed when the staging ends.
class ExportStaging {
  public:
    ExportStaging(std::filesystem::path dir, std::size_t files, std::uint64_t name_seed, std::string prefix);
    ~ExportStaging();
    ExportStaging(const ExportStaging&) = delete;
    ExportStaging& operator=(const ExportStaging&) = delete;

    // Writes the content of the batch's `index`th file; false once a file could not be written (the folder not
    // usable, the disk full), after which nothing more is staged and place() answers that failure.
    bool stage(std::size_t index, std::span<const std::uint8_t> content);
    // Names the staged files, `subjects` in the batch's order, after the one flush; a batch with a file never
    // staged writes none.
    [[nodiscard]] ExportFilesWritten place(std::span<const std::string_view> subjects);

  private:
    struct Staged {
        std::filesystem::path temporary;
        std::uint64_t size = 0;
    };
    std::filesystem::path dir_;
    std::uint64_t state_;
    std::string prefix_;
    std::vector<std::optional<Staged>> staged_;
    std::optional<contracts::CoreError> error_;
};

}  // namespace quillpost::core
