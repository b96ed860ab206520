/*
 * Checks the two gates a file passes on its way into a message: reading a path the user picked,
 * and recognising its bytes as an inline picture. The first group writes files to a temporary
 * folder, records paths in a ChosenFileSet and compares what open_selected_regular_file returns or
 * refuses. The second group feeds generated and deliberately damaged pictures to
 * detect_inline_image without touching the disk. The last test pins down how a picture's content
 * id follows from its bytes, because HTML refers to pictures by that id.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "image_samples.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/core/texts.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace compose_files_test {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr std::string_view kTooLargeCode = "TooLarge";

TEST(ChosenFilesTest, ReadsOnlyRegularFilesTheDialogReturned) {
    TempDir dir;
    const auto file = dir.path() / "report.pdf";
    write_file(file, "%PDF-1.7 twelve");
    ChosenFileSet chosen;

    // A path the page names but the dialog never returned is refused before the file is looked at.
    auto refused = open_selected_regular_file(chosen, file, 100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::protocol_core_error(texts::kFileNotChosen));
    // The same call with the same path now succeeds, so membership in the set is what decided the
    // first refusal.
    chosen.add(file);
    auto read = open_selected_regular_file(chosen, file, 100);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->bytes, "%PDF-1.7 twelve");
    // Another spelling of the same file is not what the dialog returned.
    EXPECT_FALSE(open_selected_regular_file(chosen, dir.path() / "." / "report.pdf", 100));

    const auto link = dir.path() / "link.pdf";
    std::filesystem::create_symlink(file, link);
    const auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto gone = dir.path() / "gone.txt";
    // The four paths are added to the set first; otherwise the refusals below would come from the
    // membership check and say nothing about the kind of file.
    for (const auto& path : {link, folder, fifo, gone}) chosen.add(path);

    struct Case {
        std::filesystem::path path;
        std::string_view message;
    };
    // A plain blocking open of a FIFO for reading waits until a writer appears, so this case would
    // hang the test if the kind were not settled before such an open.
    for (const Case& c : {Case{link, texts::kSelectRegularFileNotLink}, Case{folder, texts::kSelectRegularFileNotLink},
                          Case{fifo, texts::kSelectRegularFile}, Case{gone, texts::kSelectedFileUnavailable}}) {
        auto result = open_selected_regular_file(chosen, c.path, 100);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), contracts::protocol_core_error(quillpost::contracts::UserText::verbatim(c.message))) << c.path;
    }
}

// The limit is inclusive: 1000 bytes pass at 1000 and are refused at 999, with the limit and not
// the file's size in the message. A limit of 0 means no bytes at all, not unlimited.
TEST(ChosenFilesTest, AllowanceIsExactAndNamedInTheRefusal) {
    TempDir dir;
    const auto file = dir.path() / "data.bin";
    write_file(file, std::string(1000, 'x'));
    ChosenFileSet chosen;
    chosen.add(file);
    EXPECT_TRUE(open_selected_regular_file(chosen, file, 1000));
    auto refused = open_selected_regular_file(chosen, file, 999);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kTooLargeCode);
    EXPECT_EQ(refused.error().message, "Message exceeds the limit of 999 bytes");
    EXPECT_EQ(open_selected_regular_file(chosen, file, 0).error().code, kTooLargeCode);
}

TEST(InlineImageTest, AcceptsTheFourFormatsWholeAndWithinBounds) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string_view type;
    };
    // The largest entry sits on the edge of the bounds: 2048 x 2048 pixels x 4 channels x 2 bytes
    // = 33,554,432 bytes decoded.
    const std::vector<Case> accepted{
        {"png", make_png(16, 9), "image/png"},
        {"png at 2048 x 2048, 16-bit RGBA: 32 MiB decoded", make_png(2048, 2048, true), "image/png"},
        {"jpeg", make_jpeg(40, 30), "image/jpeg"},
        {"progressive jpeg", make_jpeg(64, 48, true), "image/jpeg"},
        {"gif", make_gif(10, 10), "image/gif"},
        {"animated gif", make_gif(12, 8, 3), "image/gif"},
        {"webp", make_webp(20, 20), "image/webp"},
        {"animated webp", make_webp(20, 20, 3), "image/webp"},
    };
    for (const Case& c : accepted) {
        auto type = detect_inline_image(c.bytes);
        ASSERT_TRUE(type) << c.name;
        EXPECT_EQ(*type, c.type) << c.name;
    }
}

TEST(InlineImageTest, RefusesOtherFormatsDamageAndOversize) {
    std::string gif88 = make_gif(4, 4);
    // Six bytes replace six, so this differs from an acceptable GIF in its version signature
    // alone.
    gif88.replace(0, 6, "GIF88a");
    const std::string png = make_png(32, 32);
    const std::string jpeg = make_jpeg(64, 64);
    const std::string gif = make_gif(32, 32, 2);
    const std::string webp = make_webp(32, 32);
    std::string png_bad_crc = png;
    // XOR with a non-zero mask is certain to change the byte while the length stays the same, so
    // the damage cannot be noticed by size.
    png_bad_crc[png_bad_crc.size() / 2] ^= 0x55;
    const std::vector<std::pair<std::string, std::string>> refused{
        {"png 2049 x 1", make_png(2049, 1)},
        {"png 1 x 2049", make_png(1, 2049)},
        {"jpeg 2049 wide", make_jpeg(2049, 8)},
        {"gif 2049 wide", make_gif(2049, 1)},
        {"webp 2049 wide", make_webp(2049, 1)},
        {"cut png", png.substr(0, png.size() - 20)},
        {"damaged png", png_bad_crc},
        {"cut jpeg", jpeg.substr(0, jpeg.size() / 2)},
        {"cut gif", gif.substr(0, gif.size() / 2)},
        {"cut webp", webp.substr(0, webp.size() - 8)},
        {"GIF88a", gif88},
        {"bmp", std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14) + std::string(40, '\0')},
        {"tiff", std::string("II*\0\x08\0\0\0", 8)},
        {"qoi", "qoif\0\0\0\x01\0\0\0\x01\x04\0"},
        {"text named .png", "just some text, not a picture"},
        {"shorter than a signature", "\x89PN"},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : refused) {
        auto type = detect_inline_image(bytes);
        ASSERT_FALSE(type) << name;
        // Whatever the reason for refusal, the caller gets one and the same error, marked
        // retryable.
        EXPECT_EQ(type.error(), image_download_error()) << name;
        EXPECT_TRUE(type.error().retryable);
    }
}

TEST(InlineImageTest, ContentIdDependsOnlyOnTheBytes) {
    const std::string png = make_png(4, 4);
    EXPECT_EQ(inline_image_content_id(png),
              "qp-" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(png)) + "@quillpost");
    // Same dimensions, different last argument: the pixels differ, and so must the id.
    EXPECT_NE(inline_image_content_id(png), inline_image_content_id(make_png(4, 4, false, 1)));
    // The value of "abc" is fixed by SHA-256 itself.
    EXPECT_EQ(inline_image_content_id("abc"),
              "qp-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad@quillpost");
}

}  // namespace compose_files_test
}  // namespace quillpost::core::testing
