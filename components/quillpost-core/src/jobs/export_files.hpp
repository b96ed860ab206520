#pragma once
// Writing one exported message file: a temporary file made exclusively in the export folder, written and flushed,
// then renamed to a name made from the message's subject without ever replacing a file of that name. Blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace quillpost::core
