/*
 * Checks which picture sources count as cid references and how attributes of a parsed document are
 * written back as text. The walk cases share one helper that parses, selects and drains the walk,
 * so each check compares a whole result list. The attribute cases query a single parsed document.
 */
#include <gtest/gtest.h>

#include "html_references.hpp"

namespace quillpost::mime {
namespace html_references_test {

// The nodes in images point into document, so document has to stay alive until the loop has run
// dry.
std::vector<std::string> walk_all(std::string_view markup, std::size_t count) {
    html::Document document = html::parse_document(markup);
    std::vector<html::Node*> images = html::select_all(document.root(), "img[src]");
    CidWalk walk{images, count};
    std::vector<std::string> ids;
    while (auto id = next_cid_reference(walk)) ids.push_back(*id);
    return ids;
}

TEST(CidReferences, YieldsCidSourcesWithinTheCount) {
    std::string_view markup =
        "<img src=\"cid:one@x\"><img src=\"https://example.com/a.png\"><img src=\"CID:upper@x\">"
        "<img src=\"cid:\"><img><img src=\"cid:two%20@x\">";
    // The prefix is matched in lower case only, a bare "cid:" yields an empty id, and percent
    // escapes stay undecoded.
    EXPECT_EQ(walk_all(markup, 256), (std::vector<std::string>{"one@x", "", "two%20@x"}));
    // The count limits ids yielded, not pictures visited: the second id comes from the fourth
    // picture.
    EXPECT_EQ(walk_all(markup, 2), (std::vector<std::string>{"one@x", ""}));
    EXPECT_TRUE(walk_all(markup, 0).empty());
    EXPECT_TRUE(walk_all("<p>no images</p>", 256).empty());
}

TEST(KeptAttributes, FormatsAndEscapes) {
    html::Document document = html::parse_document(
        "<html dir=\"rtl\" lang=\"he\"><body class='a&amp;b \"q\" <x> it&apos;s' id=main><p id=inner>x</p></body>"
        "</html>");
    // Values are decoded by the parser and escaped anew, so &apos; returns as a plain apostrophe.
    EXPECT_EQ(compose_kept_attributes(document, "body"), " class=\"a&amp;b &quot;q&quot; &lt;x&gt; it's\" id=\"main\"");
    EXPECT_EQ(compose_kept_attributes(document, "html"), " dir=\"rtl\"");
    EXPECT_EQ(compose_kept_attributes(document, "table"), "");
    EXPECT_EQ(format_attribute({}, "class"), std::nullopt);
    std::vector<html::Node*> body = html::select_all(document.root(), "body");
    EXPECT_EQ(format_attribute(body, "lang"), std::nullopt);
    EXPECT_EQ(format_attribute(body, "id"), " id=\"main\"");
}

}  // namespace html_references_test
}  // namespace quillpost::mime
