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

// One message of a batch: the subject its file is named by, and its bytes.
struct ExportFileContent {
    std::string_view subject;
    std::span<const std::uint8_t> content;
};
// The names the leading files of a batch were written under, in order, and the failure that stopped the rest.
struct ExportFilesWritten {
    std::vector<std::filesystem::path> paths;
    std::optional<contracts::CoreError> error;
};
// The files of a batch written as write_export_file writes one, with one flush of the folder's file system for all
// of them before any is renamed; a failure leaves the files written before it and no temporary file.
[[nodiscard]] ExportFilesWritten write_export_files(const std::filesystem::path& dir,
                                                    std::span<const ExportFileContent> files, std::uint64_t name_seed);

}  // namespace quillpost::core
