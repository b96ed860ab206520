#include "quillpost/mime/html_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "markup_bounds.hpp"

namespace quillpost::mime::html {
namespace html_document_test {

TEST(HtmlDocument, FragmentRoundTripsThroughTheSerialiser) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"<p class=x>a &amp; b</p>", "<p class=\"x\">a &amp; b</p>"},
        {"<b><i>x</b>y</i>", "<b><i>x</i></b><i>y</i>"},  // adoption agency
        {"<img src=a alt='1 > 0 \"q\"'>", "<img src=\"a\" alt=\"1 &gt; 0 &quot;q&quot;\">"},
        {"<br><hr><wbr>", "<br><hr><wbr>"},
        {"a\xC2\xA0<b>&lt;</b>", "a&nbsp;<b>&lt;</b>"},
        {"<!-- c -->t", "<!-- c -->t"},
        {"<table><td>x</table>", "<table><tbody><tr><td>x</td></tr></tbody></table>"},
        {"<style>p > a { }</style>", "<style>p > a { }</style>"},
        {"<svg><foreignobject></foreignobject></svg>", "<svg><foreignObject></foreignObject></svg>"},
        {"<svg><a xlink:href=x></a></svg>", "<svg><a xlink:href=\"x\"></a></svg>"},
        {"<x-Custom A=1>z</x-custom>", "<x-custom a=\"1\">z</x-custom>"},
    };
    for (const Case& c : cases) {
        Document fragment = parse_fragment(c.input);
        EXPECT_EQ(serialize_children(fragment.root()), c.expected) << c.input;
    }
}

TEST(HtmlDocument, DocumentHasHtmlHeadAndBody) {
    Document document = parse_document("<!doctype html><title>t</title><p id=a>x");
    ASSERT_NE(document.head(), nullptr);
    ASSERT_NE(document.body(), nullptr);
    EXPECT_EQ(serialize_children(*document.body()), "<p id=\"a\">x</p>");
    EXPECT_EQ(document.doctype.value_or(""), "html");
    EXPECT_EQ(document.head()->text_content(), "t");
    EXPECT_EQ(serialize_document(document),
              "<!DOCTYPE html><html><head><title>t</title></head><body><p id=\"a\">x</p></body></html>");
}

TEST(HtmlDocument, TreeEditsKeepSiblingLinksWhole) {
    Document fragment = parse_fragment("<div><span>a</span><em>b</em></div><p>c</p>");
    Node* div = fragment.root().first_child();
    div->unwrap();
    EXPECT_EQ(serialize_children(fragment.root()), "<span>a</span><em>b</em><p>c</p>");
    Node* em = fragment.root().first_child()->next_sibling();
    em->set_attribute("title", "t");
    em->set_attribute("TITLE", "u");
    EXPECT_EQ(serialize_node(*em), "<em title=\"u\">b</em>");
    em->detach();
    EXPECT_EQ(serialize_children(fragment.root()), "<span>a</span><p>c</p>");
    Node* p = fragment.root().last_child();
    set_inner_html(*p, "<b>n</b><td>ignored cell</td>");
    EXPECT_EQ(serialize_children(fragment.root()), "<span>a</span><p><b>n</b>ignored cell</p>");
}

std::size_t tree_depth(const Node& root) {
    std::size_t deepest = 0;
    for (const Node* node = root.next_in(&root); node != nullptr; node = node->next_in(&root)) {
        std::size_t depth = 0;
        for (const Node* up = node; up != &root; up = up->parent()) ++depth;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

TEST(HtmlDocument, NestingIsCappedAsBrowsersDo) {
    // Below the cap nothing changes, also around comments, raw text and quoted ">" in attributes.
    std::string legit = "<!-- <div> --><script>'<div>'</script><p title='>'>";
    for (int i = 0; i < 500; ++i) legit += "<div>";
    legit += "x";
    Document kept = parse_fragment(legit);
    EXPECT_EQ(tree_depth(kept.root()), 501u);

    // Hundreds of thousands of open elements: parsed in linear time, the content kept at the deepest level.
    for (const char* tag : {"<div>", "<b>", "<span class=x>", "<table>", "<x-y>"}) {
        std::string hostile;
        for (int i = 0; i < 200000; ++i) hostile += tag;
        hostile += "end";
        Document fragment = parse_fragment(hostile);
        EXPECT_LE(tree_depth(fragment.root()), 4 * 512u + 2) << tag;
        EXPECT_EQ(fragment.root().text_content(), "end") << tag;
        EXPECT_FALSE(serialize_children(fragment.root()).empty());
    }
    // Markup that a text scan could misread, each repeated so that every misreading would let the depth grow: an
    // "=" where an attribute name starts, an end tag that only begins like the raw text's own, a script's text
    // that hides its end tag, ruby annotations outside a ruby, list items and end tags the parser ignores or
    // applies to one element only, and foreign content, a select or a template's
    // columns, in which a style or title is not raw text.
    for (std::string_view unit : {"<div =\">\">",
                                  "<div><style></stylex></div></style>",
                                  "<div><script><!--<script></script></div>--></script>",
                                  "<rt>",
                                  "<rb>",
                                  "<rtc>",
                                  "<svg><title><div>",
                                  "<math><style><div>",
                                  "<svg><plaintext><div>",
                                  "<svg><foreignObject><div></svg></div></foreignObject><style><div>",
                                  "<select><title></select><div>",
                                  "<template><select><xmp></template><div>",
                                  "<template><col><title></template><div>",
                                  "<frameset><script>",
                                  "<li><dd>",
                                  "<li><ul></li>",
                                  "<span><div></span>",
                                  "<h1><h2></h1>",
                                  "<form><div></form>",
                                  "<optgroup></noscript><noscript><div>"}) {
        std::string misread;
        for (int i = 0; i < 3000; ++i) misread += unit;
        EXPECT_LE(tree_depth(parse_fragment(misread).root()), 4 * 512u + 2) << unit;
        EXPECT_LE(tree_depth(parse_document(misread).root()), 4 * 512u + 4) << unit;
    }
    // Formatting elements that the parser reopens after an end tag closed them: misnested end tags, blocks and
    // tables closed around them, and copies made below a block, with attributes that differ so that the parser
    // keeps every one. Cells forget what was opened inside them, and still count while open.
    const std::vector<std::pair<std::string, std::string>> reopened = {
        {"misnested end tag", "<a><b><i><u><s><em><strong>x</a>"},
        {"paragraph closed around it", "<p><b class=N>x</p>"},
        {"block closed around it", "<div><font color=N>x</div>"},
        {"table closed around it", "<table><i title=N></table>x"},
        {"block inside", "<b id=N><div>x</b>"},
        {"list item closed around it", "<li><s class=N>x<li>"},
        {"cell closed around it", "<table><tr><td><u class=N><td>x"},
    };
    for (const auto& [name, unit] : reopened) {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            std::string repeated = unit;
            if (const std::size_t n = repeated.find('N'); n != std::string::npos) {
                repeated.replace(n, 1, std::to_string(i));
            }
            text += repeated;
        }
        const Document fragment = parse_fragment(text);
        EXPECT_LE(tree_depth(fragment.root()), 4 * 512u + 2) << name;
        EXPECT_LE(tree_depth(parse_document(text).root()), 4 * 512u + 4) << name;
        // Each tag costs at most the formatting elements that the parser reopens after it.
        std::size_t nodes = 0;
        for (const Node* node = fragment.root().next_in(&fragment.root()); node != nullptr;
             node = node->next_in(&fragment.root()))
            ++nodes;
        const auto tags = static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
        EXPECT_LE(nodes, (detail::kMaxReopened + 2) * tags) << name;
    }
    // Formatting that cells, rows and tables open and close as they should costs nothing of the bound.
    std::string cells = "<table>";
    for (int i = 0; i < 2000; ++i) cells += "<tr><td><font color=" + std::to_string(i) + ">x<td><b>y</b></tr>";
    cells += "</table><div><b>kept</b></div>";
    EXPECT_NE(serialize_children(parse_fragment(cells).root()).find("<div><b>kept</b></div>"), std::string::npos);

    // An unclosed "<!-->" is a whole comment and hides nothing.
    std::string comment = "<!-->";
    for (int i = 0; i < 100000; ++i) comment += "<div>";
    EXPECT_LE(tree_depth(parse_fragment(comment).root()), 513u);
}

std::string attribute_list(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=1";
    return out;
}

// Hostile shapes that made parsing slow down with the square of their length; each is a few megabytes, which took
// minutes before and now parses in well under a second.
TEST(HtmlDocument, ManyCommentsOrAttributesParseInLinearTime) {
    std::string comments;
    while (comments.size() < (2u << 20)) comments += "<!--x-->";
    Document parsed = parse_fragment(comments + "<p>end</p>");
    EXPECT_EQ(parsed.root().last_child()->name(), "p");
    EXPECT_EQ(parsed.root().text_content(), "end");

    Document attributes = parse_fragment("<div" + attribute_list(200000) + ">x</div>");
    const Node* div = attributes.root().first_child();
    ASSERT_NE(div, nullptr);
    ASSERT_EQ(div->attributes().size(), detail::kMaxAttributes);
    EXPECT_EQ(div->attributes().back().name, "a" + std::to_string(detail::kMaxAttributes - 1));
    EXPECT_EQ(div->text_content(), "x");
}

TEST(HtmlDocument, AttributesPastTheCapAreDroppedBeforeParsing) {
    const std::string kept = attribute_list(detail::kMaxAttributes);
    const std::string extra = attribute_list(5);
    std::string slashed;  // names without values, joined by "/"
    for (std::size_t i = 0; i < detail::kMaxAttributes; ++i) slashed += "/a" + std::to_string(i);
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"<p" + kept + ">x</p>", "<p" + kept + ">x</p>"},
        {"<p" + kept + extra + ">x</p>", "<p" + kept + " >x</p>"},
        {"<p" + kept + extra + "/>x", "<p" + kept + " >x"},
        // Values that hold ">" or spaces, names joined by "/" or after a quoted value, "=" where a name starts.
        {"<p" + kept + " b='>' c=\"d e\">x", "<p" + kept + " >x"},
        {"<p" + slashed + "/b/c>x", "<p" + slashed + "/>x"},
        {"<p" + kept + " =x =y>x", "<p" + kept + " >x"},
        // An end tag's attributes are read (and thrown away) by the parser too.
        {"<p>x</p" + kept + extra + ">", "<p>x</p" + kept + " >"},
        // A tag the text ends in is dropped by the parser anyway.
        {"x<p" + kept + extra, "x<p" + kept + " "},
        // In foreign content a style is no raw text: its tags are read, so they are cut as well.
        {"<svg><style><p" + kept + extra + ">", "<svg><style><p" + kept + " >"},
        // In HTML the raw text of a style holds no tag.
        {"<style><p" + kept + extra + "></style>", "<style><p" + kept + extra + "></style>"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::bound_markup(c.input), c.expected) << c.input.substr(0, 40);
}

TEST(HtmlDocument, CommentsEndWhereTheTokenizerEndsThem) {
    // The nesting scan reads a comment's markup as text: a comment that ended too early would count the hidden
    // elements, one that ended too late would hide the real ones.
    std::string hidden;
    std::string shown;
    for (std::size_t i = 0; i < 600; ++i) hidden += "<div>";
    for (std::size_t i = 0; i < detail::kMaxNesting; ++i) shown += "<div>";
    for (std::string_view ending : {"-->", "--!>", "--->", " -- -->", "-- >-->"}) {
        const std::string input = "<!--" + hidden + std::string(ending) + hidden + "x";
        EXPECT_EQ(detail::bound_markup(input), "<!--" + hidden + std::string(ending) + shown + "x") << ending;
    }
    for (std::string_view empty : {"<!-->", "<!--->"}) {
        const std::string input = std::string(empty) + hidden + "x";
        EXPECT_EQ(detail::bound_markup(input), std::string(empty) + shown + "x") << empty;
    }
}

TEST(HtmlSelector, MatchesTheFormsInUse) {
    Document document = parse_document(
        "<blockquote data-q=1 class='a b'><p id=x>1</p></blockquote><blockquote><p lang=en-GB>2</p></blockquote>"
        "<img src='cid:a'><img>");
    Node& root = document.root();
    EXPECT_EQ(select_all(root, "blockquote[data-q]").size(), 1u);
    EXPECT_EQ(select_all(root, "BLOCKQUOTE").size(), 2u);
    EXPECT_EQ(select_all(root, "img[src]").size(), 1u);
    EXPECT_EQ(select_all(root, "img[src^='cid:']").size(), 1u);
    EXPECT_EQ(select_all(root, ".b > #x").size(), 1u);
    EXPECT_EQ(select_all(root, "blockquote p").size(), 2u);
    EXPECT_EQ(select_all(root, "[lang|=en]").size(), 1u);
    EXPECT_EQ(select_all(root, "body, html").size(), 2u);
    EXPECT_EQ(select_all(root, "html").front()->name(), "html");
    EXPECT_FALSE(Selector::parse("a:hover").has_value());
    EXPECT_FALSE(Selector::parse("").has_value());
    EXPECT_TRUE(select_all(root, "[x=").empty());
}

}  // namespace html_document_test
}  // namespace quillpost::mime::html
