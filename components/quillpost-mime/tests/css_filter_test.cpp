/*
 * Checks the CSS filter from the bottom up: tokens, then declarations of a style attribute, then
 * whole stylesheets, scoped stylesheets and finally the styles collected from an HTML document.
 * Most checks compare exact output, so they fix the filter's spelling (semicolons, quotes, spaces)
 * as well as what it drops. The limits are tested on both sides where possible, with a harmless
 * rule after the refused one to show that filtering goes on.
 */
#include "css_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillpost::mime {
namespace css_filter_test {

TEST(CssSyntax, TokenizesEscapesNumbersAndUrls) {
    // "\75 " is the escape for "u", and its space belongs to the escape, so the first name reads
    // as url. In "5\65 3" the unit is "e3": written back without the escape it would be 5e3, a
    // plain number.
    auto tokens = css::tokenize("\\75 rl(x) url( 'y' ) 1.50e+1px 5\\65 3 #1a -->");
    std::string joined;
    for (const auto& token : tokens) joined += css::serialize_token(token);
    // The escaped function name is "url" with an unquoted argument: one url token.
    EXPECT_EQ(tokens[0].type, css::TokenType::Url);
    // Index 1 is the white space between the two. A quoted argument makes url( a function token
    // rather than a url token.
    EXPECT_EQ(tokens[2].type, css::TokenType::Function);
    EXPECT_EQ(joined, "url(\"x\") url( \"y\" ) 1.50e+1px 5\\65 3 #1a -->");
}

TEST(CssFilter, StyleDeclarations) {
    struct Case {
        const char* input;
        // Nothing means that no declaration survived, which differs from an empty string.
        std::optional<std::string> expected;
    };
    // A refused declaration goes alone where its end can be found: the line break ends the
    // unterminated string, the semicolon ends that declaration, and color:green is kept. Escapes
    // are resolved before names are judged, so "exp\ression(" fares like "expression(". A "<"
    // inside a string is written as "\3c ", so the result cannot close a surrounding style
    // element.
    const Case cases[] = {
        {"color:red;position:fixed;background:url(x.png)", "color:red;"},
        {"", std::nullopt},
        {"position:absolute", std::nullopt},
        {"COLOR : Blue !important ; margin:0 auto", "color:Blue;margin:0 auto;"},
        {"font-family:'</style><script>x</script>'", "font-family:\"\\3c /style>\\3c script>x\\3c /script>\";"},
        {"width:expression(alert(1))", std::nullopt},
        {"width:exp\\ression(alert(1))", std::nullopt},
        {"background:\\75 rl(http://x/)", std::nullopt},
        {"background:u\\rl('http://x/')", std::nullopt},
        {"background-image:image-set('x' 1x)", std::nullopt},
        {"color:var(--x)", std::nullopt},
        {"width:calc(1px + min(2px, 3%))", "width:calc(1px + min(2px, 3%));"},
        {"color:rgb(1 2 3 / 50%);b{}", "color:rgb(1 2 3 / 50%);"},
        {"color:red}p{color:blue", std::nullopt},
        {"color:@import", std::nullopt},
        {"color:[x]", std::nullopt},
        {"color:red/*x*/blue", "color:red blue;"},
        {"margin:0 /*x*/ /**/auto", "margin:0 auto;"},
        {"behavior:url(x.htc);-moz-binding:url(x)", std::nullopt},
        {"color:\"unterminated\n;color:green", "color:green;"},
        {"color:reva<!--(x)", std::nullopt},
        {"width:1px<2px", std::nullopt},
        {"font-family:a\\3c b", "font-family:a\\3c b;"},
        {"color:red -->", "color:red -->;"},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_style_declarations(c.input), c.expected) << c.input;
}

// Twelve nested functions are accepted and a thirteenth is refused.
TEST(CssFilter, ValueNestingAndSizeLimits) {
    std::string nested = "width:";
    for (int i = 0; i < 12; ++i) nested += "calc(";
    nested += "1px";
    for (int i = 0; i < 12; ++i) nested += ")";
    EXPECT_TRUE(filter_style_declarations(nested).has_value());
    // substr(6) cuts off "width:", so the old value is wrapped in one more calc.
    std::string deeper = "width:calc(" + nested.substr(6) + ")";
    EXPECT_FALSE(filter_style_declarations(deeper).has_value());
    // color:red alone would pass, so the refusal comes from the length, 10 + 65536 bytes.
    EXPECT_FALSE(filter_style_declarations("color:red;" + std::string(65536, ' ')).has_value());
    EXPECT_EQ(filter_stylesheet("p{font-family:" + std::string(65537, 'a') + "}b{color:red}"), "b{color:red;}");
    // Guards against recursing once for each bracket, which could exhaust the stack on such input.
    std::string hostile(200000, '(');
    EXPECT_EQ(filter_stylesheet(hostile), "");
}

TEST(CssFilter, Stylesheets) {
    EXPECT_EQ(filter_stylesheet("@import url(x.css); @font-face{src:url(x)} p{color:blue}"), "p{color:blue;}");
    EXPECT_EQ(filter_stylesheet("<!-- p > a , .x{color:red;position:fixed} -->"), "p > a , .x{color:red;}");
    EXPECT_EQ(filter_stylesheet("a[href^='javascript:']{color:red}"), "a[href^=\"javascript:\"]{color:red;}");
    // The :has rule goes because of its selector, and a{} because it has no declarations left to
    // write.
    EXPECT_EQ(filter_stylesheet("p:not(.a){color:red} p:has(a){color:red} a{}"), "p:not(.a){color:red;}");
    EXPECT_EQ(filter_stylesheet("@media screen{@media print{p{color:red}}}"),
              "@media screen{@media print{p{color:red;}}}");
    EXPECT_EQ(filter_stylesheet("@media a{@media b{@media c{@media d{p{color:red}}}}}"),
              "@media a{@media b{@media c{@media d{p{color:red;}}}}}");
    // Compared with the four levels above, the fifth costs the whole outer block, yet the q rule
    // after it is still read.
    EXPECT_EQ(filter_stylesheet("@media a{@media b{@media c{@media d{@media e{p{color:red}}}}}} q{color:red}"),
              "q{color:red;}");
    EXPECT_EQ(filter_stylesheet("@media (min-width:calc(1px)){p{color:red}}"), "");
    EXPECT_EQ(filter_stylesheet("@supports (x:y){p{color:red}} @keyframes k{from{color:red}}"), "");
    // White space and comments between tokens are written as one space, which filtering again keeps as it is.
    for (const std::string_view sheet :
         {"u/**/ i{color:red}", ">/**/ b{color:red}", "@media screen /**/ {p{color:red}}"}) {
        const std::string once = filter_stylesheet(sheet);
        EXPECT_EQ(once.find("  "), std::string::npos) << once;
        EXPECT_EQ(filter_stylesheet(once), once) << sheet;
    }
    std::string many;
    // The rules run from p0 to p1029, of which the first 1024 are kept. The brace in the searches
    // below makes each name match in full.
    for (int i = 0; i < 1030; ++i) many += "p" + std::to_string(i) + "{color:red}";
    std::string filtered = filter_stylesheet(many);
    EXPECT_NE(filtered.find("p1023{"), std::string::npos);
    EXPECT_EQ(filtered.find("p1024{"), std::string::npos);
}

TEST(CssFilter, ScopedStylesheets) {
    const std::string scope = "[data-quillpost-quoted-scope=\"ab\"]";
    EXPECT_EQ(filter_stylesheet("body{margin:0} p{color:blue}", scope),
              scope + " div[data-quillpost-quoted-body]{margin:0;}" + scope + " p{color:blue;}");
    // Each selector of the list gets the scope of its own. html and body are replaced as element
    // names in either case, but the class in a.body and the argument of :not(body) stay.
    EXPECT_EQ(filter_stylesheet("html > BODY p, td+body, a.body, body.x:not(body){color:red}", scope),
              scope + " div[data-quillpost-quoted-html] > div[data-quillpost-quoted-body] p," + scope +
                  " td+div[data-quillpost-quoted-body]," + scope + " a.body," + scope +
                  " div[data-quillpost-quoted-body].x:not(body){color:red;}");
    const std::string once = filter_stylesheet("body{margin:0} p,a{color:blue}", scope);
    // Rules scoped before move to the new scope only when the caller names the earlier one; a sibling combinator
    // after it would reach outside, so such a rule is confined like any other.
    EXPECT_EQ(filter_stylesheet(once, scope, scope), once);
    const std::string other = "[data-quillpost-quoted-scope=\"cd\"]";
    // With the earlier scope named, it is replaced by the new one instead of being kept behind it.
    EXPECT_EQ(filter_stylesheet(once, other, scope),
              other + " div[data-quillpost-quoted-body]{margin:0;}" + other + " p," + other + " a{color:blue;}");
    // Without that third argument the old scope is an ordinary attribute selector, so the new
    // scope goes in front.
    EXPECT_EQ(filter_stylesheet(scope + " p{color:red}", other), other + " " + scope + " p{color:red;}");
    // Each ending would let the rule reach past the scoped element or leave a selector outside it.
    // Such a rule must vanish or have the scope put in front again, which shows as the scope
    // twice.
    for (std::string_view escape : {" ~ *", " + p", ">p", "~p", "[x] p", ", p"}) {
        const std::string rule = scope + std::string(escape) + "{color:red}";
        const std::string out = filter_stylesheet(rule, scope, scope);
        EXPECT_TRUE(out.empty() || out.starts_with(scope + " " + scope)) << out;
    }
    // One empty selector spoils the whole list, so not even p and a are kept.
    EXPECT_EQ(filter_stylesheet("p,,a{color:red}", scope), "");
}

TEST(CssFilter, DocumentStyles) {
    // The text/less sheet is skipped, while the type of the second matches despite its case and
    // spaces. A media attribute becomes an @media block, and one that is refused takes its sheet
    // along. The body's colours and style come last, as a body rule.
    auto styles = filter_style_attribute(
        "<html><head><style type=text/less>p{color:red}</style><style type=' TEXT/CSS '>i{color:red}</style>"
        "<style media='screen and (max-width:600px)'>p{color:red}</style>"
        "<style media='calc(1px)'>b{color:red}</style></head>"
        "<body bgcolor=#000 text=#fff style='margin:0'><p>x</p></body></html>");
    EXPECT_EQ(styles.css,
              "i{color:red;}@media screen and (max-width:600px){p{color:red;}}"
              "body{background-color:#000;color:#fff;margin:0;}");
    EXPECT_EQ(styles.body_html, "<p>x</p>");

    std::string many;
    // Of the 70 elements the first 64, p0 to p63, are read.
    for (int i = 0; i < 70; ++i) many += "<style>p" + std::to_string(i) + "{color:red}</style>";
    auto limited = filter_style_attribute(many);
    EXPECT_NE(limited.css.find("p63{"), std::string::npos);
    EXPECT_EQ(limited.css.find("p64{"), std::string::npos);

    // A style element past 256 KiB counts as empty; a piece that would pass the total is dropped, a later
    // smaller one still fits.
    const std::string huge = "p{color:red}" + std::string(262144, ' ');
    // The empty @media block shows that the oversized element is emptied rather than skipped.
    EXPECT_EQ(filter_style_attribute("<style media=print>" + huge + "</style>").css, "@media print{}");
    std::string rule = "p{font-family:" + std::string(60000, 'a') + "}";
    std::string big_pieces;
    for (int i = 0; i < 5; ++i) big_pieces += "<style>" + rule + "</style>";
    auto capped = filter_style_attribute(big_pieces + "<style>b{color:red}</style>");
    // The added semicolon makes each 60015-byte rule 60016 bytes long. Four make 240064; a fifth
    // would make 300080 and is dropped, while the 13 bytes of the b rule still fit.
    EXPECT_EQ(capped.css.size(), 4 * (rule.size() + 1) + std::string("b{color:red;}").size());
    EXPECT_TRUE(capped.css.ends_with("b{color:red;}"));

    auto none = filter_style_attribute("");
    EXPECT_EQ(none.css, "");
    EXPECT_EQ(none.body_html, "");
}

}  // namespace css_filter_test
}  // namespace quillpost::mime
