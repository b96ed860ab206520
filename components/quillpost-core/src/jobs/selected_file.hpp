#pragma once
// Reading a file the user picked: a regular file only (never a link or a directory), at most `limit` bytes, with
// its last-write time. Blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"

namespace quillpost::core {

struct SelectedFile {
    std::string bytes;
    contracts::DateTime modified;  // the last-write time, UTC, at the file system's resolution
};

// Reads at most limit + 1 bytes; a file of exactly `limit` bytes is accepted, a longer one is TooLarge.
[[nodiscard]] std::expected<SelectedFile, contracts::CoreError> open_selected_regular_file(
    const std::filesystem::path& path, std::uint64_t limit);

}  // namespace quillpost::core
