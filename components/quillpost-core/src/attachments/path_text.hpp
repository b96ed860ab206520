#pragma once
// A file path as the page receives it.

#include <filesystem>
#include <string>

namespace quillpost::core {

// The path's bytes as UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace quillpost::core
