#pragma once
// Pictures a draft shows inside its HTML body: which bytes count as an image (PNG, JPEG, GIF or WebP, told by
// their leading bytes, decoded in full within fixed bounds), and the Content-ID a picture travels under.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::core {

inline constexpr std::uint64_t kMaxInlineImageBytes = 2'097'152;
inline constexpr std::uint32_t kMaxImageSide = 2048;
inline constexpr std::uint64_t kMaxDecodedImageBytes = 33'554'432;
inline constexpr std::size_t kMaxInlineImages = 32;
inline constexpr std::uint64_t kMaxInlineImagesBytes = 8'388'608;

// "image/png", "image/jpeg", "image/gif" or "image/webp" when the bytes decode completely as that format within
// 2048 pixels per side and 32 MiB of pixels; otherwise the retryable "ImageDownload" error. Every frame of an
// animation is decoded. Safe on any thread.
[[nodiscard]] std::expected<std::string_view, contracts::CoreError> detect_inline_image(
    std::span<const std::byte> bytes);
[[nodiscard]] std::expected<std::string_view, contracts::CoreError> detect_inline_image(std::string_view bytes);

// "qp-" + the SHA-256 of the bytes in lower-case hex + "@quillpost": the same picture always gets the same id.
[[nodiscard]] std::string inline_image_content_id(std::string_view bytes);

// The error every failed image check answers.
[[nodiscard]] contracts::CoreError image_download_error();

}  // namespace quillpost::core
