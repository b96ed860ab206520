// How the parts of irregular messages are read: where an embedded message ends, what an attachment's bytes are,
// and bodies that a careless reader loses.
#include <gtest/gtest.h>

#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/mime/file_names.hpp"
#include "quillpost/mime/message.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace message_parts_test {

using testing::crlf;
using testing::fixture;

ParsedMessage parse(std::string_view raw) {
    auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ParsedMessage{});
}

std::string forwarding(std::string_view boundary, std::string_view embedded, std::string_view line_end) {
    std::string raw = "From: a@example.com\nContent-Type: multipart/mixed; boundary=\"" + std::string(boundary) +
                      "\"\n\n--" + std::string(boundary) + "\nContent-Type: text/plain\n\nSee below.\n--" +
                      std::string(boundary) + "\nContent-Type: message/rfc822\n\n" + std::string(embedded) + "\n--" +
                      std::string(boundary) + "--\n";
    std::string out;
    for (char c : raw) {
        if (c == '\n')
            out += line_end;
        else
            out.push_back(c);
    }
    return out;
}

// The embedded message ends at its parent's delimiter line and nowhere else.
TEST(MessageParts, EmbeddedMessageRunsToItsParentsDelimiter) {
    struct Case {
        std::string name;
        std::string boundary;
        std::string embedded;
    };
    const std::vector<Case> cases = {
        {"body line that starts like the boundary", "sep",
         "From: b@example.com\nSubject: inner\n\nYours,\n--separately yours\nBob"},
        {"inner boundary that starts like the outer one", "sep",
         "From: b@example.com\nContent-Type: multipart/mixed; boundary=sep2\n\n--sep2\nContent-Type: text/plain\n\n"
         "one\n--sep2\nContent-Type: text/plain\n\ntwo\n--sep2--\nepilogue"},
        {"delimiter text inside a line", "b", "From: b@example.com\n\nquoted: --b\n --b\nend"},
        {"no headers", "sep", "just a body\nof two lines"},
        {"empty", "sep", ""},
    };
    for (const char* line_end : {"\r\n", "\n"}) {
        for (const Case& c : cases) {
            std::string raw = forwarding(c.boundary, c.embedded, line_end);
            std::string expected;
            for (char ch : c.embedded) {
                if (ch == '\n')
                    expected += line_end;
                else
                    expected.push_back(ch);
            }
            ParsedMessage parsed = parse(raw);
            ASSERT_EQ(parsed.summary.attachments.size(), 1u) << c.name;
            EXPECT_EQ(parsed.summary.attachments[0].mime_type, "message/rfc822") << c.name;
            EXPECT_EQ(parsed.summary.attachments[0].size, expected.size()) << c.name;
            auto bytes = read_mime_part(as_raw(raw), parsed.summary.attachments[0].part_id);
            ASSERT_TRUE(bytes.has_value()) << c.name;
            EXPECT_EQ(*bytes, expected) << c.name;
        }
    }
}

// An attachment is the file it was: transfer encoding removed, nothing recoded, its size as reported.
TEST(MessageParts, AttachmentBytesAreNeverRecoded) {
    const std::string utf16 = std::string("\xFF\xFEh\0i\0", 6);
    const std::string cp1252 = "price \x80 5";
    std::string raw = crlf(
        "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhello\n"
        "--b\nContent-Type: text/plain; charset=utf-16; name=\"u16.txt\"\nContent-Transfer-Encoding: base64\n\n"
        "//5oAGkA\n"
        "--b\nContent-Type: text/plain; charset=windows-1252; name=\"price.txt\"\n\nprice \x80 5\n"
        "--b\nContent-Type: text/html; charset=iso-8859-1\nContent-Disposition: attachment; filename=page.html\n\n"
        "<p>caf\xe9</p>\n--b--\n");
    ParsedMessage parsed = parse(raw);
    ASSERT_EQ(parsed.summary.attachments.size(), 3u);
    const std::vector<std::string> expected{utf16, cp1252, "<p>caf\xe9</p>"};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const AttachmentMeta& meta = parsed.summary.attachments[i];
        ids.push_back(meta.part_id);
        EXPECT_EQ(meta.size, expected[i].size()) << meta.part_id;
        auto bytes = read_mime_part(as_raw(raw), meta.part_id);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, expected[i]) << meta.part_id;
    }
    auto listed = list_mime_attachments(as_raw(raw), ids, kMessageContentLimit);
    ASSERT_TRUE(listed.has_value());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*listed)[i].bytes, expected[i]);
    // The body is still read as text.
    EXPECT_EQ(parsed.text, "hello");
}

// Bytes that the MIME structure cannot place are shown as the text they are rather than lost.
TEST(MessageParts, MultipartWithoutPartsIsShownAsText) {
    struct Case {
        std::string name;
        std::string raw;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no boundary parameter", "From: a@example.com\nContent-Type: multipart/mixed\n\nHello there.\n--x\nhi\n",
         "Hello there.\r\n--x\r\nhi\r\n"},
        {"boundary never appears",
         "From: a@example.com\nContent-Type: multipart/alternative; boundary=zzz\n\n--x\nContent-Type: text/plain\n\n"
         "hi\n",
         "--x\r\nContent-Type: text/plain\r\n\r\nhi\r\n"},
        {"nested and charset converted",
         "From: a@example.com\nContent-Type: multipart/mixed; boundary=out\n\n--out\n"
         "Content-Type: multipart/related; boundary=lost; charset=iso-8859-1\n\ncaf\xe9\n--out--\n",
         "caf\u00e9"},
    };
    for (const Case& c : cases) {
        ParsedMessage parsed = parse(crlf(c.raw));
        EXPECT_EQ(parsed.text, c.text) << c.name;
        EXPECT_TRUE(parsed.summary.attachments.empty()) << c.name;
    }
}

TEST(MessageParts, MissingContentTypeIsPlainTextOrAMessageInADigest) {
    std::string raw = crlf(
        "From: a@example.com\nContent-Type: multipart/mixed; boundary=m\n\n--m\n\nno type here\n"
        "--m\nContent-Disposition: attachment; filename=notes\n\nnotes\n"
        "--m\nContent-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: b@example.com\nSubject: first\n\none\n"
        "--d--\n--m--\n");
    ParsedMessage parsed = parse(raw);
    EXPECT_EQ(parsed.text, "no type here");
    ASSERT_EQ(parsed.summary.attachments.size(), 2u);
    EXPECT_EQ(parsed.summary.attachments[0].mime_type, "text/plain");
    EXPECT_EQ(parsed.summary.attachments[0].filename, "notes.txt");
    EXPECT_EQ(parsed.summary.attachments[1].mime_type, "message/rfc822");
    auto digest_entry = read_mime_part(as_raw(raw), parsed.summary.attachments[1].part_id);
    ASSERT_TRUE(digest_entry.has_value());
    EXPECT_EQ(*digest_entry, "From: b@example.com\r\nSubject: first\r\n\r\none");
}

// Base64 as senders write it: the last group without its padding, line breaks, white space and stray characters
// inside, and a padded group in the middle where two encoded pieces were joined. Text bodies and attachments read
// alike, every byte included.
TEST(MessageParts, Base64IsDecodedToItsLastByte) {
    struct Case {
        std::string name;
        std::string encoded;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"padded", "SGVsbG8gd29ybGQ=", "Hello world"},
        {"one byte short of padding", "SGVsbG8gd29ybGQ", "Hello world"},
        {"two bytes short of padding", "SGVsbG8gd29ybA", "Hello worl"},
        {"binary, unpadded", "AAECAwQ", std::string("\0\1\2\3\4", 5)},
        {"line breaks and white space", "SGVs\nbG8g d29y\tbG\nQ", "Hello world"},
        {"stray characters", "SGV*sbG8!gd29y-bGQ", "Hello world"},
        {"padding in the middle", "SGVsbG8=IHdvcmxk", "Hello world"},
        {"padding in the middle, unpadded end", "SGk=IHRoZXJl\nIQ", "Hi there!"},
        {"a lone last character", "SGVsbG8gd29ybGQhI", "Hello world!"},
        {"only padding", "==", ""},
    };
    for (const Case& c : cases) {
        const std::string body =
            crlf("From: a@example.com\nContent-Type: text/plain; charset=iso-8859-1\n"
                 "Content-Transfer-Encoding: base64\n\n" +
                 c.encoded + "\n");
        if (c.bytes.find('\0') == std::string::npos) EXPECT_EQ(parse(body).text, c.bytes) << c.name;
        const std::string attached = crlf(
            "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
            "see attached\n--b\nContent-Type: application/octet-stream; name=data.bin\n"
            "Content-Transfer-Encoding: BASE64\n\n" +
            c.encoded + "\n--b--\n");
        ParsedMessage parsed = parse(attached);
        ASSERT_EQ(parsed.summary.attachments.size(), 1u) << c.name;
        EXPECT_EQ(parsed.summary.attachments[0].size, c.bytes.size()) << c.name;
        auto bytes = read_mime_part(as_raw(attached), parsed.summary.attachments[0].part_id);
        ASSERT_TRUE(bytes.has_value()) << c.name;
        EXPECT_EQ(*bytes, c.bytes) << c.name;
    }
}

// A Content-Type that is no type and subtype is read as plain text, as no Content-Type at all is, keeping a
// charset that can be read (RFC 2045, and Python's email package).
TEST(MessageParts, AnUnreadableContentTypeIsPlainText) {
    for (const std::string value : {"{}", "", "text plain", "; charset=us-ascii", "/plain", "te(x)t/plain",
                                    "text/pl ain", "text/plain/extra", "image", "application/"}) {
        ParsedMessage parsed = parse(crlf("From: a@example.com\nContent-Type: " + value + "\n\nHello there.\n"));
        EXPECT_EQ(parsed.text, "Hello there.\r\n") << value;
        EXPECT_TRUE(parsed.summary.attachments.empty()) << value;
        EXPECT_FALSE(parsed.summary.has_attachments) << value;
        ParsedMessage nested = parse(crlf("From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                          "Content-Type: " +
                                          value + "\n\nfirst\n--b\nContent-Type: application/pdf\n\n%PDF\n--b--\n"));
        EXPECT_EQ(nested.text, "first") << value;
        ASSERT_EQ(nested.summary.attachments.size(), 1u) << value;
        EXPECT_EQ(nested.summary.attachments[0].mime_type, "application/pdf") << value;
    }
    for (const std::string value : {"; charset=koi8-r", "{}; charset=\"koi8-r\"", "text plain; format=flowed; charset=koi8-r"}) {
        ParsedMessage parsed = parse(crlf("Content-Type: " + value + "\n\n\xf0\xd2\xc9\xd7\xc5\xd4"));
        EXPECT_EQ(parsed.text, "Привет") << value;
    }
    // As an attachment it is plain text too.
    ParsedMessage attached = parse(crlf(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
        "--b\nContent-Type: {}\nContent-Disposition: attachment; filename=notes.txt\n\nnotes\n--b--\n"));
    ASSERT_EQ(attached.summary.attachments.size(), 1u);
    EXPECT_EQ(attached.summary.attachments[0].mime_type, "text/plain");
}

// The parts of a multipart message whose header fields run straight into its first delimiter line, with or
// without a preamble and a folded Content-Type, are read as they are with the empty line in place.
TEST(MessageParts, MultipartWithoutAnEmptyLineAfterItsHeaderFields) {
    const std::string parts =
        "--b\nContent-Type: text/plain\n\nfirst\n--b\nContent-Type: application/pdf\n"
        "Content-Disposition: attachment; filename=a.pdf\n\n%PDF\n--b\nContent-Type: text/plain\n"
        "Content-Disposition: attachment; filename=b.txt\n\nsecond\n--b--\n";
    for (const std::string headers :
         {"From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n",
          "Content-Type: multipart/mixed;\n boundary=\"b\"\nSubject: s\n",
          "Content-Type: multipart/mixed; boundary=b\nThis is a message in MIME format.\n",
          "Subject: s\nContent-Type: multipart/mixed; boundary=b\nMIME-Version: 1.0\n"}) {
        for (const bool with_crlf : {false, true}) {
            const std::string raw = with_crlf ? crlf(headers + parts) : headers + parts;
            const std::string separated = with_crlf ? crlf(headers + "\n" + parts) : headers + "\n" + parts;
            ParsedMessage parsed = parse(raw);
            ParsedMessage expected = parse(separated);
            EXPECT_EQ(parsed.text, "first") << headers;
            ASSERT_EQ(parsed.summary.attachments.size(), 2u) << headers;
            EXPECT_EQ(parsed.summary.attachments, expected.summary.attachments) << headers;
            EXPECT_EQ(parsed.summary.subject, expected.summary.subject) << headers;
            auto second = read_mime_part(as_raw(raw), parsed.summary.attachments[1].part_id);
            ASSERT_TRUE(second.has_value()) << headers;
            EXPECT_EQ(*second, "second") << headers;
        }
    }
}

// A message whose first line is indented continues no field: the field that line holds is read once its indent is
// passed over, an indented line holding none is passed over, and the rest of the message reads as it stands, where
// the whole message was refused as no message at all.
TEST(MessageParts, AnIndentedFirstLineDoesNotHideTheMessage) {
    struct Case {
        std::string name;
        std::string head;
        std::string from;
    };
    const std::vector<Case> cases{
        {"a field behind a space", " From: Ann <ann@example.com>\n", "ann@example.com"},
        {"a field behind a tab and a space", "\t From: ann@example.com\n", "ann@example.com"},
        {"a folded field behind a space", " From: Ann\n <ann@example.com>\n", "ann@example.com"},
        {"no field", " Line 1\n", ""},
        {"two lines holding no field", " Line 1\n\tLine 2\n", ""},
    };
    const std::string rest =
        "Subject: test\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nbody\n"
        "--b\nContent-Type: application/pdf; name=a.pdf\nContent-Transfer-Encoding: base64\n\nJVBERg==\n--b--\n";
    for (const Case& c : cases) {
        for (const bool with_crlf : {false, true}) {
            const std::string raw = with_crlf ? crlf(c.head + rest) : c.head + rest;
            auto parsed = parse_mime_message(as_raw(raw), {}, {});
            ASSERT_TRUE(parsed.has_value()) << c.name;
            EXPECT_EQ(parsed->summary.subject, "test") << c.name;
            EXPECT_EQ(parsed->text, "body") << c.name;
            ASSERT_EQ(parsed->summary.from.size(), c.from.empty() ? 0u : 1u) << c.name;
            if (!c.from.empty()) EXPECT_EQ(parsed->summary.from[0].email, c.from) << c.name;
            ASSERT_EQ(parsed->summary.attachments.size(), 1u) << c.name;
            auto pdf = read_mime_part(as_raw(raw), parsed->summary.attachments[0].part_id);
            ASSERT_TRUE(pdf.has_value()) << c.name;
            EXPECT_EQ(*pdf, "%PDF") << c.name;
            auto body = read_message_body_text(as_raw(raw));
            ASSERT_TRUE(body.has_value()) << c.name;
            EXPECT_EQ(body->text, "body") << c.name;
        }
    }
    // A single part reads too, and bytes that are nothing but indented lines are still no message.
    auto single = parse_mime_message(as_raw(std::string(" From: a@example.com\nSubject: s\n\nhello\n")), {}, {});
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->text, "hello\n");
    EXPECT_FALSE(parse_mime_message(as_raw(std::string(" a\n b\n")), {}, {}).has_value());
}

// The calendar of an invitation reads the same whether it is attached or inline; a part that cannot be read costs
// only itself.
TEST(MessageParts, CalendarsAreReadAlikeAttachedOrInline) {
    const std::string latin = "BEGIN:VCALENDAR\nSUMMARY:R\xe9union\nEND:VCALENDAR";
    const std::string utf8 = crlf("BEGIN:VCALENDAR\nSUMMARY:R\u00e9union\nEND:VCALENDAR");
    for (std::string_view disposition : {"attachment", "inline"}) {
        std::string raw = crlf(
            "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
            "--b\nContent-Type: text/calendar; charset=iso-8859-1; method=REQUEST\nContent-Disposition: " +
            std::string(disposition) + "\n\n" + latin + "\n--b--\n");
        auto calendars = extract_calendar_attachments(as_raw(raw));
        ASSERT_TRUE(calendars.has_value()) << disposition;
        EXPECT_EQ(calendars->texts, std::vector<std::string>{utf8}) << disposition;
    }
    std::string invitation = crlf("BEGIN:VCALENDAR\nUID:ok\nEND:VCALENDAR");
    std::string raw = crlf(
                          "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n"
                          "--b\nContent-Type: application/octet-stream; name=big.ics\n\n" +
                          std::string(4194305, 'x') +
                          "\n"
                          "--b\nContent-Type: text/calendar\n\n") +
                      invitation + "\r\n--b--\r\n";
    auto calendars = extract_calendar_attachments(as_raw(raw));
    ASSERT_TRUE(calendars.has_value());
    EXPECT_EQ(calendars->texts, std::vector<std::string>{invitation});
}

// Text that a sender splits over several inline parts (a "PS", a mailing list's footer) is shown in order after the
// main body, in the text and in the HTML alike.
TEST(MessageParts, LaterInlineTextPartsAreShownInOrder) {
    struct Case {
        std::string name;
        std::string parts;
        std::string text;
        std::optional<std::string> html;
    };
    const std::string footer =
        "--b\nContent-Type: text/plain; charset=us-ascii\nContent-Disposition: inline\n\n"
        "_______________________________________________\nlist mailing list <a@b>\n";
    const std::string footer_text = "_______________________________________________\r\nlist mailing list <a@b>";
    const std::string footer_html =
        "<div style=\"white-space:pre-wrap\">_______________________________________________\r\nlist mailing list "
        "&lt;a@b&gt;</div>";
    const std::vector<Case> cases = {
        {"two plain parts",
         "--b\nContent-Type: text/plain\n\nSee you at six.\n--b\nContent-Type: text/plain\n\n"
         "PS: bring the cake.\n",
         "See you at six.\nPS: bring the cake.", std::nullopt},
        {"alternative then a footer",
         "--b\nContent-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nHello list\n"
         "--a\nContent-Type: text/html\n\n<p>Hello list</p>\n--a--\n" +
             footer,
         "Hello list\n" + footer_text, "<p>Hello list</p>\n" + footer_html},
        {"HTML then a footer", "--b\nContent-Type: text/html\n\n<p>Hi <b>all</b></p>\n" + footer,
         "Hi all\n" + footer_text, "<p>Hi <b>all</b></p>\n" + footer_html},
        {"text around an inline image",
         "--b\nContent-Type: text/plain\n\nBefore.\n--b\nContent-Type: image/png\nContent-Disposition: inline\n\n"
         "PNG\n--b\nContent-Type: text/plain\n\nAfter.\n",
         "Before.\nAfter.", std::nullopt},
    };
    for (const Case& c : cases) {
        ParsedMessage parsed =
            parse(crlf("From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n" + c.parts + "--b--\n"));
        EXPECT_EQ(parsed.text, c.text) << c.name;
        EXPECT_EQ(parsed.html, c.html) << c.name;
        for (const AttachmentMeta& meta : parsed.summary.attachments) EXPECT_NE(meta.mime_type, "text/plain") << c.name;
    }
}

// A NUL byte stands for U+FFFD in a header value, and the rest of the value is read; content keeps its bytes.
TEST(MessageParts, NulInHeadersIsReplacedAndTheRestKept) {
    using namespace std::string_literals;
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string raw = crlf(
        "From: \"Ev\0il\" <e@example.com>\nTo: x@example.com, y\0@example.com, z@example.com\n"
        "Subject: Hel\0lo world\nReferences: <e@x> <f\0g@x> <h@x>\nMessage-ID: <m\0@x>\n"
        "Content-Type: multipart/mixed; boundary=\"b\0b\"\n\n--b\0b\nContent-Type: text/plain\n\nbody\n"
        "--b\0b\nContent-Type: application/octet-stream; name=\"d\0.bin\"\nContent-Transfer-Encoding: binary\n\n"
        "a\0b\n--b\0b--\n"s);
    ParsedMessage parsed = parse(raw);
    EXPECT_EQ(parsed.summary.from, (std::vector<Address>{{"Ev" + fffd + "il", "e@example.com"}}));
    EXPECT_EQ(parsed.summary.to.size(), 3u);
    EXPECT_EQ(parsed.summary.subject, "Hel" + fffd + "lo world");
    EXPECT_EQ(parsed.references, (std::vector<std::string>{"e@x", "f" + fffd + "g@x", "h@x"}));
    EXPECT_EQ(parsed.summary.message_id, "m" + fffd + "@x");
    EXPECT_EQ(parsed.text, "body");
    ASSERT_EQ(parsed.summary.attachments.size(), 1u);
    const AttachmentMeta& attachment = parsed.summary.attachments[0];
    EXPECT_EQ(attachment.mime_type, "application/octet-stream");
    EXPECT_EQ(attachment.size, 3u);
    auto bytes = read_mime_part(as_raw(raw), attachment.part_id);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, "a\0b"s);
}

// Multiparts nested past the depth at which the parser stops are read on from there, so that the parts at the
// bottom are listed; past what that may cost, the message says that its rest is nested too deeply instead of
// showing the raw parts as text.
TEST(MessageParts, DeeplyNestedPartsAreListedOrSaidToBeTooDeep) {
    auto nested = [](int levels) {
        std::string raw = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
        for (int i = 0; i < levels; ++i) {
            raw += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
                   "\r\n\r\n";
        }
        const std::string last = "--b" + std::to_string(levels);
        raw += last + "\r\nContent-Type: text/plain\r\n\r\ninner text\r\n" + last +
               "\r\nContent-Type: application/pdf; name=deep.pdf\r\nContent-Disposition: attachment\r\n\r\nPDF\r\n" +
               last + "--\r\n";
        for (int i = levels - 1; i >= 0; --i) raw += "--b" + std::to_string(i) + "--\r\n";
        return raw;
    };
    struct Case {
        int levels;
        bool listed;
    };
    for (const Case c : {Case{100, true}, Case{1500, true}, Case{3000, true}, Case{10000, false}}) {
        const std::string raw = nested(c.levels);
        ParsedMessage parsed = parse(raw);
        if (c.listed) {
            EXPECT_EQ(parsed.text, "inner text") << c.levels;
            ASSERT_EQ(parsed.summary.attachments.size(), 1u) << c.levels;
            const AttachmentMeta& pdf = parsed.summary.attachments[0];
            EXPECT_EQ(pdf.part_id, std::to_string(c.levels + 2)) << c.levels;
            EXPECT_EQ(pdf.filename, "deep.pdf") << c.levels;
            EXPECT_EQ(read_mime_part(as_raw(raw), pdf.part_id), "PDF") << c.levels;
        } else {
            EXPECT_EQ(parsed.text, "The rest of this message is nested too deeply to be shown; its parts are left out.")
                << c.levels;
            EXPECT_TRUE(parsed.summary.attachments.empty()) << c.levels;
        }
    }
}

// The header section of a message as mailers write it, with the parts and their line ends to follow.
std::string mailer_head(std::string_view content_type, std::string_view line_end = "\r\n") {
    std::string head =
        "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>\nTo: kim@example.com\n"
        "Subject: =?ISO-2022-JP?B?GyRCRTpJVRsoQg==?=\nDate: Tue, 3 Mar 2026 09:12:44 +0900\n"
        "Message-ID: <20260303091244.4F1A@mail.example.jp>\nMIME-Version: 1.0\nContent-Type: " +
        std::string(content_type) + "\n\n";
    std::string out;
    for (char c : head) {
        if (c == '\n')
            out += line_end;
        else
            out.push_back(c);
    }
    return out;
}

struct ReadFile {
    std::optional<std::string> name;
    std::string mime_type;
    std::string bytes;
};

// The files a message lists, each with the bytes it is saved with.
std::vector<ReadFile> read_files(std::string_view raw) {
    std::vector<ReadFile> files;
    auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
    if (!parsed) return files;
    for (const AttachmentMeta& meta : parsed->summary.attachments) {
        auto bytes = read_mime_part(as_raw(raw), meta.part_id);
        EXPECT_TRUE(bytes.has_value()) << meta.part_id;
        EXPECT_EQ(meta.size, bytes.value_or("").size()) << meta.part_id;
        files.push_back({meta.filename, meta.mime_type, bytes.value_or("")});
    }
    return files;
}

// A part that names a file or says it is an attachment is that file, whatever its type says: a type with nothing
// after its slash is one without a subtype. Its bytes are never pasted into the text.
TEST(MessageParts, AFileWhoseTypeHasAnEmptySubtypeIsAFile) {
    struct Case {
        std::string name;
        std::string fields;
        std::optional<std::string> file_name;
    };
    const std::vector<Case> cases = {
        {"name behind the slash", "Content-Type: application/; name=\"r.pdf\"\n", "r.pdf"},
        {"image, named by its disposition",
         "Content-Type: image/;\nContent-Disposition: attachment; filename=\"p.png\"\n", "p.png"},
        {"image, an attachment without a name", "Content-Type: image/;\nContent-Disposition: attachment\n",
         std::nullopt},
        {"spaces around the slash", "Content-Type: APPLICATION / ; name=r.pdf\n", "r.pdf"},
        {"no slash, an attachment without a name", "Content-Type: application\nContent-Disposition: attachment\n",
         std::nullopt},
    };
    const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const std::string encoded = "JVBERi0xLjQKJeLjz9MKMSAwIG9iago8PCAvVHlwZSAvQ2F0YWxvZyA+PgplbmRvYmoK";
    for (const Case& c : cases) {
        const std::string multipart =
            mailer_head("multipart/mixed; boundary=\"=_4F1A\"") +
            crlf(
                "This is a multi-part message in MIME format.\n--=_4F1A\nContent-Type: text/plain; charset=utf-8\n\n"
                "The report is attached.\n--=_4F1A\n" +
                c.fields + "Content-Transfer-Encoding: base64\n\n" + encoded + "\n--=_4F1A--\n");
        ParsedMessage parsed = parse(multipart);
        EXPECT_EQ(parsed.text, "The report is attached.") << c.name;
        const std::vector<ReadFile> files = read_files(multipart);
        EXPECT_EQ(files.size(), 1u) << c.name;
        if (files.size() != 1u) continue;
        EXPECT_EQ(files[0].name, c.file_name) << c.name;
        EXPECT_EQ(files[0].mime_type, "application/octet-stream") << c.name;
        EXPECT_EQ(files[0].bytes, pdf) << c.name;
        // The same part as the whole message.
        std::string single = crlf("From: a@example.com\nSubject: report\nMIME-Version: 1.0\n" + c.fields +
                                  "Content-Transfer-Encoding: base64\n\n" + encoded + "\n");
        ParsedMessage alone = parse(single);
        EXPECT_EQ(alone.text.find("PDF"), std::string::npos) << c.name;
        const std::vector<ReadFile> single_files = read_files(single);
        EXPECT_EQ(single_files.size(), 1u) << c.name;
        if (single_files.size() != 1u) continue;
        EXPECT_EQ(single_files[0].name, c.file_name) << c.name;
        EXPECT_EQ(single_files[0].bytes, pdf) << c.name;
    }
}

// A part's content ends where the line break before the next delimiter line starts, whatever line break the rest of
// the message uses: the last part of a CR LF message whose close delimiter ends the bytes keeps no CR, and a part
// whose lines end in a bare line feed (an inner close delimiter lost on the way) keeps its last character.
TEST(MessageParts, ContentEndsAtTheLineBreakThatStandsBeforeTheDelimiter) {
    struct Case {
        std::string name;
        std::string raw;
        std::string bytes;
    };
    const std::string japanese = mailer_head("multipart/mixed; boundary=\"b1\"") +
                                 "--b1\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n"
                                 "\x1b$B$3$s$K$A$O\x1b(B\r\n--b1\r\n";
    // An outer multipart in CR LF around an inner one whose file part ends in line feeds and whose close is missing.
    auto inner = [](std::string_view transfer, std::string_view content) {
        return mailer_head("multipart/mixed; boundary=\"outer\"") +
               "--outer\r\nContent-Type: text/plain\r\n\r\nForwarded as it came.\r\n--outer\r\n"
               "Content-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n--inner\r\nContent-Type: text/plain\r\n\r\n"
               "inner text\r\n--inner\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
               "Content-Transfer-Encoding: " +
               std::string(transfer) + "\r\n\r\n" + std::string(content) + "\n--outer--\r\n";
    };
    std::string bytes93;
    for (int i = 0; i < 93; ++i) bytes93.push_back(static_cast<char>(i * 37 + 11));
    const std::string base64 = contracts::text::encode_base64(bytes93, contracts::text::Base64Form::Padded);
    const std::vector<Case> cases = {
        {"quoted-printable file at the close",
         japanese + "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n=00=01=FF\r\n--b1--",
         std::string("\x00\x01\xFF", 3)},
        {"7bit file at the close",
         japanese + "Content-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment\r\n\r\n"
                    "line one\r\nline two\r\n--b1--",
         "line one\r\nline two"},
        {"8bit file at the close",
         japanese + "Content-Type: text/plain; charset=utf-8; name=\"caf\xC3\xA9.txt\"\r\n"
                    "Content-Transfer-Encoding: 8bit\r\nContent-Disposition: attachment\r\n\r\ncaf\xC3\xA9\r\n--b1--",
         "caf\xC3\xA9"},
        {"base64 in line feeds, inner close lost", inner("base64", base64.substr(0, 76) + "\n" + base64.substr(76)),
         bytes93},
        {"quoted-printable in line feeds, inner close lost", inner("quoted-printable", "abc\nxyz=FF"), "abc\nxyz\xFF"},
        {"uuencode in line feeds, inner close lost", inner("x-uuencode", "begin 644 data.bin\n#86)C\n`\nend"), "abc"},
        {"7bit in line feeds, inner close lost", inner("7bit", "abc\ndef"), "abc\ndef"},
    };
    for (const Case& c : cases) {
        const std::vector<ReadFile> files = read_files(c.raw);
        EXPECT_EQ(files.size(), 1u) << c.name;
        if (files.size() != 1u) continue;
        EXPECT_EQ(files[0].bytes, c.bytes) << c.name;
    }
    // A text body at the close keeps no CR either.
    ParsedMessage text = parse(mailer_head("multipart/mixed; boundary=\"b1\"") +
                               "--b1\r\nContent-Type: text/plain\r\n\r\nSee you at nine.\r\n--b1--");
    EXPECT_EQ(text.text, "See you at nine.");
}

// Lines that end in CR alone, as old Mac mailers wrote them, are lines: the parts, their text and their files read
// as they do with any other line end, and the text is shown in CR LF lines.
TEST(MessageParts, LinesThatEndInCrAloneAreRead) {
    const std::string multipart =
        "From: a@example.com\rSubject: photos\rMIME-Version: 1.0\r"
        "Content-Type: multipart/mixed; boundary=\"Apple-Mail-1\"\r\r--Apple-Mail-1\r"
        "Content-Type: text/plain; charset=us-ascii\rContent-Transfer-Encoding: 7bit\r\rHello there,\r"
        "two files.\r--Apple-Mail-1\rContent-Type: application/octet-stream; name=\"data.bin\"\r"
        "Content-Transfer-Encoding: base64\rContent-Disposition: attachment; filename=\"data.bin\"\r\rAAEC/w==\r"
        "--Apple-Mail-1\rContent-Type: application/octet-stream; name=\"raw.bin\"\r"
        "Content-Transfer-Encoding: quoted-printable\r\r=00=FF\r--Apple-Mail-1\r"
        "Content-Type: text/plain; name=\"notes.txt\"\rContent-Disposition: attachment\r\rfirst\rsecond\r"
        "--Apple-Mail-1\rContent-Type: application/octet-stream; name=\"raw.dat\"\r"
        "Content-Transfer-Encoding: binary\r\ra\rb\nc\r\nd\r--Apple-Mail-1--\r";
    ParsedMessage parsed = parse(multipart);
    EXPECT_EQ(parsed.summary.subject, "photos");
    EXPECT_EQ(parsed.text, "Hello there,\r\ntwo files.");
    const std::vector<ReadFile> files = read_files(multipart);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "data.bin");
    EXPECT_EQ(files[0].bytes, std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(files[1].bytes, std::string("\x00\xFF", 2));
    // A file sent as it stands is saved with the line ends it was written with.
    EXPECT_EQ(files[2].name, "notes.txt");
    EXPECT_EQ(files[2].bytes, "first\rsecond");
    EXPECT_EQ(files[3].bytes, "a\rb\nc\r\nd");
    ParsedMessage single =
        parse("From: a@example.com\rSubject: hi\rContent-Type: text/plain\r\rHello there,\rsecond\r");
    EXPECT_EQ(single.summary.subject, "hi");
    EXPECT_EQ(single.text, "Hello there,\r\nsecond\r\n");
    // A stray CR in lines that end in CR LF is no line end.
    ParsedMessage stray = parse("From: a@example.com\r\nSubject: s\r\n\r\none\r\rtwo\r\n");
    EXPECT_EQ(stray.text, "one\r\rtwo\r\n");
    // Nor are the CRs of a file in a message whose header lines end otherwise, however many it holds.
    const std::string binary =
        "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
        "Content-Type: text/plain\n\nhi\n--b\nContent-Type: application/octet-stream; "
        "name=cr.dat\nContent-Transfer-Encoding: binary\n\n" +
        std::string(40, '\r') + "x\n--b--\n";
    const std::vector<ReadFile> binary_files = read_files(binary);
    ASSERT_EQ(binary_files.size(), 1u);
    EXPECT_EQ(binary_files[0].bytes, std::string(40, '\r') + "x");
}

// A multipart whose parts are empty ("--b" straight before "--b--") is nested no deeper than any other: it shows the
// no text (its preamble hidden, as any multipart's), never the notice that its rest is nested too deeply, at the top
// and further down.
TEST(MessageParts, EmptyPartsAreNotNestedTooDeeply) {
    struct Case {
        std::string name;
        std::string raw;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"at the top", mailer_head("multipart/mixed; boundary=\"b\"") + "--b\r\n--b--\r\n", ""},
        {"at the top, two of them", mailer_head("multipart/mixed; boundary=\"b\"") + "--b\r\n--b\r\n--b--\r\n", ""},
        {"at the top, in line feeds", mailer_head("multipart/mixed; boundary=\"b\"", "\n") + "--b\n--b--\n", ""},
        // The preamble is for readers that know no MIME, as in any other multipart.
        {"at the top, after a preamble",
         mailer_head("multipart/mixed; boundary=\"b\"") +
             "This is a multi-part message in MIME format.\r\n--b\r\n--b--\r\n",
         ""},
        {"a part of header fields alone",
         mailer_head("multipart/mixed; boundary=\"b\"") + "preamble\r\n--b\r\nContent-Type: text/plain\r\n--b--\r\n",
         ""},
        {"nested",
         mailer_head("multipart/mixed; boundary=\"a\"") +
             "--a\r\nContent-Type: text/plain\r\n\r\nOuter text\r\n--a\r\n"
             "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n--b--\r\n--a--\r\n",
         "Outer text"},
        {"nested as the only part",
         mailer_head("multipart/mixed; boundary=\"a\"") +
             "--a\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n--b--\r\n"
             "--a--\r\n",
         ""},
    };
    for (const Case& c : cases) {
        ParsedMessage parsed = parse(c.raw);
        EXPECT_EQ(parsed.text.find("nested too deeply"), std::string::npos) << c.name;
        EXPECT_EQ(parsed.text, c.text) << c.name;
    }
}

// RFC 2231 pieces of a file name that each hold a whole encoded word are joined and the words decoded, as is a word
// that the pieces split.
TEST(MessageParts, FileNamePiecesOfEncodedWordsAreDecoded) {
    struct Case {
        std::string name;
        std::string fields;
        std::string file_name;
    };
    const std::vector<Case> cases = {
        {"base64 words in the disposition",
         "Content-Type: application/pdf\nContent-Disposition: attachment;\n filename*0=\"=?UTF-8?B?cmVw?=\";\n"
         " filename*1=\"=?UTF-8?B?b3J0LnBkZg==?=\"\n",
         "report.pdf"},
        {"base64 words in the type",
         "Content-Type: application/pdf;\n name*0=\"=?UTF-8?B?cmVw?=\";\n"
         " name*1=\"=?UTF-8?B?b3J0LnBkZg==?=\"\n",
         "report.pdf"},
        {"quoted-printable words, unquoted",
         "Content-Type: application/pdf; name*0==?UTF-8?Q?r=C3=A9?=; name*1==?UTF-8?Q?sum=C3=A9.pdf?=\n",
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"one word split by the pieces",
         "Content-Type: application/pdf; name*0=\"=?UTF-8?B?cmVwb3J0\"; name*1=\"LnBkZg==?=\"\n", "report.pdf"},
        {"an encoded piece and a plain one",
         "Content-Type: application/pdf; name*0*=UTF-8''r%C3%A9sum%C3%A9; name*1=\".pdf\"\n",
         "r\xC3\xA9sum\xC3\xA9.pdf"},
    };
    for (const Case& c : cases) {
        const std::string raw = crlf(
            "From: a@example.com\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
            "boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nAttached.\n--b\n" +
            c.fields + "\n%PDF-1.4\n--b--\n");
        const std::vector<ReadFile> files = read_files(raw);
        EXPECT_EQ(files.size(), 1u) << c.name;
        if (files.size() != 1u) continue;
        EXPECT_EQ(files[0].name, c.file_name) << c.name;
    }
}

// Parsing once serves every reader with the answers of the free functions.
TEST(MessageParts, OneParseServesEveryReader) {
    const std::string raw = crlf(fixture("nested.eml"));
    auto message = MimeMessage::parse(as_raw(raw));
    ASSERT_TRUE(message.has_value());
    auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
    ASSERT_TRUE(parsed.has_value());
    ParsedMessage once = message->read(RemoteRef{}, MessageState{});
    EXPECT_EQ(once.summary, parsed->summary);
    EXPECT_EQ(once.text, parsed->text);
    EXPECT_EQ(once.html, parsed->html);
    EXPECT_EQ(once.fingerprint, parsed->fingerprint);
    // The text and attachments alone are those of the whole read.
    const MessageBodyText body = message->read_body_text();
    EXPECT_EQ(body.text, parsed->text);
    EXPECT_EQ(body.attachments, parsed->summary.attachments);
    EXPECT_FALSE(body.attachments.empty());
    for (const AttachmentMeta& meta : once.summary.attachments) {
        EXPECT_EQ(message->part(meta.part_id), read_mime_part(as_raw(raw), meta.part_id));
    }
    std::vector<std::string> ids{"6", "7"};
    auto listed = message->attachments(ids, kMessageContentLimit);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)[0].bytes, "%PDF-1.4\n%\xc7\xec\x8f\xa2\n");
    EXPECT_TRUE(message->calendars().has_value());
    EXPECT_FALSE(message->part("2").has_value());

    auto junk = MimeMessage::parse(as_raw("no message at all"));
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(testing::is_protocol(junk.error(), "Invalid MIME"));
}

}  // namespace message_parts_test
}  // namespace quillpost::mime
