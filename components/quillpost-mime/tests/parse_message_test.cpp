/*
 * Feeds raw messages, stored as fixtures or written inline, to the MIME parser and checks the
 * text, HTML, summary, attachments and compose options that come back. Most tests go through two
 * small helpers, one that builds a message with CR LF line ends and one that parses it and hands
 * back a plain value. The later tests use the whole parse as the reference: the summary reader,
 * the header reader that works without a parse and the plain body reader must each give what the
 * parse gives for the same bytes. The two readers that work without a parse may also decline, and
 * tables of cases fix which shapes they must answer for. Server state and folder are passed in
 * beside the bytes, so compared calls have to receive the same ones.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "header_summary.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/message_summary.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace parse_message_test {

using namespace std::chrono_literals;
using testing::crlf;
using testing::fixture;

// A function that returns a value cannot use the ASSERT macros, so a refused message is recorded
// with EXPECT and an empty ParsedMessage is returned. The caller's later checks then run against
// empty fields instead of reading a missing value. Tests that expect a refusal call
// parse_mime_message directly, since this helper would count the refusal as a failure.
ParsedMessage parse(std::string_view raw, RemoteRef folder = {}, const MessageState& state = {}) {
    auto parsed = parse_mime_message(as_raw(raw), std::move(folder), state);
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ParsedMessage{});
}

// Pass the headers without a final line break: the two added here end the last field and form the
// empty line. With one more, the body would begin with an empty line. The body's line ends are
// converted too, so a test that needs a bare LF in its body has to build the message itself.
std::string simple(std::string_view headers, std::string_view body = "body") {
    return crlf(std::string(headers) + "\n\n" + std::string(body));
}

TEST(ParseMimeMessage, NumbersPartsInDocumentOrderAndSortsBodies) {
    std::string raw = crlf(fixture("nested.eml"));
    // The converted text is kept in raw because the embedded message is later compared byte for
    // byte with a slice of these same bytes.
    ParsedMessage parsed = parse(raw);
    EXPECT_EQ(parsed.text, "The build passed. Café is open.");
    ASSERT_TRUE(parsed.html.has_value());
    EXPECT_NE(parsed.html->find("<b>passed</b>"), std::string::npos);

    const auto& attachments = parsed.summary.attachments;
    ASSERT_EQ(attachments.size(), 3u);
    // Part ids count through the whole tree, containers and bodies included, with the message
    // itself as 0. The first listed attachment is therefore 5 here, and the parts numbered 0 to 4
    // are not in the list. The image has no file name and is listed all the same.
    EXPECT_EQ(attachments[0], (AttachmentMeta{"5", std::nullopt, "image/png", 16, "chart@example.org", std::nullopt}));
    EXPECT_EQ(attachments[1], (AttachmentMeta{"6", "report.pdf", "application/pdf", 15, std::nullopt, std::nullopt}));
    EXPECT_EQ(attachments[2].part_id, "7");
    EXPECT_EQ(attachments[2].mime_type, "message/rfc822");
    EXPECT_TRUE(parsed.summary.has_attachments);

    // The embedded message is delivered as a message of its own, headers first.
    auto embedded = read_mime_part(as_raw(raw), "7");
    ASSERT_TRUE(embedded.has_value());
    std::size_t start = raw.find("From: Someone Else");
    // The line break before a closing boundary belongs to the boundary, not to the part, so the
    // slice ends in front of it. Searching for the boundary text alone would make the expected
    // message two bytes too long and the size check below would fail.
    std::size_t end = raw.find("\r\n--outer-boundary--");
    EXPECT_EQ(*embedded, raw.substr(start, end - start));
    EXPECT_EQ(attachments[2].size, embedded->size());
    // The extracted part goes back through the same parser, which shows that it is complete by
    // itself, with its own subject, text and HTML.
    ParsedMessage inner = parse(*embedded);
    EXPECT_EQ(inner.summary.subject, "Original question");
    EXPECT_EQ(inner.text, "Did the build pass?");
    EXPECT_EQ(inner.html, "<p>Did the build pass?</p>");
}

TEST(ParseMimeMessage, FillsTheSummaryFromHeadersStateAndBytes) {
    // The fixture is used as stored, without conversion to CR LF, because the size and the
    // fingerprint below are both taken over the exact bytes handed in. Converting it would change
    // the two of them.
    std::string raw = fixture("nested.eml");
    RemoteRef folder{contracts::LocalId(7), "INBOX", "rev-3"};
    // The state's first member holds text that differs from raw. The size check below therefore
    // passes only if the parser measures the message it was given and not this value. The date,
    // flags and keywords, in contrast, must come through from the state unchanged.
    MessageState state{MessageBytes("ignored"),
                       DateTime::from_unix(1672653600),
                       Flags{.seen = true, .junk = true},
                       {"$label1", "work"}};
    ParsedMessage parsed = parse(raw, folder, state);
    const MessageSummary& summary = parsed.summary;
    // The call takes a single reference, the folder's, and both fields are expected to carry it,
    // revision included.
    EXPECT_EQ(summary.remote, folder);
    EXPECT_EQ(summary.folder, folder);
    EXPECT_FALSE(summary.thread_id.has_value());
    EXPECT_EQ(summary.size, raw.size());
    EXPECT_EQ(summary.received_at, state.received_at);
    EXPECT_EQ(summary.flags, state.flags);
    EXPECT_EQ(summary.keywords, state.keywords);
    EXPECT_EQ(summary.message_id, "report-42@example.org");
    EXPECT_EQ(summary.sent_at, DateTime::from_unix(1672653600));
    EXPECT_EQ(summary.from, (std::vector<Address>{{"Release Team", "release@example.org"}}));
    EXPECT_EQ(summary.to, (std::vector<Address>{{std::nullopt, "dev@example.net"}}));
    EXPECT_TRUE(summary.cc.empty());
    EXPECT_EQ(summary.subject, "Build report with attachments");
    EXPECT_EQ(summary.snippet, parsed.text);
    EXPECT_EQ(summary.importance, Importance::Normal);
    // sha256sum of the fixture file as stored.
    std::string hex;
    // Writes each byte as two digits, high half first: 0x64 gives 6 from the shift and 4 from the
    // mask. A byte below 16 keeps its leading zero, so the string has the length sha256sum prints.
    for (std::uint8_t byte : parsed.fingerprint.bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    // Any edit to the fixture, even to its line ends alone, changes this digest, and it must then
    // be computed again from the stored file.
    EXPECT_EQ(hex, "6418b47591492f956234a99fbedf45bb63502c423b91ac2e637ae433f619c374");
}

TEST(ParseMimeMessage, DecodesEncodedWordsGroupsAndParameterContinuations) {
    ParsedMessage parsed = parse(crlf(fixture("encoded_words.eml")));
    const MessageSummary& summary = parsed.summary;
    EXPECT_EQ(summary.subject, "Réunion — plan for Monday");
    EXPECT_EQ(summary.from, (std::vector<Address>{{"Jörg Müller", "joerg@example.de"}}));
    // Group members in place, group name dropped; a mailbox without an address is skipped.
    EXPECT_EQ(summary.to,
              (std::vector<Address>{
                  {"René", "rene@example.fr"}, {"Ann, B.", "ann@example.com"}, {std::nullopt, "carol@example.com"}}));
    EXPECT_TRUE(summary.cc.empty());
    EXPECT_EQ(parsed.text, "Prix: 5 €");
    EXPECT_EQ(summary.sent_at, DateTime::from_unix(1672905600));  // 10:00 at +0200 is 08:00 UTC
    ASSERT_EQ(summary.attachments.size(), 2u);
    // File names are expected fully decoded to UTF-8, as the subject and the display names are, so
    // callers never meet the encoded form.
    EXPECT_EQ(summary.attachments[0].filename, "été-2023.txt");
    EXPECT_EQ(summary.attachments[0].mime_type, "application/octet-stream");
    EXPECT_EQ(summary.attachments[1].filename, "résumé.txt");
}

TEST(ParseMimeMessage, BrokenHeadersNeverFailTheParse) {
    ParsedMessage parsed = parse(crlf(fixture("broken_headers.eml")));
    const MessageSummary& summary = parsed.summary;
    EXPECT_EQ(summary.subject, "Broken but readable");
    // A field that cannot be read costs only its own value: the date and the sender stay empty
    // while the subject, the ids and the body are still filled in.
    EXPECT_FALSE(summary.sent_at.has_value());
    EXPECT_TRUE(summary.from.empty());
    // An id written without angle brackets is accepted. Ids are held without brackets in either
    // case, so a bare one and a bracketed one compare equal.
    EXPECT_EQ(summary.message_id, "bare-id@example.com");
    EXPECT_EQ(parsed.in_reply_to, "second@example.com");
    EXPECT_EQ(parsed.references, (std::vector<std::string>{"r1@example.com", "r2@example.com", "r3@example.com"}));
    // The same priority is reported twice, in the options used for composing and in the summary
    // used for listing, and the two have to agree.
    EXPECT_EQ(parsed.options.priority, Importance::High);
    EXPECT_EQ(summary.importance, Importance::High);
    EXPECT_EQ(parsed.options.sender_mode, SenderMode::Own);
    EXPECT_TRUE(parsed.options.request_delivery_receipt);
    EXPECT_TRUE(parsed.options.request_read_receipt);
    EXPECT_NE(parsed.text.find("Body after broken headers."), std::string::npos);
}

TEST(ParseMimeMessage, ReadsComposeOptionsBackFromHeaders) {
    struct Case {
        std::string headers;
        ComposeOptions expected;
    };
    // Expected options start from the defaults, so each case also checks that nothing else was
    // switched on. A value that is not recognised, such as an importance of "urgent" or a delivery
    // receipt of "yes", leaves the default and raises no error. A delegated owner field that is
    // present but empty reads as no owner, while the sender mode beside it still counts.
    const std::vector<Case> cases = {
        {"Subject: x", {}},
        {"Importance: low", {.priority = Importance::Low}},
        {"Importance: urgent", {}},
        {"Disposition-Notification-To: <a@example.com>", {.request_read_receipt = true}},
        {"X-Quillpost-Delivery-Receipt: yes", {}},
        {"X-Quillpost-Sender-Mode: SendAs\nX-Quillpost-Delegated-Owner: boss@example.com\n"
         "X-Quillpost-Delegated-Identity: me@example.com",
         {.sender_mode = SenderMode::SendAs,
          .delegated_owner = "boss@example.com",
          .delegated_identity = "me@example.com"}},
        {"X-Quillpost-Sender-Mode: OnBehalf\nX-Quillpost-Delegated-Owner:", {.sender_mode = SenderMode::OnBehalf}},
    };
    for (const Case& c : cases) {
        // Every case gets a From field in front, so the options are read from a header section
        // that also holds an ordinary field. The headers are printed on failure because the cases
        // have no names.
        EXPECT_EQ(parse(simple("From: a@example.com\n" + c.headers)).options, c.expected) << c.headers;
    }
}

TEST(ParseMimeMessage, HtmlOnlyBodyGivesConvertedTextAndSnippet) {
    ParsedMessage parsed = parse(crlf(fixture("html_only.eml")));
    ASSERT_TRUE(parsed.html.has_value());
    EXPECT_NE(parsed.html->find("<h1>News</h1>"), std::string::npos);
    // Text made from HTML uses bare LF between lines, unlike a plain text body, which keeps the
    // message's own CR LF. The no-break space survives as U+00A0 and is not turned into an
    // ordinary space, so a search for "First line" with a plain space would not match.
    EXPECT_EQ(parsed.text, "News\n\nFirst\u00a0line\nsecond line\n\n- one\n- two\n\nPrice: 10 € & more");
    EXPECT_EQ(parsed.summary.snippet, parsed.text);
    EXPECT_TRUE(parsed.summary.attachments.empty());
}

TEST(ParseMimeMessage, BodyEdgeCases) {
    ParsedMessage plain = parse(simple("Subject: plain", "just text\nsecond line"));
    // The decoded text as it stands, line ends included.
    EXPECT_EQ(plain.text, "just text\r\nsecond line");
    EXPECT_EQ(plain.summary.snippet, plain.text);
    EXPECT_FALSE(plain.html.has_value());

    // The whole message is the attachment here, so it is listed under id 0, the root. No part
    // supplies text, which leaves the text and the snippet empty but present.
    ParsedMessage no_body = parse(simple("Content-Type: application/zip\nContent-Disposition: attachment"));
    EXPECT_EQ(no_body.text, "");
    EXPECT_EQ(no_body.summary.snippet, "");
    ASSERT_EQ(no_body.summary.attachments.size(), 1u);
    EXPECT_EQ(no_body.summary.attachments[0].part_id, "0");
    EXPECT_EQ(no_body.summary.attachments[0].filename, std::nullopt);

    // 500 characters, some of them two bytes long and some line breaks: the first 200 characters exactly.
    std::string long_text;
    // Each piece has 5 characters in 6 bytes, since "é" takes two bytes and the line break counts
    // as one character. 100 pieces make 500 characters, and the 40 pieces of the expected string
    // make 200 characters in 240 bytes. A cut counted in bytes would stop after 200 bytes, inside
    // the 34th piece.
    for (int i = 0; i < 100; ++i) long_text += (i % 10 == 9) ? "é\nxyz" : "éabcd";
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += (i % 10 == 9) ? "é\nxyz" : "éabcd";
    // Built by hand and not with simple(), because turning each LF into CR LF would add characters
    // and move the place where the snippet is cut.
    ParsedMessage snippet = parse("Content-Type: text/plain; charset=utf-8\r\n\r\n" + long_text);
    EXPECT_EQ(snippet.summary.snippet, expected);
}

// Python's email package test message msg_14: "text" names no media type and reads as text/plain (RFC 2045).
TEST(ParseMimeMessage, ContentTypeWithoutSubtypeIsPlainText) {
    ParsedMessage no_subtype = parse(
        crlf("MIME-Version: 1.0\nContent-Type: text; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n"
             "From: bbb@ddd.com (John X. Doe)\nTo: bbb@zzz.org\nSubject: This is a test message\n\n\nHi,\n\n"
             "I'm sorry but I'm using a drainbread ISP.\n"));
    // The subject is followed by three line breaks: one ends the field, one is the empty line that
    // closes the headers, and the third is already body. That is why the text starts with a line
    // break.
    EXPECT_EQ(no_subtype.text, "\r\nHi,\r\n\r\nI'm sorry but I'm using a drainbread ISP.\r\n");
    EXPECT_TRUE(no_subtype.summary.attachments.empty());
    EXPECT_FALSE(no_subtype.summary.has_attachments);
    // Inside a multipart as well, and whatever the case of the type.
    ParsedMessage nested = parse(
        crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: TEXT\n\nfirst\n--b\n"
             "Content-Type: application/pdf\n\n%PDF\n--b--\n"));
    EXPECT_EQ(nested.text, "first");
    ASSERT_EQ(nested.summary.attachments.size(), 1u);
    EXPECT_EQ(nested.summary.attachments[0].mime_type, "application/pdf");
}

// Python's email package test message msg_35: the lines after the last header field are the body.
TEST(ParseMimeMessage, NoEmptyLineAfterTheHeaderFields) {
    ParsedMessage no_separator =
        parse(crlf("From: aperson@dom.ain\nTo: bperson@dom.ain\nSubject: here's something interesting\n"
                   "counter to RFC 5322, there's no separating newline here\n"));
    EXPECT_EQ(no_separator.summary.subject, "here's something interesting");
    // The line has no colon and no field follows it, so the body starts with that line itself and
    // none of it is lost.
    EXPECT_EQ(no_separator.text, "counter to RFC 5322, there's no separating newline here\r\n");
    // A folded last field stays whole; a line that is no field between fields is passed over as before.
    ParsedMessage folded_last = parse(crlf("Subject: one\n two\nfirst line\n\nsecond paragraph\n"));
    EXPECT_EQ(folded_last.summary.subject, "one two");
    // The body starts at "first line", before the first empty line of the message. That empty line
    // is then ordinary body text and stays between the two paragraphs.
    EXPECT_EQ(folded_last.text, "first line\r\n\r\nsecond paragraph\r\n");
    ParsedMessage junk_between = parse(crlf("Subject: s\nno colon here\nTo: a@b.example\n\nbody\n"));
    ASSERT_EQ(junk_between.summary.to.size(), 1u);
    // Here a real field follows the line without a colon, so the header section goes on. The stray
    // line is dropped, To is still read, and the body starts after the empty line.
    EXPECT_EQ(junk_between.text, "body\r\n");
}

// A photo under a plain-text message, as phones send it, with or without a Content-ID.
TEST(ParseMimeMessage, InlineMediaNoHtmlRefersToIsListed) {
    // The loop variable is a std::string and not a string literal pointer, because the message
    // below is joined with + and needs a string object among its operands.
    for (const std::string content_id : {"", "Content-ID: <photo1@phone.example>\n"}) {
        ParsedMessage photo = parse(crlf(
            "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nLook at this!\n--b\n"
            "Content-Type: image/jpeg\nContent-Disposition: inline\n" +
            content_id + "Content-Transfer-Encoding: base64\n\n/9j/4AAQSkZJRg==\n--b--\n"));
        EXPECT_EQ(photo.text, "Look at this!") << content_id;
        ASSERT_EQ(photo.summary.attachments.size(), 1u) << content_id;
        // The multipart container is part 0 and the text part is 1, which makes the photo 2.
        EXPECT_EQ(photo.summary.attachments[0].part_id, "2");
        EXPECT_EQ(photo.summary.attachments[0].mime_type, "image/jpeg");
        // Sizes count decoded bytes. The 16 base64 characters stand for 12 bytes, less 2 for the
        // two padding signs, which leaves 10.
        EXPECT_EQ(photo.summary.attachments[0].size, 10u);
        EXPECT_TRUE(photo.summary.has_attachments);
    }
}

// A text part that names a file is the body when it comes first (as mailers send a note saved as a file), and a
// file when a text part stands before it; a part marked as an attachment is a file wherever it stands.
TEST(ParseMimeMessage, AFirstTextPartThatNamesAFileIsTheBody) {
    struct Case {
        const char* name;
        std::string raw;
        std::string text;
        // File names expected in the attachment list, in order. An attachment without a name would
        // appear as an empty entry, so an unexpected one fails the comparison even when it has no
        // name.
        std::vector<std::optional<std::string>> files;
    };
    // Two text parts that both count as body are joined with a single LF, as in "First\nSecond";
    // neither brings a line break of its own, because the one before a boundary belongs to the
    // boundary. A name on the first text part does not move it to the files, but a disposition of
    // attachment does, and the next text part then becomes the body.
    const std::vector<Case> cases{
        {"the whole message, named in its type",
         simple("Content-Type: text/plain; name=\"notes.txt\"", "My notes"),
         "My notes",
         {}},
        {"the whole message, named inline",
         simple("Content-Type: text/plain\nContent-Disposition: inline; filename=\"notes.txt\"", "My notes"),
         "My notes",
         {}},
        {"first of a mixed message, then a named text",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; name=\"a.txt\"\n\n"
              "First\n--b\nContent-Type: text/plain; name=\"b.txt\"\n\nSecond\n--b--\n"),
         "First",
         {"b.txt"}},
        {"first of a mixed message, then an unnamed text",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
              "Content-Disposition: inline; filename=a.txt\n\nFirst\n--b\nContent-Type: text/plain\n\nSecond\n"
              "--b--\n"),
         "First\nSecond",
         {}},
        {"first but an attachment",
         crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
              "Content-Disposition: attachment; filename=a.txt\n\nFirst\n--b\nContent-Type: text/plain\n\nSecond\n"
              "--b--\n"),
         "Second",
         {"a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedMessage parsed = parse(c.raw);
        EXPECT_EQ(parsed.text, c.text);
        std::vector<std::optional<std::string>> files;
        for (const auto& meta : parsed.summary.attachments) files.push_back(meta.filename);
        EXPECT_EQ(files, c.files);
    }
}

TEST(ParseMimeMessage, DecodesCharsetsAndRepairsBrokenOnes) {
    struct Case {
        std::string charset;
        std::string body;
        std::string text;
    };
    // A byte that is not valid UTF-8 becomes U+FFFD, which takes three bytes. The last case gives
    // its lengths explicitly because a string built from a bare literal would stop at the NUL: 16
    // bytes go in, one bad byte grows to three, and 18 come out.
    const std::vector<Case> cases = {
        {"windows-1252", "\x80 \x93quoted\x94", "€ “quoted”"},
        {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
        {"iso-2022-jp", "\x1b$B$3$s$K$A$O\x1b(B", "こんにちは"},
        {"utf-8", "ok \xc3\xa9", "ok é"},
        {"x-unknown-charset", "caf\xc3\xa9", "café"},       // unknown: valid UTF-8 is kept
        {"us-ascii", "caf\xe9", "café"},                    // 8-bit bytes in ASCII: read as Windows-1252
        {"utf-8", "bad \xff end", "bad \xef\xbf\xbd end"},  // broken UTF-8 repaired
        {"utf-8", std::string("nul \0 then \xff end", 16), std::string("nul \0 then \xef\xbf\xbd end", 18)},
    };
    for (const Case& c : cases) {
        ParsedMessage parsed = parse("Content-Type: text/plain; charset=" + c.charset + "\r\n\r\n" + c.body);
        EXPECT_EQ(parsed.text, c.text) << c.charset;
    }
}

TEST(ParseMimeMessage, TypesAttachmentsWithFallbacks) {
    std::string raw = crlf(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
        "--b\nContent-Type: image\nContent-Disposition: attachment; filename=a.img\n\nxx\n"
        "--b\nContent-Disposition: attachment\n\nyy\n"
        "--b\nContent-Type: application/pdf; name=fromtype.pdf\n\nzz\n--b--\n");
    ParsedMessage parsed = parse(raw);
    ASSERT_EQ(parsed.summary.attachments.size(), 3u);
    // A type without its subtype on a part that names a file is that file, listed and saved whole as an octet
    // stream, never read into the text.
    EXPECT_EQ(parsed.summary.attachments[0].mime_type, "application/octet-stream");
    EXPECT_EQ(parsed.summary.attachments[0].filename, "a.img");
    // Only the two bytes of "xx" count; the line break before the next boundary is not part of the
    // file.
    EXPECT_EQ(parsed.summary.attachments[0].size, 2u);
    EXPECT_EQ(parsed.text, "hi");
    // No Content-Type at all is plain text (RFC 2045).
    EXPECT_EQ(parsed.summary.attachments[1].mime_type, "text/plain");
    EXPECT_EQ(parsed.summary.attachments[1].filename, std::nullopt);
    // With no Content-Disposition, the name parameter of the Content-Type supplies the file name.
    EXPECT_EQ(parsed.summary.attachments[2].filename, "fromtype.pdf");
}

TEST(ParseMimeMessage, ReadsAHeaderSectionAloneAndRaw8BitHeaders) {
    // Valid UTF-8 in a header is kept as it is, even without encoded words. Nothing follows the
    // empty line, and that gives an empty text, not an error.
    ParsedMessage headers_only =
        parse("From: Ann <ann@example.com>\r\nSubject: caf\xc3\xa9 raw\r\nTo: b@example.com\r\n\r\n");
    EXPECT_EQ(headers_only.summary.subject, "café raw");
    EXPECT_EQ(headers_only.summary.to.size(), 1u);
    EXPECT_EQ(headers_only.text, "");
    // The lone byte 0xE9 is not valid UTF-8 and is read as a Latin character instead. The message
    // also ends right after its single field, without an empty line, and is still accepted.
    EXPECT_EQ(parse("Subject: caf\xe9 latin\r\n").summary.subject, "café latin");
}

TEST(ParseMimeMessage, DateHeaders) {
    EXPECT_EQ(parse(simple("Date: Tue, 3 Jan 2023 10:00:00 +0200")).summary.sent_at, DateTime::from_unix(1672732800));
    // A zone behind UTC adds to the clock time: 10:00 at -0530 is 15:30 UTC, which is 7 hours 30
    // minutes after the 08:00 UTC of the line above.
    EXPECT_EQ(parse(simple("Date: Tue, 3 Jan 2023 10:00:00 -0530")).summary.sent_at,
              DateTime::from_unix(1672732800 + 7 * 3600 + 30 * 60));
    // An unreadable date and a missing one give the same result, no value, so a caller cannot tell
    // them apart from the summary.
    EXPECT_FALSE(parse(simple("Date: yesterday")).summary.sent_at.has_value());
    EXPECT_FALSE(parse(simple("Subject: no date")).summary.sent_at.has_value());
}

TEST(ParseMimeMessage, RefusesBytesThatAreNoMessage) {
    // The three inputs are no bytes at all, text without any header field, and control bytes. The
    // last needs its length of 3 spelled out, because it begins with a NUL and would otherwise be
    // an empty view.
    for (std::string_view junk : {std::string_view{}, std::string_view{"hello world"}, std::string_view{"\0\1\2", 3}}) {
        auto parsed = parse_mime_message(as_raw(junk), RemoteRef{}, MessageState{});
        ASSERT_FALSE(parsed.has_value());
        EXPECT_TRUE(testing::is_protocol(parsed.error(), "Not a valid MIME message"));
    }
}

// The summary alone, as a sync round reads it from a header section, is the summary a whole parse makes: of real
// messages whole and of their header sections alone, with the server's state, and of bytes that are no message.
TEST(ParseMimeMessage, TheSummaryAloneIsTheWholeParsesSummary) {
    MessageState state;
    state.received_at = DateTime::from_unix(1700000000);
    state.flags.seen = true;
    state.keywords = {"$label1"};
    const RemoteRef folder{contracts::LocalId(3), "INBOX", std::nullopt};
    for (const char* name : {"nested.eml", "encoded_words.eml", "broken_headers.eml", "html_only.eml", "invitation.eml"}) {
        const std::string whole = crlf(fixture(name));
        const std::size_t end = whole.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << name;
        // The second input is cut four bytes past the match, so it keeps the CR LF that ends the
        // last field and the empty line after it. Both calls get the same bytes each time, so size
        // and attachments are compared for that input and not between the two.
        for (const std::string& raw : {whole, whole.substr(0, end + 4)}) {
            auto parsed = parse_mime_message(as_raw(raw), folder, state);
            auto summary = parse_mime_summary(as_raw(raw), folder, state);
            ASSERT_TRUE(parsed && summary) << name;
            EXPECT_EQ(*summary, parsed->summary) << name << " " << raw.size();
        }
    }
    auto junk = parse_mime_summary(as_raw("hello world"), folder, state);
    ASSERT_FALSE(junk);
    EXPECT_TRUE(testing::is_protocol(junk.error(), "Not a valid MIME message"));
}

// A header section's summary read without the parse (the common shapes a sync round meets) is the parse's summary
// on every section the reader answers for, and every section it cannot be sure of is left to the parse: of real
// messages' header sections, of one as a server delivers it, and of crafted ones at each edge of what it reads.
TEST(ParseMimeMessage, AHeaderSummaryReadWithoutAParseIsTheParsesSummary) {
    MessageState state;
    state.received_at = DateTime::from_unix(1700000000);
    state.flags.flagged = true;
    state.keywords = {"$label1"};
    const RemoteRef folder{contracts::LocalId(3), "INBOX", std::nullopt};
    // Ends the headers with an empty line and adds no body, which is the only form the header
    // reader answers for; the cases near the end of the table leave out the empty line or add a
    // body to show that it declines them.
    auto section = [](std::string_view headers) { return crlf(std::string(headers) + "\n\n"); };
    const std::string delivered =
        "Return-Path: <sender@example.test>\nDelivered-To: carol@example.test\nReceived: from localhost\n\tby "
        "host.example.test with LMTP\n\tid 2Kf8LQJ3c2VmAQAAkSXV0w\n\t(envelope-from <sender@example.test>)\n\tfor "
        "<carol@example.test>; Thu, 31 Dec 2026 01:02:03 +0000\nFrom: Sender <sender@example.test>\nTo: "
        "carol@example.test\nSubject: message-17\nMessage-ID: <message-17@example.test>\nDate: Mon, 1 Apr 2024 "
        "10:00:00 +0000";
    struct Case {
        const char* name;
        std::string raw;
        // Whether the reader must give a summary itself. False means that it has to return
        // nothing, not that the message is invalid: most such cases still parse.
        bool answered;
    };
    // Neighbouring cases mark the limits. Extra spaces before the bracket are answered for, but
    // extra spaces inside the name are not. A weekday that contradicts the date is let through,
    // while 30 February is declined. In the NUL case the length of 12 keeps the two characters
    // after "Subject: a", which the literal alone would lose.
    const std::vector<Case> cases{
        {"as delivered", section(delivered), true},
        {"LF alone", std::string(delivered) + "\n\n", true},
        {"every address field",
         section("From: Example Billing <invoices@billing.example.com>\nTo: Jonas Berg <jonas@example.net>, "
                 "<x.y@example.net>\nCC: accounts@example.net\nBcc: O'Neil-Smith Jr. <o_neil+tag@example.net>\n"
                 "Reply-To: support@billing.example.com\nSubject: Your invoice 2026-0113 is ready\nDate: Mon, 12 Jan "
                 "2026 08:02:09 +0000\nMessage-ID: <20260112080209.4417.invoice@billing.example.com>\nContent-Type: "
                 "multipart/mixed; boundary=\"=_b1_8d3f0c\""),
         true},
        {"folded address list", section("From: a@example.org\nTo: Ann Lee <ann@example.org>,\n Bob <bob@example.org>"),
         true},
        {"spaces before the bracket", section("From: Ann Lee    <ann@example.org>"), true},
        {"spaces inside the name", section("From: Ann   Lee <ann@example.org>"), false},
        {"empty address field", section("From: a@example.org\nCc:"), true},
        {"no Date", section("From: a@example.org\nSubject: x"), true},
        {"zone and comment", section("Date: Thu, 08 Jan 2026 06:00:00 -0500 (EST)"), true},
        {"no weekday, half-hour zone", section("Date: 29 Feb 2024 23:59:59 +0530"), true},
        {"weekday that is not the day's", section("Date: Sun, 1 Apr 2024 10:00:00 +1400"), true},
        {"leading zero, zone -0000, upper case names",
         section("FROM:\tAnn <Ann@Example.ORG>\nto: a@example.org, b@example.org,c@example.org\nDATE: Mon, 01 Apr 2024 "
                 "10:00:00 -0000"),
         true},
        {"encoded Subject", section("From: a@example.org\nSubject: =?ISO-8859-1?Q?Re:_R=E9union_de_lundi?="), true},
        {"folded Subject", section("Subject: Updated invitation: Weekly sync\n @ Weekly from 9am (EST)"), true},
        {"Importance", section("From: a@example.org\nImportance: High"), true},
        {"Importance low", section("Importance:  low "), true},
        {"HTML", section("From: a@example.org\nContent-Type: text/html; charset=windows-1252"), true},
        {"alternative", section("From: a@example.org\nContent-Type: multipart/alternative;\n\tboundary=\"alt-2f9e\""),
         true},
        {"bare Message-ID", section("From: a@example.org\nMessage-ID: bare-id@example.com"), true},
        {"encoded name", section("From: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <joerg@example.de>"), false},
        {"quoted name", section("From: \"Release Team\" <release@example.org>"), false},
        {"group", section("To: undisclosed-recipients:;"), false},
        {"comment in address", section("From: a@example.org (Ann)"), false},
        {"broken address", section("From: <<<not an address>>>"), false},
        {"no address", section("To: Nobody Here <>"), false},
        {"trailing comma", section("To: a@example.org,"), false},
        {"internationalised domain", section("From: a@xn--bcher-kva.example"), false},
        {"two From fields", section("From: a@example.org\nFrom: b@example.org"), false},
        {"two-digit year", section("Date: Mon, 1 Apr 24 10:00:00 +0000"), false},
        {"zone name", section("Date: Mon, 1 Apr 2024 10:00:00 GMT"), false},
        {"no seconds", section("Date: Mon, 1 Apr 2024 10:00 +0000"), false},
        {"12-hour clock", section("Date: Mon, 1 Apr 2024 06:09:22 PM +0000"), false},
        {"no such day", section("Date: Fri, 30 Feb 2024 10:00:00 +0000"), false},
        {"free text date", section("Date: the day after tomorrow"), false},
        {"attachment type", section("From: a@example.org\nContent-Type: application/pdf"), false},
        {"named text", section("Content-Type: text/plain; name=a.txt"), false},
        {"disposition", section("Content-Disposition: inline"), false},
        {"embedded message", section("Content-Type: message/rfc822"), false},
        {"8-bit", section("Subject: caf\xc3\xa9"), false},
        {"NUL", section(std::string("Subject: a\0b", 12)), false},
        {"body after the section", crlf("From: a@example.org\n\nhello\n"), false},
        {"no empty line", crlf("From: a@example.org\n"), false},
        {"mbox line", section("From someone Tue Jan  3 10:00:00 2023\nSubject: a"), false},
        {"space before colon", section("Subject : a"), false},
        {"continuation first", section(" folded\nSubject: a"), false},
        {"stand-in name", section("X-Qp-Sj: a"), false},
    };
    for (const auto& c : cases) {
        const auto plain = detail::read_header_summary(as_raw(c.raw), folder, state);
        // Checked in both directions: a reader that starts to answer a case marked false fails
        // here even if its summary is right, so widening what it reads means changing the table as
        // well.
        EXPECT_EQ(plain.has_value(), c.answered) << c.name;
        auto parsed = parse_mime_message(as_raw(c.raw), folder, state);
        auto summary = parse_mime_summary(as_raw(c.raw), folder, state);
        // The public summary call must succeed exactly when the parse does, whether or not the
        // header reader answered. The dereferences below rely on this.
        ASSERT_EQ(summary.has_value(), parsed.has_value()) << c.name;
        if (plain) {
            // The reader may not accept a section that the parse refuses.
            ASSERT_TRUE(parsed) << c.name;
            EXPECT_EQ(*plain, parsed->summary) << c.name;
        }
        if (parsed) {
            EXPECT_EQ(*summary, parsed->summary) << c.name;
        }
    }
    int answered = 0;
    for (const char* name : {"nested.eml", "encoded_words.eml", "broken_headers.eml", "html_only.eml", "invitation.eml"}) {
        for (const std::string_view empty_line : {"\n\n", "\r\n\r\n"}) {
            // An empty line of two characters selects the fixture as stored, with LF alone; the
            // longer one selects the converted text. Each real header section is thus read with
            // both kinds of line end.
            const std::string whole = empty_line.size() == 2 ? fixture(name) : crlf(fixture(name));
            const std::size_t end = whole.find(empty_line);
            ASSERT_NE(end, std::string::npos) << name;
            const std::string raw = whole.substr(0, end + empty_line.size());
            const auto plain = detail::read_header_summary(as_raw(raw), folder, state);
            // Declining is allowed for a real message, so only the answers are compared and
            // counted.
            if (!plain) continue;
            ++answered;
            auto parsed = parse_mime_message(as_raw(raw), folder, state);
            ASSERT_TRUE(parsed) << name;
            EXPECT_EQ(*plain, parsed->summary) << name;
        }
    }
    // Without this count the loop would also pass if the reader declined every fixture and
    // compared nothing.
    EXPECT_GT(answered, 0);
}

// A plain text message's body read from its bytes alone is the body the parse reads, on every message the reader
// answers for; every message it cannot be sure of is left to the parse.
TEST(ParseMimeMessage, APlainBodyReadWithoutAParseIsTheParsesBody) {
    struct Case {
        const char* name;
        std::string raw;
        bool answered;
    };
    // The declared charset and the bytes must both fit: UTF-8 text is answered for when declared
    // as UTF-8 or not declared at all, but the same bytes under us-ascii are declined. Any
    // transfer encoding that needs decoding is declined too. The LF case is written out in full
    // because simple() would convert its line ends, and the NUL body gives its length of 4 so that
    // it is not cut after the first letter.
    const std::vector<Case> cases{
        {"CR LF", simple("Subject: a\nFrom: b@example.org", "hello\nworld\n"), true},
        {"LF alone", "Subject: a\n\nhello\nworld\n", true},
        {"declared, no final line break",
         simple("Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit", "body"), true},
        {"UTF-8 declared", simple("Content-Type: text/plain; charset=\"UTF-8\"; format=flowed", "caf\xc3\xa9\n"), true},
        {"UTF-8 undeclared", simple("Subject: a", "caf\xc3\xa9\n"), true},
        {"folded type",
         simple("Content-Type: text/plain;\n\tcharset=utf-8\nContent-Transfer-Encoding: 8BIT", "caf\xc3\xa9\n"), true},
        {"upper case", simple("CONTENT-TYPE: TEXT/PLAIN; CHARSET=US-ASCII", "x\n"), true},
        {"empty body", simple("Subject: a", ""), true},
        {"Latin-1", simple("Content-Type: text/plain; charset=iso-8859-1", "caf\xe9\n"), false},
        {"8-bit as US-ASCII", simple("Content-Type: text/plain; charset=us-ascii", "caf\xc3\xa9\n"), false},
        {"not UTF-8", simple("Subject: a", "caf\xe9\n"), false},
        {"quoted-printable", simple("Content-Transfer-Encoding: quoted-printable", "caf=C3=A9\n"), false},
        {"base64", simple("Content-Transfer-Encoding: base64", "aGVsbG8=\n"), false},
        {"HTML", simple("Content-Type: text/html", "<p>x</p>\n"), false},
        {"multipart",
         simple("Content-Type: multipart/mixed; boundary=b", "--b\nContent-Type: text/plain\n\nx\n--b--\n"), false},
        {"attachment", simple("Content-Disposition: attachment; filename=a.txt", "x\n"), false},
        {"named", simple("Content-Type: text/plain; name=a.txt", "x\n"), false},
        {"two types", simple("Content-Type: text/plain\nContent-Type: text/html", "x\n"), false},
        {"mbox line", simple("From someone Tue Jan  3 10:00:00 2023\nSubject: a", "x\n"), false},
        {"space before colon", simple("Subject : a", "x\n"), false},
        {"continuation first", simple(" folded\nSubject: a", "x\n"), false},
        {"no empty line", crlf("Subject: a\nFrom: b@example.org\n"), false},
        {"NUL", simple("Subject: a", std::string("a\0b\n", 4)), false},
    };
    for (const auto& c : cases) {
        const auto plain = read_plain_body_text(as_raw(c.raw));
        EXPECT_EQ(plain.has_value(), c.answered) << c.name;
        if (!plain) continue;
        // The reference here is the parsed MimeMessage and its read_body_text, not
        // parse_mime_message, because the reader returns the same pair of text and attachments.
        auto parsed = MimeMessage::parse(as_raw(c.raw));
        ASSERT_TRUE(parsed) << c.name;
        const MessageBodyText whole = parsed->read_body_text();
        EXPECT_EQ(plain->text, whole.text) << c.name;
        EXPECT_EQ(plain->attachments, whole.attachments) << c.name;
    }
    // The reading that falls back to the parse gives the parse's text for every message, read or declined.
    for (const auto& c : cases) {
        auto parsed = MimeMessage::parse(as_raw(c.raw));
        const auto either = read_message_body_text(as_raw(c.raw));
        // Ties the two results together: after this line and the check below, either is known to
        // hold a value. When the parse refuses the bytes, the combined reading must refuse them as
        // well.
        ASSERT_EQ(either.has_value(), parsed.has_value()) << c.name;
        if (!parsed) continue;
        const MessageBodyText whole = parsed->read_body_text();
        EXPECT_EQ(either->text, whole.text) << c.name;
        EXPECT_EQ(either->attachments, whole.attachments) << c.name;
    }
    for (const char* name :
         {"nested.eml", "encoded_words.eml", "broken_headers.eml", "html_only.eml", "invitation.eml"}) {
        // Each fixture is tried as stored and with CR LF. Both answering and declining are
        // accepted here, since the table above fixes which shapes must be answered.
        for (const std::string& raw : {fixture(name), crlf(fixture(name))}) {
            const auto plain = read_plain_body_text(as_raw(raw));
            if (!plain) continue;
            auto parsed = MimeMessage::parse(as_raw(raw));
            ASSERT_TRUE(parsed) << name;
            EXPECT_EQ(plain->text, parsed->read_body_text().text) << name;
        }
    }
}

}  // namespace parse_message_test
}  // namespace quillpost::mime
