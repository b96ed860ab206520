/*
 * Checks how the name a message gives its attachment becomes the name it is saved under. The tests
 * begin with sanitize_file_name alone, go on to part_file_name, which also adds an extension by
 * content type, and end with whole messages read through parse_mime_message and
 * list_mime_attachments. Tables pair inputs with exact results. The direct tests feed a result
 * back in and expect it unchanged, because a name the parser has already cleaned goes through
 * part_file_name again, as the last test does.
 */
#include <gtest/gtest.h>

#include "quillpost/mime/file_names.hpp"
#include "quillpost/mime/message.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace file_names_test {

using testing::crlf;

TEST(FileNames, SanitizesNamesFromOutside) {
    struct Case {
        std::string name;
        std::string safe;
    };
    // A replaced character costs one underscore however many bytes it takes: U+202E is three bytes
    // in UTF-8, yet gives invoice_fdp.exe. Only what follows the last slash or backslash counts,
    // so dir/ leaves nothing and falls back to attachment. Device names match in upper or lower
    // case and up to the first dot, while COM0, COM10 and console stay as they are. The explicit
    // length 7 keeps the NUL, at which the string would otherwise end after one letter.
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"C:\\Users\\me\\evil.exe", "evil.exe"},
        {"a\r\nb.txt", "a__b.txt"},
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"iso\u2066late\u2069.txt", "iso_late_.txt"},
        {std::string("a\0b.exe", 7), "a_b.exe"},
        {"what?*:<>|\".txt", "what_______.txt"},
        {"bad \xff utf8.txt", "bad _ utf8.txt"},
        {" . .hidden. . ", "hidden"},
        {"...", "attachment"},
        {"", "attachment"},
        {"dir/", "attachment"},
        {"con.txt", "_con.txt"},
        {"Aux", "_Aux"},
        {"clock$.log", "_clock$.log"},
        {"COM1.txt", "_COM1.txt"},
        {"lpt+09", "_lpt+09"},
        {"COM0", "COM0"},
        {"COM10.txt", "COM10.txt"},
        {"COM", "COM"},
        {"COM-1", "COM-1"},
        {"console.txt", "console.txt"},
        {"tab\there.txt", "tab_here.txt"},
        {"fdp\u200F.exe", "fdp_.exe"},
        {"\u061Cinvoice\u200B\u200C\u200D\u200E.pdf", "_invoice____.pdf"},
        {"a\u2060b\uFEFFc\u180E.txt", "a_b_c_.txt"},
        {"caf\u00e9 \u65e5\u672c.txt", "caf\u00e9 \u65e5\u672c.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.name), c.safe) << c.name;
        // A name that was given a mark, such as _con.txt, must not gain a second underscore when
        // it is cleaned again.
        EXPECT_EQ(sanitize_file_name(c.safe), c.safe) << c.name;
    }
}

TEST(FileNames, LongNamesGiveUpTheirStemAndKeepTheirExtension) {
    struct Case {
        std::string name;
        std::string safe;
    };
    // The limit is 180 bytes, so a four-byte ending such as .pdf leaves 176 for the stem. The
    // underscore of a device name counts too: con.a, 200 x and .txt come out as 1 + 5 + 170 + 4 =
    // 180 bytes.
    const std::vector<Case> cases = {
        // The stem may keep 176 bytes: the second é would end at byte 177.
        {std::string(175, 'a') + "\u00e9\u00e9.pdf", std::string(175, 'a') + ".pdf"},
        {std::string(200, 'a') + ".desktop.pdf", std::string(176, 'a') + ".pdf"},
        {std::string(200, 'a') + ".pdf", std::string(176, 'a') + ".pdf"},
        // The cut lands on spaces and dots: they go, as at the end of any name.
        {"b" + std::string(200, ' ') + ".pdf", "b.pdf"},
        // Endings too long, or with spaces, are no extension: the name is cut at the limit.
        {"x." + std::string(300, 'y'), "x." + std::string(178, 'y')},
        {std::string(200, 'z') + ".not an extension", std::string(180, 'z')},
        {std::string(500, 'z'), std::string(180, 'z')},
        // The replacement marks of a hostile name count as the one byte each they take.
        {std::string(190, 'c') + "\u202E.exe", std::string(176, 'c') + ".exe"},
        // Exactly 180 bytes with a device name: the mark costs the stem's last byte.
        {"con." + std::string(176, 'x'), "_con." + std::string(175, 'x')},
        {"con" + std::string(200, 'x') + ".txt", "con" + std::string(173, 'x') + ".txt"},
        {"con.a" + std::string(200, 'x') + ".txt", "_con.a" + std::string(170, 'x') + ".txt"},
    };
    for (const Case& c : cases) {
        const std::string safe = sanitize_file_name(c.name);
        EXPECT_EQ(safe, c.safe) << c.name.substr(0, 20);
        // The limit counts bytes, not characters, so an é uses up two of them.
        EXPECT_LE(safe.size(), kMaxFileNameBytes);
        EXPECT_EQ(sanitize_file_name(safe), safe) << c.name.substr(0, 20);
    }
}

TEST(FileNames, AddsTheExtensionOfCommonTypesOnce) {
    struct Case {
        std::string name;
        std::string type;
        std::string file;
    };
    // An ending is added only where the name has none and the table knows the type. A name of 178
    // bytes fits by itself, but .pdf would make it 182, so its stem drops to 176.
    const std::vector<Case> cases = {
        {"notes", "text/plain", "notes.txt"},
        {"notes", "Text/Plain", "notes"},  // the table compares exactly
        {"scan", "application/pdf", "scan.pdf"},
        {"archive.tar.gz", "application/pdf", "archive.tar.gz"},
        {"data", "application/x-unknown", "data"},
        {"", "message/rfc822", "attachment.eml"},
        {"con", "text/plain", "_con.txt"},
        {std::string(178, 'n'), "application/pdf", std::string(176, 'n') + ".pdf"},
        {std::string(179, 'n'), "application/pdf", std::string(176, 'n') + ".pdf"},
    };
    for (const Case& c : cases) {
        std::string file = part_file_name(c.name, c.type);
        EXPECT_EQ(file, c.file) << c.name;
        // The second pass finds the extension in place, so notes.txt does not become
        // notes.txt.txt.
        EXPECT_EQ(part_file_name(file, c.type), file) << c.name;
        EXPECT_EQ(part_file_name(ExtractedPart{file, c.type, std::nullopt, {}}), file) << c.name;
    }
}

// The summary shows each attachment under the name that saving it gives.
TEST(FileNames, TheNameShownIsTheNameSaved) {
    struct Case {
        std::string disposition;
        std::string type;
        std::string name;
    };
    // Percent escapes count only in the starred forms: there %00 becomes a NUL and then an
    // underscore, while a plain 100%00.txt keeps its characters. A NUL from an encoded word shows
    // up as U+FFFD instead, which stays in the name.
    const std::vector<Case> cases = {
        {"attachment; filename=\"../../.bashrc\"", "application/octet-stream", "bashrc"},
        {"attachment; filename=\"=?UTF-8?Q?a=0D=0Ab.txt?=\"", "application/octet-stream", "a__b.txt"},
        {"attachment; filename=\"=?UTF-8?Q?invoice=E2=80=AEfdp.exe?=\"", "application/octet-stream", "invoice_fdp.exe"},
        {"attachment; filename*=UTF-8''a%00b.exe", "application/octet-stream", "a_b.exe"},
        {"attachment; filename*0*=UTF-8''a%00b; filename*1=\".exe\"", "application/octet-stream", "a_b.exe"},
        {"attachment; filename=\"100%00.txt\"", "application/octet-stream", "100%00.txt"},
        {"attachment; filename=\"=?UTF-8?Q?a=00b.exe?=\"", "application/octet-stream", "a\uFFFDb.exe"},
        {"attachment; filename=con", "text/plain", "_con.txt"},
        {"attachment; filename=\"Scan 2023\"", "application/pdf", "Scan 2023.pdf"},
    };
    for (const Case& c : cases) {
        std::string raw = crlf(
            "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n"
            "--b\nContent-Type: " +
            c.type + "\nContent-Disposition: " + c.disposition + "\n\ndata\n--b--\n");
        auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
        ASSERT_TRUE(parsed.has_value());
        // The text part must not be listed as an attachment, and the lines below index the first
        // entry, so a wrong count ends the test here.
        ASSERT_EQ(parsed->summary.attachments.size(), 1u) << c.disposition;
        EXPECT_EQ(parsed->summary.attachments[0].filename, c.name) << c.disposition;
        // The part id from the summary selects the same part in the second reading, which ties the
        // name shown to the name listed.
        std::vector<std::string> ids{parsed->summary.attachments[0].part_id};
        auto parts = list_mime_attachments(as_raw(raw), ids, kMessageContentLimit);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ((*parts)[0].filename, c.name) << c.disposition;
        // The listed name is already final, so the save step must neither clean it further nor add
        // another extension.
        EXPECT_EQ(part_file_name((*parts)[0]), c.name) << c.disposition;
    }
}

}  // namespace file_names_test
}  // namespace quillpost::mime
