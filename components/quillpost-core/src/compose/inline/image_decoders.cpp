// The four picture formats a draft may show inline, each checked by its own decoder over the bytes in memory. The
// dimensions are tested before any pixel buffer is made, and every decoder is asked to read the whole image (all
// frames of an animation), so damaged or cut data is refused rather than shown in part.

#include <cstdio>  // jpeglib.h needs FILE declared first

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {
namespace {

// Decides whether downloaded or chosen bytes are a picture that can be shown, and under which
// media type. detect_inline_image reads the leading signature to pick one decoder, and that
// decoder must get through the data before media_type names the result, so a matching signature
// alone is never enough. within_bounds is the shared size gate, with the bytes per pixel supplied
// by each decoder. The library handles and pixel buffers are local to one call and the pixels are
// dropped, so callers receive a media type or one common error.
enum class Format { Png, Jpeg, Gif, Webp };

using Bytes = std::span<const std::uint8_t>;

// The size is tested before memcmp, so input shorter than the offset plus the prefix gives false
// and is never read past its end. With "WEBP" at 8 the data needs at least 12 bytes.
bool starts_with(Bytes bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

std::optional<Format> signature(Bytes bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return Format::Png;
    if (starts_with(bytes, "\xff\xd8\xff")) return Format::Jpeg;
    if (starts_with(bytes, "GIF89a") || starts_with(bytes, "GIF87a")) return Format::Gif;
    // RIFF is a general container, so its own tag is not enough: bytes 4 to 7 hold the chunk size
    // and the form type follows at 8.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return Format::Webp;
    return std::nullopt;
}

// Both sides are limited before they are multiplied, and a zero side is refused, so callers never
// make an empty buffer. The product is taken in 64 bits: 4000 by 3000 at 4 bytes a pixel counts as
// 48,000,000 bytes against the limit.
bool within_bounds(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return false;
    return width * height * bytes_per_pixel <= kMaxDecodedImageBytes;
}

// PNG through the simplified reader: its header is read first, and the whole image (every row, every checksum)
// is decoded into a buffer of the file's own pixel format.
bool png_whole(Bytes bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // Frees the reader's state on every way out, including the refusal for size, where
    // png_image_finish_read is never reached.
    struct Release {
        png_image* image;
        ~Release() { png_image_free(image); }
    } release{&image};
    const std::uint64_t pixel = PNG_IMAGE_PIXEL_SIZE(image.format);
    if (!within_bounds(image.width, image.height, pixel)) return false;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    // libpng can finish a read and still record a warning, so success also needs the warning bit
    // to be clear.
    return read && PNG_IMAGE_FAILED(image) == 0 && (image.warning_or_error & PNG_IMAGE_WARNING) == 0;
}

struct JpegErrors {
    // Must stay the first member: info->err points at this manager, and the callbacks cast that
    // pointer back to the enclosing JpegErrors.
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    bool warned = false;
};

// libjpeg expects error_exit not to return. The jump lands at the setjmp in jpeg_decode, which
// then reports failure.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::longjmp(errors->jump, 1);
}

void jpeg_message(j_common_ptr info, int level) {
    // A warning (level -1) means corrupt data the library papered over, such as a cut-off stream.
    if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;
}

// The decoder's state lives outside the function that calls setjmp, so a jump back leaves nothing undefined.
struct JpegRun {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    std::vector<JSAMPLE> row;
    bool created = false;
    ~JpegRun() {
        // The destroy call is made only once creation has finished; an error inside
        // jpeg_create_decompress jumps away before the flag is set.
        if (created) jpeg_destroy_decompress(&info);
    }
};

bool jpeg_decode(JpegRun& run, Bytes bytes) {
    // The jump target has to be set before the first library call that can fail. Keep locals with
    // destructors out of this function, since longjmp would skip them; that is why the row buffer
    // belongs to JpegRun.
    if (setjmp(run.errors.jump) != 0) return false;
    jpeg_create_decompress(&run.info);
    run.created = true;
    // The memory manager exists only after jpeg_create_decompress, so the ceiling is set here. It
    // concerns the library's own working storage, which the single row below does not account for.
    run.info.mem->max_memory_to_use = static_cast<long>(kMaxDecodedImageBytes);
    jpeg_mem_src(&run.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&run.info, TRUE) != JPEG_HEADER_OK) return false;
    // A first test on the header's dimensions, before jpeg_start_decompress allocates for them.
    // The component count of the output is settled by that call, so the full byte size is tested
    // after it.
    if (!within_bounds(run.info.image_width, run.info.image_height, 1)) return false;
    if (!jpeg_start_decompress(&run.info)) return false;
    if (!within_bounds(run.info.output_width, run.info.output_height,
                       static_cast<std::uint64_t>(run.info.output_components))) {
        return false;
    }
    run.row.resize(static_cast<std::size_t>(run.info.output_width) *
                   static_cast<std::size_t>(run.info.output_components));
    JSAMPROW rows[1] = {run.row.data()};
    while (run.info.output_scanline < run.info.output_height) {
        if (jpeg_read_scanlines(&run.info, rows, 1) != 1) return false;
    }
    if (!jpeg_finish_decompress(&run.info)) return false;
    return !run.errors.warned;
}

bool jpeg_whole(Bytes bytes) {
    auto run = std::make_unique<JpegRun>();
    // jpeg_std_error fills the whole manager with defaults, so the two replacements must follow
    // it, and all of this must precede jpeg_create_decompress, which may already report an error.
    run->info.err = jpeg_std_error(&run->errors.manager);
    run->errors.manager.error_exit = jpeg_fail;
    run->errors.manager.emit_message = jpeg_message;
    return jpeg_decode(*run, bytes);
}

struct GifInput {
    Bytes bytes;
    std::size_t at = 0;
};

// Stands in for a file read: it copies what is left, up to the wanted count, and moves on. With 10
// bytes left and 16 wanted it returns 10, and giflib takes the short count as a read error.
// Because the position never passes the end, the subtraction cannot wrap.
int gif_read(GifFileType* gif, GifByteType* out, int wanted) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    const std::size_t left = input->bytes.size() - input->at;
    const std::size_t count = std::min<std::size_t>(left, static_cast<std::size_t>(std::max(wanted, 0)));
    std::memcpy(out, input->bytes.data() + input->at, count);
    input->at += count;
    return static_cast<int>(count);
}

// GIF record by record, so that every frame is checked against the bounds before its pixels are read, and one
// row buffer serves all frames.
bool gif_whole(Bytes bytes) {
    // giflib keeps the address of this object for its reads, so it is declared before the handle
    // and outlives it.
    GifInput input{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, gif_read, &error);
    if (gif == nullptr) return false;
    struct Close {
        GifFileType* gif;
        ~Close() {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    } close{gif};
    // The screen is what a viewer composes the frames into: four bytes a pixel.
    if (!within_bounds(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight), 4)) {
        return false;
    }
    std::vector<GifPixelType> row;
    bool frames = false;
    while (true) {
        GifRecordType record{};
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return false;
        // The end record is the only successful way out, and only after at least one frame; data
        // that stops earlier fails in a read.
        if (record == TERMINATE_RECORD_TYPE) return frames;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            // An extension is a chain of sub-blocks that ends with a null block. It must be read
            // to its end, or the next record type would be taken from the middle of it.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) return false;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
        const GifImageDesc& frame = gif->Image;
        // A frame must lie inside the screen: on a screen 100 wide, a frame at 60 with width 50
        // reaches 110 and is refused.
        if (frame.Left < 0 || frame.Top < 0 || frame.Left + frame.Width > gif->SWidth ||
            frame.Top + frame.Height > gif->SHeight || !within_bounds(frame.Width, frame.Height, 1)) {
            return false;
        }
        row.resize(static_cast<std::size_t>(frame.Width));
        for (int y = 0; y < frame.Height; ++y) {
            if (DGifGetLine(gif, row.data(), frame.Width) == GIF_ERROR) return false;
        }
        frames = true;
    }
}

bool webp_whole(Bytes bytes) {
    WebPBitstreamFeatures features{};
    // This reads only the header, so the size is known before any pixels are decoded.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return false;
    if (!within_bounds(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height), 4)) {
        return false;
    }
    if (!features.has_animation) {
        const std::size_t stride = static_cast<std::size_t>(features.width) * 4;
        std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(features.height));
        return WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(), static_cast<int>(stride)) !=
               nullptr;
    }
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options{};
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) return false;
    struct Delete {
        WebPAnimDecoder* decoder;
        ~Delete() { WebPAnimDecoderDelete(decoder); }
    } release{decoder};
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder, &info)) return false;
    if (!within_bounds(info.canvas_width, info.canvas_height, 4) || info.frame_count == 0) return false;
    // The frame pointer belongs to the decoder and is not freed here. The count is compared with
    // the announced one at the end, so an animation that stops early is not accepted.
    std::uint32_t decoded = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &frame, &timestamp)) return false;
        ++decoded;
    }
    return decoded == info.frame_count;
}

// The views refer to string literals, so detect_inline_image can hand them on after the picture's
// bytes are gone.
constexpr std::string_view media_type(Format format) {
    switch (format) {
        case Format::Png:
            return "image/png";
        case Format::Jpeg:
            return "image/jpeg";
        case Format::Gif:
            return "image/gif";
        case Format::Webp:
            return "image/webp";
    }
    return "";
}

}  // namespace

// Serves both an unknown signature and a failed decode, so callers cannot tell the two apart by
// the error.
contracts::CoreError image_download_error() {
    return new_core_error(texts::kImageDownloadCode, texts::kImagesNotDownloaded, true);
}

std::expected<std::string_view, contracts::CoreError> detect_inline_image(std::span<const std::byte> content) {
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    const auto format = signature(bytes);
    if (!format) return std::unexpected(image_download_error());
    bool whole = false;
    switch (*format) {
        case Format::Png:
            whole = png_whole(bytes);
            break;
        case Format::Jpeg:
            whole = jpeg_whole(bytes);
            break;
        case Format::Gif:
            whole = gif_whole(bytes);
            break;
        case Format::Webp:
            whole = webp_whole(bytes);
            break;
    }
    if (!whole) return std::unexpected(image_download_error());
    return media_type(*format);
}

std::expected<std::string_view, contracts::CoreError> detect_inline_image(std::string_view bytes) {
    return detect_inline_image(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Derived from the content alone, so the same bytes get the same identifier each time.
// add_inline_image depends on this to find a picture that is already in the list.
std::string inline_image_content_id(std::string_view bytes) {
    return "qp-" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(bytes)) + "@quillpost";
}

}  // namespace quillpost::core
