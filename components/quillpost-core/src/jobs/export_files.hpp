#pragma once
// Writing one exported message file: a temporary file made exclusively in the export folder, written and flushed,
// then renamed to "<id>.eml" without ever replacing a file of that name. Blocking.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"

namespace quillpost::core {

// A file of that name with the same bytes counts as written; one with other bytes is refused and left alone.
// `name_seed` chooses the temporary names.
[[nodiscard]] std::expected<void, contracts::CoreError> write_export_file(const std::filesystem::path& dir,
                                                                        contracts::LocalId id,
                                                                        std::span<const std::uint8_t> content,
                                                                        std::uint64_t name_seed);

}  // namespace quillpost::core
