#pragma once
// Real pictures for the compose tests, made by the encoders of the libraries the product decodes with.

#include <cstdint>
#include <string>

namespace quillpost::core::testing {

// A PNG of the given size; `sixteen_bits` makes 16-bit RGBA (8 bytes a pixel), else 8-bit RGBA. `shade` varies the
// pixels, so that two calls with different shades give different bytes.
std::string make_png(std::uint32_t width, std::uint32_t height, bool sixteen_bits = false, std::uint8_t shade = 0);
std::string make_jpeg(std::uint32_t width, std::uint32_t height, bool progressive = false);
// A GIF89a with `frames` frames.
std::string make_gif(std::uint32_t width, std::uint32_t height, int frames = 1);
// A lossless WebP; with `frames` above 1 an animation.
std::string make_webp(std::uint32_t width, std::uint32_t height, int frames = 1);

}  // namespace quillpost::core::testing
