#include "quillpost/contracts/text/encodings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillpost::contracts::text {
namespace encodings_test {

TEST(HexDigitValue, AcceptsBothCasesOnly) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\xC3'}) EXPECT_EQ(hex_digit_value(c), -1) << c;
}

TEST(Base64, RoundTripsEveryRemainder) {
    for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                    std::string("foo\xff\xfe"), std::string("\0\x01\x02\x03", 4)}) {
        for (const auto form : {Base64Form::Padded, Base64Form::Unpadded}) {
            const auto decoded = decode_base64(encode_base64(bytes, form), form);
            ASSERT_TRUE(decoded) << bytes;
            EXPECT_EQ(*decoded, bytes);
        }
    }
    EXPECT_EQ(encode_base64("foo\xff\xfe"), "Zm9v//4=");
    EXPECT_EQ(encode_base64("f", Base64Form::Unpadded), "Zg");
}

TEST(Base64, PaddedIsStrict) {
    EXPECT_EQ(decode_base64("").value(), "");
    EXPECT_EQ(decode_base64("Zg==").value(), "f");
    EXPECT_EQ(decode_base64("Zm8=").value(), "fo");
    EXPECT_EQ(decode_base64("Zm9v").value(), "foo");
    for (const std::string_view bad : {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm9-"}) {
        EXPECT_FALSE(decode_base64(bad)) << bad;
    }
}

TEST(Base64, UnpaddedRefusesPaddingStraysAndSpareBits) {
    EXPECT_EQ(decode_base64("Zm8", Base64Form::Unpadded).value(), "fo");
    EXPECT_EQ(decode_base64("AQGAAQ", Base64Form::Unpadded).value(), std::string("\x01\x01\x80\x01", 4));
    // "Zh" carries a set bit after the one byte it spells.
    for (const std::string_view bad : {"Zg==", "Z", "Zm9vZ", "Zh", "Zm 8"}) {
        EXPECT_FALSE(decode_base64(bad, Base64Form::Unpadded)) << bad;
    }
}

TEST(Base64, LenientPassesOverWhatIsNotBase64) {
    EXPECT_EQ(decode_base64("Zm9v", Base64Form::Lenient).value(), "foo");
    EXPECT_EQ(decode_base64("Zm 8=", Base64Form::Lenient).value(), "fo");
    EXPECT_EQ(decode_base64("Zm9v\r\nYmFy", Base64Form::Lenient).value(), "foobar");
    EXPECT_EQ(decode_base64("Z", Base64Form::Lenient).value(), "");
}

TEST(EscapeHtml, EachFormReplacesItsCharacters) {
    const std::string_view text = "A & B <x> \"q\" 'a' &amp;";
    EXPECT_EQ(escape_html(text), "A &amp; B &lt;x&gt; \"q\" 'a' &amp;amp;");
    EXPECT_EQ(escape_html(text, HtmlEscaping::Attribute), "A &amp; B &lt;x&gt; &quot;q&quot; 'a' &amp;amp;");
    EXPECT_EQ(escape_html(text, HtmlEscaping::Xml), "A &amp; B &lt;x&gt; &quot;q&quot; &apos;a&apos; &amp;amp;");
    EXPECT_EQ(escape_html("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(PercentDecode, LeavesStrayPercentSigns) {
    EXPECT_EQ(percent_decode("a%20b%zz%4"), "a b%zz%4");
    EXPECT_EQ(percent_decode("%C3%A9%"), "\xC3\xA9%");
    EXPECT_EQ(percent_decode("%2f%2F+"), "//+");
}

}  // namespace encodings_test
}  // namespace quillpost::contracts::text
