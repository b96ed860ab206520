#include "quillpost/mime/html_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillpost::mime::html {
namespace {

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

TEST(HtmlDocument, DeepNestingNeedsNoStack) {
    std::string html;
    for (int i = 0; i < 200000; ++i) html += "<span>";
    html += "x";
    Document fragment = parse_fragment(html);
    std::string out = serialize_children(fragment.root());
    EXPECT_EQ(out.size(), 200000u * (6 + 7) + 1);
    EXPECT_EQ(fragment.root().text_content(), "x");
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

}  // namespace
}  // namespace quillpost::mime::html
