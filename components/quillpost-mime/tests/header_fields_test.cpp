/*
 * Checks what the parser makes of header fields: encoded words, message identifiers, folded
 * display names, very long subjects and dates with an AM or PM marker. The tests build a small raw
 * message around a header value, run it through the parse helper and compare fields of the result
 * with exact expectations. Line ends matter throughout: some messages are written with CR LF by
 * hand, others go through crlf first.
 */
#include <gtest/gtest.h>

#include "quillpost/mime/message.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace header_fields_test {

using testing::crlf;

// A failed parse is recorded as a test failure and yields an empty message, so the caller carries
// on. EXPECT is used because the ASSERT macros return without a value and do not compile in a
// function that returns one. Callers that index into a list therefore check its size first.
ParsedMessage parse(std::string_view raw) {
    auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ParsedMessage{});
}

// Encoded words read the same in the subject, in a display name and in a file name.
TEST(HeaderFields, DecodesEveryEncodedWordOfARun) {
    struct Case {
        std::string words;
        std::string text;
    };
    // White space between two encoded words is dropped, but between a word and plain text it
    // stays. Bytes of neighbouring words in one charset are joined before they are decoded: =C3
    // and qQ== give C3 A9, which is é only as a pair. A language tag such as *de has no effect on
    // the text, and a word with the unknown encoding X stays as written.
    const std::vector<Case> cases = {
        // A padded base64 word followed by another of the same charset.
        {"=?UTF-8?B?W0VYVEVSTkFMXSBSZTogUmVjaG51bmcgZsO8cg==?= =?UTF-8?B?IE3DpHJ6?=",
         "[EXTERNAL] Re: Rechnung für März"},
        {"=?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?= tail", "éé tail"},
        {"=?UTF-8?B?w6k?= =?utf-8?b?w6k?= tail", "éé tail"},  // unpadded
        {"=?UTF-8?B?w6k=?==?UTF-8?B?w6k=?=", "éé"},           // no space between
        {"=?UTF-8?B?w6k=?=\r\n =?UTF-8?B?w6k=?=", "éé"},      // folded between the words
        {"=?UTF-8?Q?=C3?= =?UTF-8?B?qQ==?= x", "é x"},        // one character split over two words
        {"=?ISO-8859-1?Q?R=E9?= =?UTF-8*de?B?w6k=?= x", "Réé x"},
        {"Re =?UTF-8?Q?caf=C3=A9?= ok", "Re café ok"},
        {"=?UTF-8?Q?a=00b?=", "a\uFFFDb"},  // a NUL no longer cuts the text
        {"=?UTF-8?X?abc?= =?UTF-8?B?w6k=?=", "=?UTF-8?X?abc?= é"},
    };
    for (const Case& c : cases) {
        std::string raw = crlf("From: " + c.words + " <a@example.com>\nSubject: " + c.words +
                               "\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n"
                               "--b\nContent-Type: application/octet-stream\n"
                               "Content-Disposition: attachment; filename=\"" +
                               c.words + "\"\n\ny\n--b--\n");
        ParsedMessage parsed = parse(raw);
        EXPECT_EQ(parsed.summary.subject, c.text) << c.words;
        ASSERT_EQ(parsed.summary.from.size(), 1u) << c.words;
        EXPECT_EQ(parsed.summary.from[0].name, c.text) << c.words;
        ASSERT_EQ(parsed.summary.attachments.size(), 1u) << c.words;
        // The file name is the one place where the text differs, since it is also cleaned for
        // saving: Re: becomes Re_ there. Replacing single bytes cannot split a character, because
        // the bytes of a multi-byte UTF-8 character are all above the ASCII range.
        std::string name = c.text;
        for (char& ch : name) {
            if (ch == ':' || ch == '?' || ch == '\0') ch = '_';
        }
        EXPECT_EQ(parsed.summary.attachments[0].filename, name) << c.words;
    }
}

TEST(HeaderFields, ReadsEveryIdentifierOfReferences) {
    struct Case {
        std::string value;
        std::vector<std::string> ids;
    };
    // An identifier needs no at sign, and white space inside its brackets is removed. Bracketed
    // text within a comment or a quoted string is not an identifier, so b@y and q@y are left out.
    // Without brackets the value is split at white space, and empty brackets add nothing.
    const std::vector<Case> cases = {
        {"<a@x> <yes> <c@x>", {"a@x", "yes", "c@x"}},
        {"<a@x>\r\n\t<no-at-sign>\r\n <c@x>", {"a@x", "no-at-sign", "c@x"}},
        {"<a@x> (comment <b@y>) \"quoted <q@y>\" <c@x>", {"a@x", "c@x"}},
        {"<a@x>,<b@x>", {"a@x", "b@x"}},
        {"<spaced\r\n @x>", {"spaced@x"}},
        {"a@x b@x", {"a@x", "b@x"}},  // no angle brackets at all
        {"lone-id", {"lone-id"}},
        {"<>", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Only the fixed start goes through crlf; the value brings its own folds, such as CR LF
        // and a tab.
        ParsedMessage parsed = parse(crlf("From: a@example.com\nReferences: ") + c.value + "\r\n\r\nbody");
        EXPECT_EQ(parsed.references, c.ids) << c.value;
    }
    // The old identifier sits inside a parenthesised comment, so the one before it is the answer.
    ParsedMessage reply = parse(crlf("In-Reply-To: <id@x> (Ann's message of \"Mon, 1 Jan 2001 <old@x>\")\n\nbody"));
    EXPECT_EQ(reply.in_reply_to, "id@x");
}

TEST(HeaderFields, UnfoldsQuotedDisplayNames) {
    ParsedMessage parsed = parse(
        "From: \"Doe,\r\n\tJohn\" <john@example.com>\r\nTo: \"Ann\r\n B.\" <ann@example.com>,\r\n"
        " =?UTF-8?Q?J=C3=B6rg?=\r\n =?UTF-8?Q?M=C3=BCller?= <j@example.de>\r\n\r\nbody");
    // Unfolding removes the CR LF alone and keeps the white space after it, hence the tab in the
    // first name. The fold between two encoded words vanishes entirely, which leaves no space in
    // JörgMüller.
    EXPECT_EQ(parsed.summary.from, (std::vector<Address>{{"Doe,\tJohn", "john@example.com"}}));
    EXPECT_EQ(parsed.summary.to, (std::vector<Address>{{"Ann B.", "ann@example.com"}, {"JörgMüller", "j@example.de"}}));
}

// A Subject of many words is read whole in one pass, however long it is; where it is long the parser below never
// reads it as a Subject, and lines of a body that look like one keep their bytes.
TEST(HeaderFields, ReadsSubjectsOfManyWordsWhole) {
    auto repeated = [](std::string_view unit, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string name;
        std::string value;
        std::string subject;
    };
    // White space at the end of the value is dropped, so 40000 times "word " ends in a bare word
    // after 39999 full units. In the folded case the tab survives between units but not after the
    // last one. The short case also has a raw E9 byte outside any encoded word, which is read as
    // é.
    const std::vector<Case> cases = {
        {"plain words", repeated("word ", 40000), repeated("word ", 39999) + "word"},
        {"encoded words", repeated("=?UTF-8?Q?caf=C3=A9?= ", 20000), repeated("caf\u00e9", 20000)},
        {"encoded and plain", repeated("=?UTF-8?B?w6k=?= and ", 20000), repeated("\u00e9 and ", 19999) + "\u00e9 and"},
        {"folded", repeated("a\r\n b\r\n\t", 10000), repeated("a b\t", 9999) + "a b"},
        {"short", "Re: =?ISO-8859-1?Q?R=E9union?= caf\xe9", "Re: R\u00e9union caf\u00e9"},
    };
    for (const Case& c : cases) {
        const std::string body = "Subject: " + std::string(20000, 'x') + "\r\n";
        ParsedMessage parsed = parse("From: a@example.com\r\nSubject: " + c.value + "\r\n\r\n" + body);
        EXPECT_EQ(parsed.summary.subject, c.subject) << c.name;
        EXPECT_EQ(parsed.text, body) << c.name;
        // The field before the long Subject must still be read.
        EXPECT_EQ(parsed.summary.from.size(), 1u) << c.name;
    }
    // The same in an embedded message, which is parsed as a part of the whole.
    const std::string inner = "Subject: " + repeated("w ", 10000) + "\r\n\r\ninner";
    // The inner message already has CR LF line ends and is added after the conversion. The CR LF
    // before the closing delimiter belongs to the delimiter, so it is not part of the embedded
    // bytes compared below.
    const std::string raw = crlf(
                                "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                "Content-Type: message/rfc822\n\n") +
                            inner + "\r\n--b--\r\n";
    ASSERT_EQ(parse(raw).summary.attachments.size(), 1u);
    // Part "1" is the first and only part of the multipart.
    auto embedded = read_mime_part(as_raw(raw), "1");
    ASSERT_TRUE(embedded.has_value());
    EXPECT_EQ(*embedded, inner);
}

TEST(HeaderFields, ReadsTwelveHourClockDates) {
    struct Case {
        std::string date;
        std::optional<std::int64_t> unix_seconds;
    };
    // 06:09:22 PM EDT is 18:09:22 at four hours behind UTC, so 22:09:22 UTC. Twelve is the special
    // hour: 12:05 AM is 00:05 and 12:30 PM stays 12:30. The marker may touch the time or be
    // written a.m.
    const std::vector<Case> cases = {
        {"Wed 29 May 2019 06:09:22 PM EDT", 1559167762},
        {"Wed, 29 May 2019 12:05:00 AM -0400", 1559102700},
        {"Wed, 29 May 2019 12:30:00 PM -0400", 1559147400},
        {"Wed, 29 May 2019 6:09PM -0400", 1559167740},
        {"Wed, 29 May 2019 06:09:00 a.m. +0000", 1559110140},
        {"Wed, 29 May 2019 18:09:00 +0000", 1559153340},
        {"Wed, 29 May 2019 13:09:00 PM +0000", 1559135340},  // not a 12-hour time: the marker is ignored
        {"PM", std::nullopt},
    };
    for (const Case& c : cases) {
        ParsedMessage parsed = parse(crlf("From: a@example.com\nDate: " + c.date + "\n\nbody"));
        // Stays empty for a value with no date in it, and then matches only if sent_at is empty
        // too.
        std::optional<DateTime> expected;
        if (c.unix_seconds) expected = DateTime::from_unix(*c.unix_seconds);
        EXPECT_EQ(parsed.summary.sent_at, expected) << c.date;
    }
}

}  // namespace header_fields_test
}  // namespace quillpost::mime
