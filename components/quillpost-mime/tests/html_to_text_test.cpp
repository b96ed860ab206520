#include <gtest/gtest.h>

#include "html_to_text.hpp"

namespace quillpost::mime::detail {
namespace html_to_text_test {

TEST(HtmlToText, Layout) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain words", "plain words"},
        {"<p>one</p><p>two</p>", "one\n\ntwo"},
        {"<div>a</div><div>b</div>", "a\nb"},
        {"a<br>b<br/><br>c", "a\nb\n\nc"},
        {"  lots   of\n\twhite   space  ", "lots of white space"},
        {"<b>bold</b> and <i>italic</i>", "bold and italic"},
        {"<ul><li>x</li><li>y</li></ul>after", "- x\n- y\n\nafter"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", "a b\nc d"},
        {"<pre>keep   this\n  indented</pre>", "keep   this\n  indented"},
        {"<head><title>t</title><style>p{}</style></head><body>x<script>bad()</script></body>", "x"},
        {"&lt;tag&gt; &amp; &quot;q&quot; &#233;", "<tag> & \"q\" é"},
        {"<p>unclosed <div>nested", "unclosed\n\nnested"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
}

TEST(HtmlToText, DeepNestingDoesNotExhaustTheStack) {
    std::string html;
    for (int i = 0; i < 4000; ++i) html += "<span>";
    html += "deep";
    EXPECT_EQ(html_to_text(html), "deep");
}

// A body far larger than anyone reads as text is converted only in its first part, and never cut inside a
// character.
TEST(HtmlToText, ConvertsABoundedPrefixOfHugeBodies) {
    std::string html = "<p>start!</p>";  // an odd length, so that an é straddles the bound
    while (html.size() < kMaxHtmlForText + 1) html += "\u00e9";
    html += "<p>tail</p>";
    std::string text = html_to_text(html);
    EXPECT_TRUE(text.starts_with("start!\n\n\u00e9"));
    EXPECT_EQ(text.find("tail"), std::string::npos);
    EXPECT_EQ(text.find("\uFFFD"), std::string::npos);
    EXPECT_LE(text.size(), kMaxHtmlForText);
}

}  // namespace html_to_text_test
}  // namespace quillpost::mime::detail
