/*
 * Compares the address and signature text helpers with exact expected strings. Each test builds
 * its own inputs and shares no state, so order does not matter. Most cases sit at an edge: blank
 * or empty text, letter case, characters beyond ASCII.
 */
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "address_text.hpp"

namespace quillpost::ipc {
namespace address_text_test {

using contracts::Identity;

TEST(SenderNameFromLabel, KeepsPersonalNamesAndDropsEverythingElse) {
    struct Case {
        std::string label;
        std::string expected;
    };
    // The whole trimmed label is judged, so "WoRk" is dropped but "Work team" stays. Trimming
    // covers U+00A0 and U+3000 too, and 101 letters give an empty name, not a shortened one.
    const Case cases[] = {
        {"  Ada Lovelace \t", "Ada Lovelace"},
        {"\u00A0Jos\u00E9 Garc\u00EDa\u3000", "Jos\u00E9 Garc\u00EDa"},
        {"WoRk", ""},
        {" gmail ", ""},
        {"Personal", ""},
        {"ada@example.org", ""},
        {"https://example.org", ""},
        {"Ada\x01Lovelace", ""},
        {"Ada\u0085Lovelace", ""},
        {"   ", ""},
        {std::string(100, 'a'), std::string(100, 'a')},
        {std::string(101, 'a'), ""},
        {"Work team", "Work team"},
    };
    for (const auto& c : cases) EXPECT_EQ(sender_name_from_label(c.label), c.expected) << "[" << c.label << "]";
}

TEST(FormatAddressList, WritesNamesWhereGivenAndJoinsWithCommas) {
    const std::vector<AddressEntry> entries{
        {"a@example.org", std::nullopt}, {"b@example.org", "Bea Bee"}, {"c@example.org", ""}};
    EXPECT_EQ(format_address_list(entries), "a@example.org, Bea Bee <b@example.org>, c@example.org");
    EXPECT_EQ(format_address_list({}), "");
}

TEST(SignatureTextToHtml, EscapesAndBreaksLines) {
    EXPECT_EQ(signature_text_to_html(""), "");
    EXPECT_EQ(signature_text_to_html("a\nb"), "<p>a<br>b</p>");
    EXPECT_EQ(signature_text_to_html("<b>A & B</b>\n--"), "<p>&lt;b&gt;A &amp; B&lt;/b&gt;<br>--</p>");
}

TEST(IsUserAddress, ComparesWithoutRegardToCase) {
    const std::vector<Identity> identities{{"Me", "me@Example.org", {}, {}, {}, true},
                                           {"Sales", "sales@example.org", {}, {}, {}, false}};
    EXPECT_TRUE(is_user_address("primary@example.org", identities, "PRIMARY@example.ORG"));
    EXPECT_TRUE(is_user_address("primary@example.org", identities, "SALES@EXAMPLE.ORG"));
    EXPECT_TRUE(is_user_address("primary@example.org", identities, "me@example.org"));
    EXPECT_FALSE(is_user_address("primary@example.org", identities, "other@example.org"));
    // Only letter case is forgiven: the trailing space is not trimmed, so this address does not
    // match.
    EXPECT_FALSE(is_user_address("primary@example.org", identities, "sales@example.org "));
}

TEST(LowercaseAll, LowersAsciiLettersOnly) {
    // The two-byte U+00C4 must come through unchanged while the ASCII letters after it are
    // lowered.
    const std::vector<std::string> texts{"ABC-xyz", "\u00C4RGER", ""};
    EXPECT_EQ(lowercase_all(texts), (std::vector<std::string>{"abc-xyz", "\u00C4rger", ""}));
}

}  // namespace address_text_test
}  // namespace quillpost::ipc
