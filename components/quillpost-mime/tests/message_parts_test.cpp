// How the parts of irregular messages are read: where an embedded message ends, what an attachment's bytes are,
// and bodies that a careless reader loses.
#include <gtest/gtest.h>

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
