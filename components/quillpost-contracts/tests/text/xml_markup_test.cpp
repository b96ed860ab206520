// The XML readers' shared pieces: the markup count taken before parsing, the repeated-name check and the scopes.
#include "quillpost/contracts/text/xml_markup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillpost::contracts::text {
namespace xml_markup_test {

TEST(XmlMarkup, CountsTagsAndAttributesButNotWhatOnlyLooksLikeThem) {
    struct Case {
        std::string_view text;
        std::size_t elements;    // the fewest elements the limit may allow for the text to pass
        std::size_t attributes;  // the same for attributes
    };
    const Case cases[] = {
        {"<a><b/><c></c></a>", 3, 0},
        {"<a x='1' y=\"2\"/>", 1, 2},
        {"<a x='>=' y=\"=>\"/>", 1, 2},                    // a quoted value may hold '>' and '='
        {"<a><!-- <b x=1> --><![CDATA[<c y=2>]]><?p <d z=3>?></a>", 1, 0},
        {"<?xml version=\"1.0\"?><!DOCTYPE a><a/>", 1, 0},  // declarations are passed over
        {"<a>x = y &lt; z</a>", 1, 0},                       // text between tags counts nothing
        {"<a x=1", 1, 1},                                    // cut off inside a tag
        {"<!-- never closed <a> <b> ", 0, 0},
    };
    // The counter of a text that arrives in pieces counts the same in every split.
    const auto exceeds_in_pieces = [](std::string_view text, XmlMarkupLimits limits, std::size_t piece) {
        XmlMarkupCounter counter(limits);
        bool exceeded = false;
        for (std::size_t end = std::min(piece, text.size());; end = std::min(end + piece, text.size())) {
            exceeded = counter.exceeds(text.substr(0, end));
            if (exceeded || end == text.size()) break;
        }
        return exceeded;
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(xml_markup_exceeds(c.text, {c.elements, c.attributes})) << c.text;
        if (c.elements > 0) EXPECT_TRUE(xml_markup_exceeds(c.text, {c.elements - 1, c.attributes})) << c.text;
        if (c.attributes > 0) EXPECT_TRUE(xml_markup_exceeds(c.text, {c.elements, c.attributes - 1})) << c.text;
        for (const std::size_t piece : {1, 2, 3, 5}) {
            EXPECT_FALSE(exceeds_in_pieces(c.text, {c.elements, c.attributes}, piece)) << c.text << " / " << piece;
            if (c.elements > 0) EXPECT_TRUE(exceeds_in_pieces(c.text, {c.elements - 1, c.attributes}, piece)) << c.text;
            if (c.attributes > 0)
                EXPECT_TRUE(exceeds_in_pieces(c.text, {c.elements, c.attributes - 1}, piece)) << c.text;
        }
    }
}

TEST(XmlMarkup, NamesRepeatAndScopesAnswerTheInnermostDeclaration) {
    std::vector<std::string_view> distinct = {"b", "a", "xmlns:a", "c"};
    EXPECT_FALSE(names_repeat(distinct));
    std::vector<std::string_view> repeated = {"b", "a", "c", "a"};
    EXPECT_TRUE(names_repeat(repeated));

    XmlNamespaceScopes scopes;
    scopes.open();
    scopes.declare("p", "urn:outer");
    scopes.declare("", "urn:default");
    scopes.open();
    scopes.declare("p", "urn:inner");
    EXPECT_EQ(scopes.lookup("p"), "urn:inner");
    EXPECT_EQ(scopes.lookup(""), "urn:default");
    EXPECT_EQ(scopes.lookup("q"), std::nullopt);
    scopes.close();
    EXPECT_EQ(scopes.lookup("p"), "urn:outer");
    scopes.close();
    EXPECT_EQ(scopes.lookup("p"), std::nullopt);
    EXPECT_EQ(scopes.lookup(""), std::nullopt);
}

}  // namespace xml_markup_test
}  // namespace quillpost::contracts::text
