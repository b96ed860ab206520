/*
 * Encodes small synthetic pictures as PNG, JPEG, GIF and WebP and returns the file bytes in a
 * string. Pixels come from simple arithmetic on positions, so the same arguments give the same
 * picture. The functions share no state, and each copies the encoder's output or collects it
 * through a callback before releasing the library's objects. Checked encoder failures abort the
 * process instead of reaching the caller.
 */
#include "image_samples.hpp"

#include <cstdio>  // jpeglib.h needs FILE declared first

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillpost::core::testing {

// The shade shifts the whole pattern, so different shades give different pictures: with shade 10
// the first bytes are 10, 17, 24 and 31, wrapping at 256.
std::string make_png(std::uint32_t width, std::uint32_t height, bool sixteen_bits, std::uint8_t shade) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = sixteen_bits ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
    // The size is in bytes and follows the format, so it must be set first: a 2x2 picture takes 16
    // bytes, or 32 with sixteen-bit channels.
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7 + shade) & 0xff);
    png_alloc_size_t size = 0;
    // With no output buffer this call only reports the size needed; the second one writes the
    // file.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) std::abort();
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) std::abort();
    out.resize(size);
    return out;
}

std::string make_jpeg(std::uint32_t width, std::uint32_t height, bool progressive) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // Set before jpeg_create_compress, which may already report errors through it. The standard
    // handler exits the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes the library allocate one. It stays ours to free, as
    // destroying the compressor does not do so.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, and would overwrite a progressive scan script
    // set earlier.
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<JSAMPLE>((x + y) & 0xff);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the remaining data; buffer and size are final only after this.
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

namespace {
// Appends to the string that make_gif passed to EGifOpen. Returning the full size tells giflib
// that the write succeeded.
int gif_write(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    return size;
}
}  // namespace

std::string make_gif(std::uint32_t width, std::uint32_t height, int frames) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &error);
    if (gif == nullptr) std::abort();
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // The colour count must be a power of two. The screen descriptor takes its own copy of the
    // map, so this one is freed separately at the end.
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Must precede the screen descriptor, which writes the version header.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 2, 0, map) == GIF_ERROR) std::abort();
    std::vector<GifPixelType> row(width);
    for (int frame = 0; frame < frames; ++frame) {
        // The control block applies to the image that follows it, so it is written before each
        // frame; a single picture goes without.
        if (frames > 1) {
            GifByteType control[4] = {0, 10, 0, 0};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        if (EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr) ==
            GIF_ERROR) {
            std::abort();
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            // Indices stay within the four colours, and each frame moves the diagonals by one. At
            // x=1, y=2 frame 0 gives index 3 and frame 1 gives 0.
            for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<GifPixelType>((x + y + frame) % 4);
            if (EGifPutLine(gif, row.data(), static_cast<int>(width)) == GIF_ERROR) std::abort();
        }
    }
    // Writes the trailer through gif_write, so out is complete only now, and frees gif.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// One frame or fewer gives a plain still image; more give an animation. Both are lossless.
std::string make_webp(std::uint32_t width, std::uint32_t height, int frames) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
    if (frames <= 1) {
        std::uint8_t* encoded = nullptr;
        const std::size_t size = WebPEncodeLosslessRGBA(
            pixels.data(), static_cast<int>(width), static_cast<int>(height), static_cast<int>(width) * 4, &encoded);
        if (size == 0) std::abort();
        std::string out(reinterpret_cast<const char*>(encoded), size);
        WebPFree(encoded);
        return out;
    }
    WebPAnimEncoderOptions options{};
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options);
    WebPConfig config{};
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (int frame = 0; frame < frames; ++frame) {
        WebPPicture picture{};
        WebPPictureInit(&picture);
        // Set before the import so that the pixels are stored as ARGB, the form lossless coding
        // works on.
        picture.use_argb = 1;
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        // Shifts every byte by 40, modulo 256, so that successive frames differ. The change
        // accumulates: a byte starting at 3 is 43 in the first frame and 83 in the second.
        for (auto& p : pixels) p = static_cast<std::uint8_t>(p + 40);
        WebPPictureImportRGBA(&picture, pixels.data(), static_cast<int>(width) * 4);
        if (!WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) std::abort();
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // The null frame marks the end and gives the last frame its duration. Three frames start at 0,
    // 100 and 200 ms and end at 300.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data{};
    if (!WebPAnimEncoderAssemble(encoder, &data)) std::abort();
    std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

}  // namespace quillpost::core::testing
