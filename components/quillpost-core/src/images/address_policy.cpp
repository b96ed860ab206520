/*
 * Decides which image URLs and which network addresses a download may use. validate_image_url
 * judges the URL text alone and needs no lookup, while is_public_address judges one numeric
 * address. Addresses of both families share a 16-byte array, with an IPv4 address in its first
 * four bytes, so one prefix comparison serves both block tables.
 */
#include <arpa/inet.h>

#include <cstring>

#include "quillpost/core/errors.hpp"
#include "quillpost/core/images.hpp"

namespace quillpost::core {

using contracts::CoreError;

namespace {

struct Block {
    std::array<std::uint8_t, 16> prefix;
    unsigned bits;
};

bool in_block(const std::array<std::uint8_t, 16>& bytes, const std::array<std::uint8_t, 16>& prefix, unsigned bits) {
    for (unsigned i = 0; i < bits / 8; ++i)
        if (bytes[i] != prefix[i]) return false;
    // Returning here also keeps a full 128-bit prefix from reading index 16, past the end of the
    // array.
    if (bits % 8 == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    return (bytes[bits / 8] & mask) == (prefix[bits / 8] & mask);
}

constexpr std::array<std::uint8_t, 16> v4(std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0) {
    return {a, b, c};
}

constexpr Block kPrivateV4[] = {
    {v4(0), 8},
    {v4(10), 8},
    {v4(127), 8},
    {v4(100, 64), 10},
    {v4(169, 254), 16},
    {v4(172, 16), 12},
    {v4(192, 0, 0), 24},
    {v4(192, 0, 2), 24},
    {v4(192, 88, 99), 24},
    {v4(192, 168), 16},
    {v4(198, 18), 15},
    {v4(198, 51, 100), 24},
    {v4(203, 0, 113), 24},
};

// Bytes left out of a prefix are zero. The first entry, with 23 bits, covers 2001:0000 up to
// 2001:01ff.
constexpr Block kSpecialV6[] = {
    {{0x20, 0x01, 0x00, 0x00}, 23},
    {{0x20, 0x01, 0x0d, 0xb8}, 32},
    {{0x20, 0x02}, 16},
    {{0x3f, 0xff, 0x00}, 20},
};

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view ip, std::uint16_t port) {
    const std::string text(ip);
    SocketAddress out;
    out.port = port;
    // inet_pton needs terminated text, hence the copy. IPv4 is tried first, and v6 is set only
    // once that has failed.
    if (::inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) return out;
    out.v6 = true;
    if (::inet_pton(AF_INET6, text.c_str(), out.bytes.data()) == 1) return out;
    return std::nullopt;
}

std::string address_text(const SocketAddress& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), buffer, sizeof buffer)) return {};
    return buffer;
}

bool is_public_address(const SocketAddress& address) {
    const auto& b = address.bytes;
    if (!address.v6) {
        // Covers multicast (224 to 239), the reserved range above it and broadcast, so the table
        // needs no rows for them.
        if (b[0] >= 224) return false;
        for (const auto& block : kPrivateV4)
            if (in_block(b, block.prefix, block.bits)) return false;
        return true;
    }
    // Only global unicast, 2000::/3.
    if ((b[0] & 0xE0) != 0x20) return false;
    for (const auto& block : kSpecialV6)
        if (in_block(b, block.prefix, block.bits)) return false;
    // ISATAP interface identifiers: 0000:5efe or 0200:5efe as the fifth and sixth groups.
    if ((b[8] == 0x00 || b[8] == 0x02) && b[9] == 0x00 && b[10] == 0x5e && b[11] == 0xfe) return false;
    return true;
}

namespace {
contracts::CoreError refused() {
    // Never shown: the user sees the ImageDownload error for every failed source.
    return new_core_error(texts::kImageDownloadCode, texts::kImagesNotDownloaded, false);
}
}  // namespace

std::expected<void, contracts::CoreError> validate_image_url(const contracts::Url& url,
                                                             const ImageAddressPolicy& policy) {
    if (url.href().size() > kMaxImageUrlBytes) return std::unexpected(refused());
    if (url.scheme() != "https" || !url.has_host() || url.host().empty()) return std::unexpected(refused());
    if (!url.username().empty() || !url.password().empty()) return std::unexpected(refused());
    // The port given, or the scheme's default 443, must be the policy's port.
    if (url.port().value_or(kHttpsPort) != policy.https_port) return std::unexpected(refused());
    return {};
}

std::optional<ImageLoadMode> image_load_mode_from_text(std::string_view text) {
    if (text == "once") return ImageLoadMode::Once;
    if (text == "automatic") return ImageLoadMode::Automatic;
    return std::nullopt;
}

// The comparison is exact, so callers pass names in lower case, as the fetcher stores them. When a
// header is repeated, the first one wins.
std::optional<std::string_view> ImageHttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

}  // namespace quillpost::core
