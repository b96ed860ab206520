// Header dates read with their offset: the forms RFC 2822 writes and the obsolete ones it asks readers to accept.

#include <gtest/gtest.h>

#include "quillpost/mime/date_time.hpp"

namespace quillpost::mime {
namespace rfc2822_date_test {

TEST(Rfc2822DateTime, ReadsWithTheOffsetAndRefusesTheRest) {
    struct Case {
        std::string_view text;
        std::string_view utc;  // empty: refused
        std::int32_t offset = 0;
    };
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
        if (c.utc.empty()) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(contracts::format_rfc3339(parsed->utc), c.utc) << c.text;
        EXPECT_EQ(parsed->offset_minutes, c.offset) << c.text;
    }
}

}  // namespace rfc2822_date_test
}  // namespace quillpost::mime
