#include "quillpost/contracts/text/ascii.hpp"

#include <gtest/gtest.h>

namespace quillpost::contracts::text {
namespace ascii_test {

TEST(AsciiCase, MapsOnlyLatinLetters) {
    EXPECT_EQ(to_ascii_lower("VEVENT-Mixed_09@[Z]"), "vevent-mixed_09@[z]");
    EXPECT_EQ(to_ascii_upper("vevent-mixed_09`{z}"), "VEVENT-MIXED_09`{Z}");
    // UTF-8 bytes and the neighbours of A-Z and a-z stay as they are.
    EXPECT_EQ(to_ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(to_ascii_upper("\xC3\xA9t"), "\xC3\xA9T");
    EXPECT_EQ(to_ascii_lower('@'), '@');
    EXPECT_EQ(to_ascii_upper('`'), '`');
}

TEST(AsciiCase, EqualityIgnoresOnlyAsciiCase) {
    EXPECT_TRUE(iequals_ascii("Content-Type", "content-TYPE"));
    EXPECT_TRUE(iequals_ascii("", ""));
    EXPECT_FALSE(iequals_ascii("abc", "abcd"));
    EXPECT_FALSE(iequals_ascii("@", "`"));
    EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
}

TEST(AsciiWhitespace, TrimsOnlyAsciiWhitespace) {
    EXPECT_EQ(trim_ascii_whitespace(" \t\r\n\fa b\f\n"), "a b");
    EXPECT_EQ(trim_ascii_whitespace(" \t "), "");
    EXPECT_EQ(trim_ascii_whitespace(""), "");
    EXPECT_EQ(trim_ascii_whitespace("\v\xC2\xA0x\xC2\xA0"), "\v\xC2\xA0x\xC2\xA0");
}

}  // namespace ascii_test
}  // namespace quillpost::contracts::text
