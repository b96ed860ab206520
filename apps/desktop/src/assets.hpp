#pragma once
// The page carried inside the program: each file of its build as one Brotli stream under its path, the policy
// sources of its scripts, the language tables the native side translates its own texts with, and the English of the
// back end's and the shell's texts by their ids. The table is generated from the page's build.

#include <span>
#include <string_view>

namespace quillpost::desktop {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-AbCd1234.js"
    std::string_view media_type;
    std::span<const unsigned char> brotli;
};

struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    // 'sha256-<base64>' of every script's decompressed content, quotes included.
    std::span<const std::string_view> script_hashes;
};

// One language's table as JSON text: an object from the English source text to the text shown.
struct LanguageDocument {
    std::string_view code;
    std::string_view json;
};

[[nodiscard]] AssetTable embedded_assets() noexcept;
[[nodiscard]] std::span<const LanguageDocument> embedded_language_documents() noexcept;
// A JSON object from a catalogued text's id to its English template ("{0}" for each place), as the page holds it.
[[nodiscard]] std::string_view embedded_text_catalogue() noexcept;

}  // namespace quillpost::desktop
