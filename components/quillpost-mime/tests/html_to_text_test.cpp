#include <gtest/gtest.h>

#include "html_named_references.hpp"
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

// Character references read alike with the tree and without it (the scan that HTML past the sanitise bounds is
// read by): named ones, the legacy names without their semicolon, and numeric ones, with or without it.
TEST(HtmlToText, ReferencesReadAlikeWithAndWithoutATree) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf&eacute; &copy; 2026, it&rsquo;s", "caf\u00e9 \u00a9 2026, it\u2019s"},
        {"&copy 2026 &eacute &AMP &ampx &lt;b&gt", "\u00a9 2026 \u00e9 & &x <b>"},
        {"&notit; &notin; &not", "\u00acit; \u2209 \u00ac"},
        {"&CounterClockwiseContourIntegral; &frac12; &there4;", "\u2233 \u00bd \u2234"},
        {"&bogus; &; & x &#; &#x; &#xg;", "&bogus; &; & x &#; &#x; &#xg;"},
        {"&#233 &#xE9 &#x110000; &#99999999999; &#0; &#xD800;", "\u00e9 \u00e9 \ufffd \ufffd \ufffd \ufffd"},
        {"don&#146;t &#150;", "don\u2019t \u2013"},
        {"&nbsp;&NotNestedGreaterGreater;&acE;", "\u00a0\u2aa2\u0338\u223e\u0333"},
    };
    for (const auto& [html, text] : cases) {
        EXPECT_EQ(html_to_text(html), text) << html;
        EXPECT_EQ(markup_to_text(html), text) << html;
    }
    // Every name HTML knows, followed by a letter (which a legacy name leaves as it stands) and by a semicolon.
    for (std::size_t i = 0; i < named_reference_count(); ++i) {
        for (const char* after : {"q", ";"}) {
            const std::string html = "a&" + std::string(named_reference_name(i)) + after;
            EXPECT_EQ(markup_to_text(html), html_to_text(html)) << html;
        }
    }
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
