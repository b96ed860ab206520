/*
 * Checks the readers that take parts out of a raw MIME message: attachments by id, calendar texts,
 * and the comparison that lets one Received header stand in front of otherwise equal bytes.
 * Fixtures pass through crlf before as_raw hands them to a reader, while the calendar limit and
 * header tests build their messages in memory. Results are checked with ASSERT before they are
 * dereferenced, because a failed std::expected has no value to read. A failed ASSERT also ends the
 * whole test, so later rows of a table then go unreported.
 */
#include <gtest/gtest.h>

#include "quillpost/mime/message.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace part_readers_test {

using testing::crlf;
using testing::fixture;

// GoogleTest builds a new object for each TEST_F, so the fixture is read again and one test cannot
// change `nested` for another.
class PartReaders : public ::testing::Test {
  protected:
    // Parts of nested.eml: 5 inline image (attachment list), 6 PDF, 7 embedded message; 2 is the text body.
    std::string nested = crlf(fixture("nested.eml"));
};

TEST_F(PartReaders, ReadsAttachmentPartsByDecimalId) {
    // An id is matched by its number: a plus sign and leading zeros do not change it, so each of
    // these means 6.
    for (std::string_view id : {"6", "+6", "06", "0006"}) {
        auto content = read_mime_part(as_raw(nested), id);
        ASSERT_TRUE(content.has_value()) << id;
        // crlf puts a CR before every LF of the raw message, yet the expected content has bare
        // LFs, so it cannot be a plain slice of the raw text. Its length is 9 + 6 = 15 bytes,
        // which the size budget in ListingFailsWhole counts on.
        EXPECT_EQ(*content, "%PDF-1.4\n%\xc7\xec\x8f\xa2\n") << id;
    }
    // Malformed ids and numbers that name no attachment (0, 99, and 2, the body) give the same
    // NotFound. 18446744073709551616 is 2^64, one more than 64 bits can hold, so overflow has to
    // end there too.
    for (std::string_view id : {"-6", "6a", "", "+", "-", " 6", "2", "0", "99", "18446744073709551616"}) {
        auto content = read_mime_part(as_raw(nested), id);
        ASSERT_FALSE(content.has_value()) << id;
        EXPECT_TRUE(testing::is_not_found(content.error())) << id;
    }
    // A message that cannot be parsed is a Protocol error, so a caller can tell it from a wrong
    // id.
    auto junk = read_mime_part(as_raw("not a message"), "1");
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(testing::is_protocol(junk.error(), "Invalid MIME"));
}

TEST_F(PartReaders, ListsAttachmentsInRequestOrder) {
    // Deliberately out of numeric order: a listing that sorted its ids would put 5 first and fail
    // below.
    std::vector<std::string> ids{"7", "+5", "6"};
    auto parts = list_mime_attachments(as_raw(nested), ids, kMessageContentLimit);
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].filename, "attachment.eml");  // no file name in the headers
    EXPECT_EQ((*parts)[0].mime_type, "message/rfc822");
    EXPECT_EQ((*parts)[1].content_id, "chart@example.org");
    EXPECT_EQ((*parts)[1].bytes.size(), 16u);
    EXPECT_EQ((*parts)[2].filename, "report.pdf");
    EXPECT_EQ((*parts)[2].bytes, "%PDF-1.4\n%\xc7\xec\x8f\xa2\n");

    // No ids gives an empty list, not an error, and even a limit of 0 leaves room for it.
    auto none = list_mime_attachments(as_raw(nested), {}, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(PartReaders, ListingFailsWhole) {
    auto run = [&](std::vector<std::string> ids, std::uint64_t limit, std::string_view raw) {
        return list_mime_attachments(as_raw(raw), ids, limit);
    };
    // Duplicates are found by number: "6" and "+6" differ as text but name the same part.
    auto duplicate = run({"6", "+6"}, kMessageContentLimit, nested);
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_TRUE(testing::is_protocol(duplicate.error(), "Duplicate attachment reference"));

    // Part 6 is readable by itself; the unknown 2 beside it must fail the call, not shorten the
    // list.
    auto unknown = run({"6", "2"}, kMessageContentLimit, nested);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_TRUE(testing::is_not_found(unknown.error()));

    // The 257 ids run from 0 to 256 and the raw text is no message, yet the error is about their
    // number. The count check therefore has to win over both parsing and the refusal of an id such
    // as 0.
    std::vector<std::string> many(257);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = std::to_string(i);
    auto too_many = run(many, kMessageContentLimit, "no message at all");
    ASSERT_FALSE(too_many.has_value());
    EXPECT_TRUE(testing::is_protocol(too_many.error(), "Too many attachments"));

    auto junk = run({"1"}, kMessageContentLimit, "no message at all");
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(testing::is_protocol(junk.error(), "Invalid MIME"));

    // 16 + 15 bytes: exactly at the budget passes, one byte less fails with that budget.
    EXPECT_TRUE(run({"5", "6"}, 31, nested).has_value());
    // The error names the limit that was given, 30, not the 31 bytes needed.
    auto over = run({"5", "6"}, 30, nested);
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(testing::is_too_large(over.error(), 30));
}

TEST(CalendarAttachments, CollectsDistinctInvitationsInDocumentOrder) {
    auto calendars = extract_calendar_attachments(as_raw(crlf(fixture("invitation.eml"))));
    ASSERT_TRUE(calendars.has_value());
    // The inline text/calendar and the base64 application/ics copy are the same text; FOLLOWUP.ICS is another.
    ASSERT_EQ(calendars->texts.size(), 2u);
    // A dropped repeat does not count as left out; the number covers only distinct texts past the
    // limit.
    EXPECT_EQ(calendars->left_out, 0u);
    EXPECT_TRUE(calendars->texts[0].starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST"));
    EXPECT_NE(calendars->texts[1].find("UID:followup@example.com"), std::string::npos);
}

// Builds a multipart message with one calendar attachment per body. The CR LF after a body belongs
// to the next boundary by the MIME rules, so a reader returns the body without it. `extra_headers`
// must end each header with its own CR LF, since the next append forms the blank line, and a body
// must not contain a line starting with "--b".
std::string calendar_message(const std::vector<std::string>& bodies, std::string_view extra_headers = "") {
    std::string raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const std::string& body : bodies) {
        raw += "--b\r\nContent-Type: text/calendar\r\nContent-Disposition: attachment\r\n";
        raw += extra_headers;
        raw += "\r\n" + body + "\r\n";
    }
    return raw + "--b--\r\n";
}

TEST(CalendarAttachments, Limits) {
    std::vector<std::string> texts;
    // The UID alone makes the texts distinct.
    for (int i = 0; i < 11; ++i) texts.push_back("BEGIN:VCALENDAR\r\nUID:" + std::to_string(i) + "\r\nEND:VCALENDAR");
    const std::vector<std::string> eight(texts.begin(), texts.begin() + 8);
    // Past eight distinct texts the first eight are read and the rest only counted; repeats count once.
    struct Case {
        std::string name;
        std::vector<std::string> bodies;
        std::size_t left_out;
    };
    // In the last row eight texts are read, then 8 and 9 are left out, the second 8 and the second
    // 0 add nothing, and 10 is left out: 3 in all. Repeats must therefore be recognised among the
    // left-out texts as well as the read ones.
    const std::vector<Case> cases = {
        {"eight", eight, 0},
        {"nine", std::vector<std::string>(texts.begin(), texts.begin() + 9), 1},
        {"eleven with repeats",
         {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7], texts[8], texts[9], texts[8],
          texts[0], texts[10]},
         3},
    };
    for (const Case& c : cases) {
        auto read = extract_calendar_attachments(as_raw(calendar_message(c.bodies)));
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(read->texts, eight) << c.name;
        EXPECT_EQ(read->left_out, c.left_out) << c.name;
    }

    // Too large a part is passed over; the invitation beside it stays.
    auto big = extract_calendar_attachments(as_raw(calendar_message({std::string(4194305, 'x'), eight[0]})));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->texts, std::vector<std::string>{eight[0]});
    // The first line is 17 bytes with its CR LF, so the body is 17 + 4194287 = 4194304 bytes (4
    // MiB), a size still accepted. The oversized part above is one byte longer.
    std::string at_limit = "BEGIN:VCALENDAR\r\n" + std::string(4194304 - 17, 'x');
    auto limit = extract_calendar_attachments(as_raw(calendar_message({at_limit})));
    ASSERT_TRUE(limit.has_value());
    EXPECT_EQ(limit->texts.size(), 1u);

    auto junk = extract_calendar_attachments(as_raw("plain words"));
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(testing::is_protocol(junk.error(), "Invalid MIME"));
}

TEST(GmailReceivedHeader, AcceptsOnlyTheImportHeaderInFront) {
    const std::string expected = "From: a@example.com\r\nSubject: x\r\n\r\nbody\r\n";
    const std::string header =
        "Received: from 123456789012 named unknown by gmailapi.google.com with HTTPREST; "
        "Mon, 2 Jan 2023 10:00:00 -0800\r\n";
    struct Case {
        std::string name;
        std::string candidate;
        bool result;
    };
    // Every refused candidate except the one ending in "extra" still ends with the expected bytes,
    // so comparing the tail alone would accept it; the text in front has to be checked as one
    // complete header. In the unfolded row the second line lacks leading white space and so starts
    // a new line of its own, and in the last row the header runs on into "From:".
    const std::vector<Case> cases = {
        {"identical", expected, true},
        {"import header", header + expected, true},
        {"folded with a tab",
         "Received: from 1 named unknown by gmailapi.google.com with HTTPREST;\r\n\tMon, 2 Jan 2023 10:00:00 "
         "-0800\r\n" +
             expected,
         true},
        {"21 digits",
         "Received: from 123456789012345678901 named unknown by gmailapi.google.com with HTTPREST; "
         "Mon, 2 Jan 2023 10:00:00 -0800\r\n" +
             expected,
         false},
        {"no HTTPREST",
         "Received: from 1 named unknown by gmailapi.google.com with Mon, 2 Jan 2023 10:00:00 -0800\r\n" + expected,
         false},
        {"bad date",
         "Received: from 1 named unknown by gmailapi.google.com with HTTPREST; Mon, 31 Feb 2023 10:00:00 "
         "-0800\r\n" +
             expected,
         false},
        {"other host",
         "Received: from 1 named unknown by mx.example.com with HTTPREST; Mon, 2 Jan 2023 10:00:00 "
         "-0800\r\n" +
             expected,
         false},
        {"too long",
         "Received: from 1 named unknown by gmailapi.google.com with HTTPREST; Mon, 2 Jan 2023 10:00:00 "
         "-0800\r\n\t" +
             std::string(2048, 'x') + "\r\n" + expected,
         false},
        {"not followed by the expected bytes", header + expected + "extra", false},
        {"unfolded second line",
         "Received: from 1 named unknown by gmailapi.google.com with HTTPREST;\r\nMon, 2 Jan "
         "2023 10:00:00 -0800\r\n" +
             expected,
         false},
        {"no final CR LF", header.substr(0, header.size() - 2) + " " + expected, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_gmail_api_received_header(as_raw(expected), as_raw(c.candidate)), c.result) << c.name;
    }
    // Identical input is accepted above, but two empty messages are not a match.
    EXPECT_FALSE(is_gmail_api_received_header(as_raw(""), as_raw("")));
}

TEST(GmailReceivedHeader, DateTimeFollowsRfc2822) {
    const std::string expected = "From: a@example.com\r\n\r\nbody\r\n";
    // 1 January 1899 was a Sunday, so that row is refused for its year and not its day name. The
    // year 23 has to be read as 2023, as 2 January 1923 was a Tuesday.
    const std::vector<std::pair<std::string, bool>> dates = {
        {"Mon, 2 Jan 2023 10:00:00 -0800", true},       {"2 Jan 2023 10:00 +0000", true},  // no day name, no seconds
        {"mon,02 JAN 2023 10:00:00 GMT", true},          // names ignore case; no space after the comma
        {"Mon, 2 Jan 23 10:00:00 PST", true},            // obsolete year and zone
        {"Mon, 2 Jan 2023 10:00:00 +0000 (UTC)", true},  // trailing comment
        {"Tue, 2 Jan 2023 10:00:00 -0800", false},       // 2 January 2023 was a Monday
        {"Mon, 2 Jan 2023 10:00:00 +0060", false},      {"Mon, 2 Jan 2023 24:00:00 +0000", false},
        {"Mon, 2 Jan 2023 10:00:00 J", false},          {"Mon, 2 Jan 2023 10:00:00", false},
        {"Mon, 2 Jan 2023 10:00:00 +0000 UTC", false},  {"Sun, 1 Jan 1899 10:00:00 +0000", false},
    };
    for (const auto& [date, result] : dates) {
        // The text around the date is a form accepted in the test above, so the date alone decides
        // the result.
        std::string candidate =
            "Received: from 1 named unknown by gmailapi.google.com with HTTPREST; " + date + "\r\n" + expected;
        EXPECT_EQ(is_gmail_api_received_header(as_raw(expected), as_raw(candidate)), result) << date;
    }
}

}  // namespace part_readers_test
}  // namespace quillpost::mime
