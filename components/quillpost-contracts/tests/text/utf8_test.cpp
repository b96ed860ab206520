/*
 * Runs the UTF-8 helpers over byte strings spelled in hex escapes: measuring one sequence at an
 * offset, validating a text, decoding while a position advances, and appending a code point. A
 * length of 0 means the bytes there form no well-formed sequence. The tables sit on the edges of
 * each length, so a bound that is off by one shows up as a failed row.
 */
#include "quillpost/contracts/text/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillpost::contracts::text {
namespace utf8_test {

TEST(Utf8, SequenceBoundaries) {
    const struct {
        std::string bytes;
        std::size_t length;
    } cases[] = {
        {"a", 1},
        {"\xC2\x80", 2},
        {"\xDF\xBF", 2},
        {"\xC0\x80", 0},  // overlong NUL
        {"\xC1\xBF", 0},
        {"\xE0\xA0\x80", 3},
        {"\xE0\x9F\xBF", 0},  // overlong
        {"\xED\x9F\xBF", 3},
        {"\xED\xA0\x80", 0},  // surrogate
        {"\xEF\xBF\xBF", 3},
        {"\xF0\x90\x80\x80", 4},
        {"\xF0\x8F\xBF\xBF", 0},  // overlong
        {"\xF4\x8F\xBF\xBF", 4},
        {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\x80", 0},
        {"\xE2\x82", 0},  // truncated
        {"\xE2\x28\xA1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.length);
        // Each row holds one sequence at most, so the text is valid exactly when the measured
        // length covers it; refused rows compare 0 with a size of at least 1.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.length == c.bytes.size());
    }
}

TEST(Utf8, ValidatesWholeText) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("caf\xC3"));
    EXPECT_FALSE(
        is_valid_utf8("ok\xFF"
                      "ok"));
    EXPECT_EQ(utf8_sequence_length("x\xC3\xA9", 1), 2u);
    // Long runs of ASCII are stepped over by the word: a bad or cut sequence is found wherever it stands in or after
    // one, and a good sequence across the end of a word is taken whole.
    for (std::size_t before = 0; before <= 17; ++before) {
        // With 6 letters in front, the four-byte sequence fills bytes 6 to 9 and so crosses an
        // eight-byte boundary.
        const std::string ascii(before, 'a');
        SCOPED_TRACE(before);
        EXPECT_TRUE(is_valid_utf8(ascii));
        EXPECT_TRUE(is_valid_utf8(ascii + "\xF0\x9F\x98\x80" + ascii));
        EXPECT_FALSE(is_valid_utf8(ascii + "\xFF" + ascii));
        EXPECT_FALSE(is_valid_utf8(ascii + "\xF0\x9F\x98"));
        // The good sequence in the middle checks that validation carries on correctly after
        // leaving an ASCII run.
        EXPECT_FALSE(is_valid_utf8(ascii + "\xC3\xA9" + ascii + "\xED\xA0\x80" + ascii));
    }
}

TEST(Utf8, DecodesScalarValuesAndStopsAtMalformedBytes) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80";
    std::size_t pos = 0;
    EXPECT_EQ(decode_utf8(text, pos), U'a');
    EXPECT_EQ(decode_utf8(text, pos), U'\u00E9');
    EXPECT_EQ(decode_utf8(text, pos), U'\u20AC');
    EXPECT_EQ(decode_utf8(text, pos), U'\U0001F600');
    // 1 + 2 + 3 + 4 bytes have been consumed.
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(decode_utf8(text, pos), std::nullopt);  // a surrogate
    // A failed decode leaves the position on the offending byte.
    EXPECT_EQ(pos, 10u);
}

TEST(Utf8, AppendsEachLengthAndRoundTrips) {
    const struct {
        char32_t cp;
        std::string bytes;
    } cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        // The starting character shows that appending keeps what the string already holds.
        std::string out = "<";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, "<" + c.bytes) << static_cast<unsigned>(c.cp);
        EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.bytes.size());
    }
}

}  // namespace utf8_test
}  // namespace quillpost::contracts::text
