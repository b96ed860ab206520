#pragma once
// Serving the page from the asset table: the path rules, decompression and the page's content security policy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "assets.hpp"

namespace quillpost::desktop {

// The page's policy before the script hashes are added. Scripts come only from the table, named by hash.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
    "frame-src 'self'";

struct ServedAsset {
    std::string path;  // the table's path that answered
    std::string bytes;
    std::string media_type;
    std::optional<std::string> content_security_policy;  // HTML only
};

enum class ServeError : std::uint8_t { CorruptAsset, MissingPage };

// The policy with every script hash added to script-src.
[[nodiscard]] std::string page_policy(const AssetTable& table);

// Drops one trailing "/", decodes percent escapes, maps "" to index.html, else drops the leading "/"; then tries the
// path, the path + ".html", the path + "/index.html" and index.html.
[[nodiscard]] std::expected<ServedAsset, ServeError> serve_page_path(const AssetTable& table, std::string_view path);

// Decompresses one Brotli stream; nothing when it is not a complete, valid stream.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace quillpost::desktop
