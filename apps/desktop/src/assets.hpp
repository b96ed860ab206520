#pragma once
// The page carried inside the program: each file of its build as one Brotli stream under its path, the policy
// sources of its scripts, and the language tables the native side translates its own texts with. The table is
// generated from the page's build.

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

}  // namespace quillpost::desktop
