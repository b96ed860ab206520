/*
 * Turns a request path into a decompressed page file from the asset table. serve_page_path
 * normalises the path, tries up to four lookups through find_asset, unpacks the hit with
 * brotli_decompress and, for HTML, attaches the text built by page_policy. No result is kept
 * between calls, so asking twice for one path decompresses it twice.
 */
#include "asset_server.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::desktop {

namespace {

constexpr std::string_view kIndex = "index.html";

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view relative) {
    const auto found = std::ranges::find_if(table.assets, [&](const EmbeddedAsset& asset) {
        // The size test comes first because it also proves the table path is not empty before
        // front() reads it. Table paths carry a leading slash and `relative` does not:
        // "index.html" (10 characters) matches "/index.html" (11).
        return asset.path.size() == relative.size() + 1 && asset.path.front() == '/' &&
               asset.path.substr(1) == relative;
    });
    return found == table.assets.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass drains up to 16384 bytes, so 40000 bytes of output take passes of 16384, 16384 and
    // 7232. The whole stream is offered at once, so a decoder asking for more input means a
    // truncated stream; that ends the loop and fails below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[16384];
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Bytes left after the end of the stream count as failure too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

std::string page_policy(const AssetTable& table) {
    std::string policy(kPagePolicy);
    policy += "; script-src 'self'";
    for (const auto hash : table.script_hashes) {
        policy += ' ';
        policy += hash;
    }
    return policy;
}

std::expected<ServedAsset, ServeError> serve_page_path(const AssetTable& table, std::string_view path) {
    // "/docs/" becomes "docs", which is then tried as "docs", "docs.html" and "docs/index.html".
    // The trailing slash goes before decoding, so an escaped "%2F" at the end is kept as part of
    // the name.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string relative = contracts::text::percent_decode(path);
    if (relative.starts_with('/')) relative.erase(0, 1);
    if (relative.empty()) relative = kIndex;

    const EmbeddedAsset* asset = find_asset(table, relative);
    if (asset == nullptr) asset = find_asset(table, relative + ".html");
    if (asset == nullptr) asset = find_asset(table, relative + "/index.html");
    // An unknown path gets the start page instead of an error; MissingPage is left for a table
    // without index.html.
    if (asset == nullptr) asset = find_asset(table, kIndex);
    if (asset == nullptr) return std::unexpected(ServeError::MissingPage);

    auto bytes = brotli_decompress(asset->brotli);
    if (!bytes) return std::unexpected(ServeError::CorruptAsset);
    ServedAsset served{std::string(asset->path), std::move(*bytes), std::string(asset->media_type), std::nullopt};
    if (asset->media_type.starts_with("text/html")) served.content_security_policy = page_policy(table);
    return served;
}

}  // namespace quillpost::desktop
