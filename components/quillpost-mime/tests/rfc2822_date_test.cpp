// Header dates read with their offset: the forms RFC 2822 writes and the obsolete ones it asks readers to accept.

#include <gtest/gtest.h>

#include "quillpost/mime/date_time.hpp"

namespace quillpost::mime {
namespace rfc2822_date_test {

TEST(Rfc2822DateTime, ReadsWithTheOffsetAndRefusesTheRest) {
    struct Case {
        std::string_view text;
        std::string_view utc;  // empty: refused
        // Minutes east of UTC, negative to the west. Refused rows leave it at 0, and it is not
        // compared for them.
        std::int32_t offset = 0;
    };
    // The offset is subtracted to reach UTC: -0330 is -(3 * 60 + 30) = -210 minutes, so 10:52
    // becomes 14:22. Short years are completed, 24 to 2024 and both 99 and 099 to 1999. The leap
    // second must stay :60 and not roll over into the next day.
    const Case cases[] = {
        {"Mon, 1 Apr 2024 10:52:37 +0200", "2024-04-01T08:52:37Z", 120},
        {"  1 Apr 2024 10:52 -0330 (comment (nested))", "2024-04-01T14:22:00Z", -210},
        {"Mon,1 Apr 24 00:00:00 EDT", "2024-04-01T04:00:00Z", -240},
        {"1 Jan 99 12:00:00 gmt", "1999-01-01T12:00:00Z", 0},
        {"1 Jan 099 12:00:00 Z", "1999-01-01T12:00:00Z", 0},
        {"31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:60Z", 0},
        {"Tue, 1 Apr 2024 10:00:00 +0000", ""},  // not a Tuesday
        {"31 Apr 2024 10:00:00 +0000", ""},
        {"1 Apr 2024 24:00:00 +0000", ""},
        {"1 Apr 2024 10:00:00 +0060", ""},
        {"1 Apr 2024 10:00:00 J", ""},
        {"1 Apr 2024 10:00:00", ""},
        {"1 Apr 2024 10:00:00 +0000 trailing", ""},
        {"2024-04-01T10:00:00Z", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_rfc2822_date_time(c.text);
        // A refused row must stop here, since there is no value to dereference below.
        if (c.utc.empty()) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        // Comparing the formatted text checks every field at once, including the seconds that
        // default to 00 when the header omits them.
        EXPECT_EQ(contracts::format_rfc3339(parsed->utc), c.utc) << c.text;
        EXPECT_EQ(parsed->offset_minutes, c.offset) << c.text;
    }
}

TEST(MessageArrivalTime, TheTopmostReceivedDateElseTheDateField) {
    struct Case {
        std::string_view name;
        std::string_view raw;
        std::string_view utc;  // empty: none
    };
    // Each server puts its Received field on top, so the topmost one is the latest hop: 12:00:05
    // +0100 gives 11:00:05Z, though the other dates are earlier. The second row has bare LF line
    // ends and an upper-case field name, and its readable Received line comes after the blank
    // line, where it is body text; 09:30 +0100 from DATE gives 08:30Z.
    const Case cases[] = {
        {"the last hop wins over the Date field and earlier hops",
         "Return-Path: <ann@example.org>\r\n"
         "Received: from mx.example.org by mail.example.net with ESMTPS id 4F2;\r\n"
         "\tTue, 3 Mar 2026 12:00:05 +0100\r\n"
         "Received: from ann.example.org by mx.example.org; Tue, 3 Mar 2026 10:59:59 +0000\r\n"
         "Date: Tue, 3 Mar 2026 10:59:00 +0000\r\n\r\nbody\r\n",
         "2026-03-03T11:00:05Z"},
        {"without a readable Received date, the Date field",
         "Received: by local.host (unknown)\nReceived: from x; not a date\nDATE: Mon, 02 Mar 2026 09:30:00 +0100\n"
         "\nReceived: from later; Mon, 9 Mar 2026 09:30:00 +0000\n",
         "2026-03-02T08:30:00Z"},
        {"a Date field after the blank line is body text", "Subject: x\r\n\r\nDate: Mon, 02 Mar 2026 09:30:00 +0100\r\n",
         ""},
        {"nothing readable", "Subject: no dates\r\nDate: yesterday\r\n\r\n", ""},
        {"no header block at all", "", ""},
    };
    for (const auto& c : cases) {
        const auto arrived = message_arrival_time(c.raw);
        // Having no readable date is an ordinary outcome, shown by an empty result even for empty
        // input.
        if (c.utc.empty()) {
            EXPECT_FALSE(arrived.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(arrived.has_value()) << c.name;
        EXPECT_EQ(contracts::format_rfc3339(*arrived), c.utc) << c.name;
    }
}

}  // namespace rfc2822_date_test
}  // namespace quillpost::mime
