/*
 * Checks three compose text helpers against fixed inputs: the cleaning of a signature name, the
 * joining of addresses into one header-style line, and the conversion of plain text to HTML lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/draft_text.hpp"

namespace quillpost::core::compose {
namespace {

TEST(SignatureName, KeepsPersonalNamesAndDropsEverythingElse) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Trimming covers Unicode spaces such as U+00A0 and U+3000. "WoRk" is dropped in spite of its
    // case while "Work team" stays, so a generic word has to be the whole name. A lone 0xC3 byte
    // is incomplete UTF-8. The limit lies at 100: 100 letters stay, 101 give an empty result.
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
        {"Ada\xC3Lovelace", ""},
        {"   ", ""},
        {std::string(100, 'a'), std::string(100, 'a')},
        {std::string(101, 'a'), ""},
        {"Work team", "Work team"},
    };
    for (const auto& c : cases) EXPECT_EQ(signature_name(c.name), c.expected) << "[" << c.name << "]";
}

TEST(AddressList, WritesNamesWhereGivenAndJoinsWithCommas) {
    // A missing name and an empty name both have to give the bare address, without angle brackets.
    const std::vector<contracts::Address> addresses{
        {std::nullopt, "a@example.org"}, {"Bea Bee", "b@example.org"}, {"", "c@example.org"}};
    EXPECT_EQ(address_list(addresses), "a@example.org, Bea Bee <b@example.org>, c@example.org");
    EXPECT_EQ(address_list({}), "");
}

TEST(HtmlLines, EscapesAndBreaksLines) {
    EXPECT_EQ(html_lines(""), "");
    EXPECT_EQ(html_lines("a\nb"), "a<br>b");
    EXPECT_EQ(html_lines("<b>A & B</b>\n--"), "&lt;b&gt;A &amp; B&lt;/b&gt;<br>--");
}

}  // namespace
}  // namespace quillpost::core::compose
