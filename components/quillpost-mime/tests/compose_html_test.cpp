#include "quillpost/mime/compose_html.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/mime/message_html.hpp"

namespace quillpost::mime {
namespace compose_html_test {

const std::vector<std::string> kNoIds;

constexpr std::string_view kScopeMark = "<div data-quillpost-quoted-scope=\"";

// The scope value of the first wrapper in a sanitised text; it must be the digest of that text written with an
// empty scope value, so that a value read back can be told from a forged one.
std::string scope_hex(const std::string& out) {
    const std::size_t at = out.find(kScopeMark);
    if (at == std::string::npos) return {};
    const std::string hex = out.substr(at + kScopeMark.size(), 64);
    std::string blank = out;
    for (std::size_t from = blank.find(hex); from != std::string::npos; from = blank.find(hex, from)) {
        blank.erase(from, hex.size());
    }
    const std::size_t start = blank.rfind("<style>", at);
    const std::size_t end = blank.find("</div></div></div>", start) + 18;
    EXPECT_EQ(hex, contracts::fingerprint_to_hex(contracts::Fingerprint::of(blank.substr(start, end - start))));
    return hex;
}

TEST(EditorStyle, AcceptsAllOrNothing) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"color:#ff0000;font-size:12pt", "color: #ff0000; font-size: 12pt"},
        {" COLOR : #AbCdEf ;; ", "color: #AbCdEf"},
        {"font-size:+12pt;margin-left:0px;font-family:\"Times New Roman\"",
         "font-size: +12pt; margin-left: 0px; font-family: \"Times New Roman\""},
        {"text-align:center;background-color:#000000;margin-left:320px",
         "text-align: center; background-color: "
         "#000000; margin-left: 320px"},
        {"color:red", std::nullopt},
        {"font-size:7pt", std::nullopt},
        {"font-size:73pt", std::nullopt},
        {"margin-left:30px", std::nullopt},
        {"margin-left:360px", std::nullopt},
        {"font-family:Comic Sans MS", std::nullopt},
        {"color:#ff0000;position:fixed", std::nullopt},
        {"color", std::nullopt},
        {":#ffffff", std::nullopt},
        {"", std::nullopt},
        {"font-size:99999999999999999999pt", std::nullopt},
        {"text-align:Center", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_editor_style(c.input), c.expected) << c.input;
}

TEST(ComposeHtml, QuotedStylesAreScopedToWrappers) {
    const std::string input =
        "<html class=h><head><style>body{margin:0} p{color:blue}</style></head>"
        "<body id=b dir=rtl class='x\"y'><p>hi</p></body></html>";
    const std::string out = sanitize_compose_html(input, kNoIds);
    const std::string hex = scope_hex(out);
    const std::string scope = "[data-quillpost-quoted-scope=\"" + hex + "\"]";
    EXPECT_EQ(out, "<style>" + scope + " div[data-quillpost-quoted-body]{margin:0;}" + scope +
                       " p{color:blue;}</style><div data-quillpost-quoted-scope=\"" + hex +
                       "\"><div data-quillpost-quoted-html=\"true\" class=\"h\"><div "
                       "data-quillpost-quoted-body=\"true\" class=\"x&quot;y\" id=\"b\" dir=\"rtl\"><p>hi</p>"
                       "</div></div></div>");
    // Sanitising again keeps the scoped rules and adds no second wrapper.
    EXPECT_EQ(sanitize_compose_html(out, kNoIds), out);
}

// A selector that starts with a combinator is no selector: scoped, it read as one beside the scope, and every
// sanitise after the first put the new scope in front of the old one.
TEST(ComposeHtml, SelectorsStartingWithACombinatorAreDropped) {
    for (const std::string selector : {"> p", "+ p", "~ p", ">>p", "|| p", "p, > q"}) {
        const std::string input = "<style>" + selector + "{color:red} b{color:blue}</style><p>x</p>";
        const std::string out = sanitize_compose_html(input, kNoIds);
        const std::string scope = "[data-quillpost-quoted-scope=\"" + scope_hex(out) + "\"]";
        EXPECT_EQ(out.substr(0, out.find("</style>")), "<style>" + scope + " b{color:blue;}") << selector;
        EXPECT_EQ(sanitize_compose_html(out, kNoIds), out) << selector;
    }
    // A type selector of no namespace is a selector all the same, and settles on the first pass.
    const std::string out = sanitize_compose_html("<style>|p{color:red}</style><p>x</p>", kNoIds);
    EXPECT_NE(out.find("\"] |p{color:red;}"), std::string::npos) << out;
    EXPECT_EQ(sanitize_compose_html(out, kNoIds), out);
}

TEST(ComposeHtml, StylesWithoutUsableRules) {
    EXPECT_EQ(sanitize_compose_html("<style>p{position:fixed}</style><p>x</p>", kNoIds), "<p>x</p>");
    EXPECT_EQ(sanitize_compose_html("<style media=screen>p{position:fixed}</style><p>x</p>", kNoIds),
              "<style></style><p>x</p>");
}

TEST(ComposeHtml, ImagesOnlyAsAllowedContentIds) {
    const std::string input = "<img src=cid:a alt=1><img src=cid:b><img src='https://x.example/i.png'>";
    EXPECT_EQ(sanitize_compose_html(input, kNoIds), "");
    const std::vector<std::string> ids = {"a"};
    EXPECT_EQ(sanitize_compose_html(input, ids), "<img src=\"cid:a\" alt=\"1\"><img><img>");
    EXPECT_EQ(sanitize_compose_html("<a href=cid:a target=_blank>x</a><a href=page.html>y</a>", ids),
              "<a rel=\"noopener noreferrer\">x</a><a href=\"page.html\" rel=\"noopener noreferrer\">y</a>");
    EXPECT_EQ(mark_quoted_html("<a href=cid:a>x</a>", ids), "<a rel=\"noopener noreferrer\">x</a>");
}

TEST(MarkQuotedHtml, ReplyWithQuotedMessage) {
    const std::string quoted_inner = "<style>p{color:blue}</style><p>old</p>";
    const std::string input =
        "<p><span style='color:#ff0000;font-size:12pt' class=c>mine</span></p>"
        "<blockquote data-quillpost-quoted=\"true\" data-quillpost-quote-index=7>" +
        quoted_inner + "</blockquote>";
    const std::string out = mark_quoted_html(input, kNoIds);
    const std::string hex = scope_hex(out);
    EXPECT_EQ(out,
              "<p><span style=\"color: #ff0000; font-size: 12pt\">mine</span></p>"
              "<blockquote data-quillpost-quoted=\"true\"><style>[data-quillpost-quoted-scope=\"" +
                  hex + "\"] p{color:blue;}</style><div data-quillpost-quoted-scope=\"" + hex +
                  "\"><div data-quillpost-quoted-html=\"true\"><div data-quillpost-quoted-body=\"true\">"
                  "<p>old</p></div></div></div></blockquote>");
    EXPECT_EQ(mark_quoted_html(out, kNoIds), out);
}

TEST(MarkQuotedHtml, NestedAndSurplusQuotedBlocks) {
    const std::string nested =
        "<blockquote data-quillpost-quoted><p style='color:red'>a</p>"
        "<blockquote data-quillpost-quoted><font color=red>b</font></blockquote></blockquote>";
    EXPECT_EQ(mark_quoted_html(nested, kNoIds),
              "<blockquote data-quillpost-quoted=\"\"><p style=\"color:red;\">a</p>"
              "<blockquote data-quillpost-quoted=\"\"><font color=\"red\">b</font></blockquote></blockquote>");

    std::string many;
    for (int i = 0; i < 130; ++i) {
        many += "<blockquote data-quillpost-quoted><style>p{color:red}</style><p style='color:red'>" +
                std::to_string(i) + "</p></blockquote>";
    }
    const std::string out = mark_quoted_html(many, kNoIds);
    EXPECT_EQ(out.find("data-quillpost-quote-index"), std::string::npos);
    // The first 128 keep their look; the last two are the user's text to the strict rules.
    EXPECT_NE(out.find("<p style=\"color:red;\">127</p>"), std::string::npos);
    EXPECT_NE(out.find("<blockquote data-quillpost-quoted=\"\"><p>128</p></blockquote>"), std::string::npos);
    EXPECT_NE(out.find("<blockquote data-quillpost-quoted=\"\"><p>129</p></blockquote>"), std::string::npos);
}

TEST(MarkQuotedHtml, IndexesFromOutsideAreNeverTrusted) {
    // Without a quoted marker the text is plain editor text; an index attribute on a blockquote survives the
    // strict rules but there is nothing to splice.
    EXPECT_EQ(mark_quoted_html("<blockquote data-quillpost-quote-index=0>x</blockquote>", kNoIds),
              "<blockquote data-quillpost-quote-index=\"0\">x</blockquote>");
    // With one, every incoming index is removed before extraction.
    const std::string out = mark_quoted_html(
        "<blockquote data-quillpost-quote-index=0><p>spoof</p></blockquote>"
        "<blockquote data-quillpost-quoted><p>real</p></blockquote>",
        kNoIds);
    EXPECT_EQ(out,
              "<blockquote><p>spoof</p></blockquote><blockquote data-quillpost-quoted=\"\"><p>real</p>"
              "</blockquote>");
}

TEST(MarkQuotedHtml, EditorTextRules) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"<span style='color:red'>x</span>", "<span>x</span>"},
        {"<div style='color:#ff0000' class=c id=i lang=en>x</div>", "<div lang=\"en\">x</div>"},
        {"<font color=red>x</font><table width=1><tr><td bgcolor=red>y</td></tr></table>",
         "x<table><tbody><tr><td>y</td></tr></tbody></table>"},
        {"<img src=cid:a>", ""},
        {"<math><mi>x</mi></math>", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(mark_quoted_html(c.input, kNoIds), c.expected) << c.input;
}

TEST(InlineImageSources, PrefixIsCaseSensitiveAndDuplicatesStay) {
    EXPECT_EQ(inline_image_sources("<img src=cid:a><img src='https://x/y.png'><img src=cid:a><img src=CID:b>"
                                   "<img src='cid:'><img>"),
              (std::vector<std::string>{"a", "a", ""}));
    std::string many;
    for (int i = 0; i < 300; ++i) many += "<img src=cid:" + std::to_string(i) + ">";
    EXPECT_EQ(inline_image_sources(many).size(), 256u);
}

// The peak resident memory of this process since the last reset, in bytes.
void peak_memory_reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}
std::uint64_t peak_memory_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}


// Quoting a message past the sanitise bounds costs no more than showing it: its text is quoted instead, in the
// form a reply uses for a message without HTML, and sanitising that again changes nothing. A draft past the bounds
// (each save cleans it) is kept as its text the same way, quoted blocks and all.
TEST(ComposeHtml, HtmlPastTheBoundsIsQuotedAsText) {
    std::string lines;
    for (std::size_t i = 0; i <= kMaxSanitizedHtmlTags / 3; ++i) lines += "<b>a &amp; b</b><br>";
    const std::string many_tags = "<style>p{color:red}</style><p>" + lines + "\xC2\xA0&lt;x&gt;&#233;</p>";
    const std::string many_bytes =
        "<div><script>hidden()</script>" + std::string(kMaxSanitizedHtmlBytes, 'x') + "<br>\r\nend&nbsp;<i>here</div>";
    const std::string quoted_block =
        "<p>mine</p><blockquote data-quillpost-quoted=\"true\">" + many_tags + "</blockquote>";
    // Malformed UTF-8 is written as the parser reads it back, one U+FFFD for each maximal ill-formed subpart.
    const std::string malformed =
        "<p>" + lines + "\xBA\x8A|\xE2\x82x|\xF0\x9F\x98|\xED\xA0\x80|\xC0\xAF|\xF4\x90\x80\x80|\xE0\x80\xAF|\xFF</p>";
    const std::string fffd = "\uFFFD";
    // So are the code points that the parser replaces (controls but tab, line feed, form feed and carriage return,
    // DEL, C1 controls, non-characters), raw or as references; tab and form feed are white space, read as a space.
    const std::string controls = "<p>" + lines +
                                 "a\x01" "b\x1F" "c\x7F" "d\x0B" "e&#1;f&#x7f;g\xC2\x85h\xEF\xB7\x90i\xF4\x8F\xBF\xBFj\x0C"
                                 "k\tl\xC2\xA1m</p>";
    const std::string windows_1252 = "<p>" + lines + "don&#146;t &#150; &#128; &#x9F;&#x8d;</p>";
    const std::string windows_1252_read = "<br>don\u2019t \u2013 \u20ac \u0178" + fffd + "</p>";
    const std::string named = "<p>" + lines + "caf&eacute; &copy; it&rsquo;s &copy 2026 &notit; &bogus;</p>";
    const std::string named_read = "<br>caf\u00e9 \u00a9 it\u2019s \u00a9 2026 \u00acit; &amp;bogus;</p>";
    const std::string settled_named =
        sanitize_compose_html("<p>caf&eacute; &copy; it&rsquo;s &copy 2026 &notit; &bogus;</p>", kNoIds);
    EXPECT_NE(settled_named.find("caf\u00e9 \u00a9 it\u2019s \u00a9 2026 \u00acit; &amp;bogus;"), std::string::npos)
        << settled_named;
    const std::string settled_1252 = sanitize_compose_html("<p>don&#146;t &#150; &#128; &#x9F;&#x8d;</p>", kNoIds);
    EXPECT_NE(settled_1252.find("don\u2019t \u2013 \u20ac \u0178"), std::string::npos) << settled_1252;
    struct Case {
        std::string name;
        std::function<std::string(std::string_view)> clean;
        std::string input;
        std::string starts;
        std::string ends;
    };
    auto compose = [](std::string_view html) { return sanitize_compose_html(html, kNoIds); };
    auto draft = [](std::string_view html) { return mark_quoted_html(html, kNoIds); };
    const std::vector<Case> cases = {
        {"quote of many tags", compose, many_tags, "<p>a &amp; b<br>a &amp; b<br>", "<br>&nbsp;&lt;x&gt;\u00e9</p>"},
        {"quote of many bytes", compose, many_bytes, "<p>xxxx", "xxx<br>end&nbsp;here</p>"},
        {"draft of many tags", draft, many_tags, "<p>a &amp; b<br>a &amp; b<br>", "<br>&nbsp;&lt;x&gt;\u00e9</p>"},
        {"draft with a quote of many tags", draft, quoted_block, "<p>mine<br><br>a &amp; b<br>a &amp; b<br>",
         "<br>&nbsp;&lt;x&gt;\u00e9</p>"},
        {"quote with malformed UTF-8", compose, malformed, "<p>a &amp; b<br>",
         "<br>" + fffd + fffd + "|" + fffd + "x|" + fffd + "|" + fffd + fffd + fffd + "|" + fffd + fffd + "|" + fffd +
             fffd + fffd + fffd + "|" + fffd + fffd + fffd + "|" + fffd + "</p>"},
        {"quote with controls", compose, controls, "<p>a &amp; b<br>",
         "<br>a" + fffd + "b" + fffd + "c" + fffd + "d" + fffd + "e" + fffd + "f" + fffd + "g" + fffd + "h" + fffd +
             "i" + fffd + "j k l\xC2\xA1m</p>"},
        {"draft with controls", draft, controls, "<p>a &amp; b<br>", "j k l\xC2\xA1m</p>"},
        // References to 128-159 are the Windows-1252 characters of those bytes, as in markup that settles; the
        // five that code page leaves unassigned stay controls.
        {"quote with Windows-1252 references", compose, windows_1252, "<p>a &amp; b<br>", windows_1252_read},
        {"draft with Windows-1252 references", draft, windows_1252, "<p>a &amp; b<br>", windows_1252_read},
        // Named references are read as in markup that settles, the legacy names without their semicolon too.
        {"quote with named references", compose, named, "<p>a &amp; b<br>", named_read},
        {"draft with named references", draft, named, "<p>a &amp; b<br>", named_read},
    };
    for (const Case& c : cases) {
        const std::string cleaned = c.clean(c.input);
        EXPECT_TRUE(cleaned.starts_with(c.starts)) << c.name << ": " << cleaned.substr(0, 60);
        EXPECT_TRUE(cleaned.ends_with(c.ends)) << c.name << ": " << cleaned.substr(cleaned.size() - 60);
        EXPECT_EQ(cleaned.find("<b>"), std::string::npos) << c.name;
        EXPECT_EQ(cleaned.find("hidden"), std::string::npos) << c.name;
        EXPECT_TRUE(c.clean(cleaned) == cleaned) << c.name;
    }
    // Past the bounds the cost follows the bytes, whatever the number of tags: 16 MiB of "x<br>" (over three
    // million lines) and of "x\r\n" lines stay within a small multiple of their size.
    for (const std::string line : {std::string("x<br>"), std::string("x\r\n")}) {
        std::string huge;
        huge.reserve(16 << 20);
        while (huge.size() + line.size() <= (16u << 20)) huge += line;
        for (const bool as_draft : {false, true}) {
            peak_memory_reset();
            const auto started = std::chrono::steady_clock::now();
            const std::string cleaned = as_draft ? mark_quoted_html(huge, kNoIds) : sanitize_compose_html(huge, kNoIds);
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_LT(peak_memory_bytes(), std::uint64_t{160} << 20) << line << (as_draft ? " draft" : " quote");
            EXPECT_LT(took, std::chrono::seconds(10)) << line;
            EXPECT_TRUE(cleaned.starts_with(line == "x<br>" ? "<p>x<br>x<br>" : "<p>x")) << cleaned.substr(0, 40);
            EXPECT_TRUE(cleaned.ends_with("</p>"));
        }
    }
    // Just inside the bounds the markup is kept.
    std::string inside;
    for (std::size_t i = 0; i < kMaxSanitizedHtmlTags / 2; ++i) inside += "<b>a</b>";
    EXPECT_TRUE(sanitize_compose_html(inside, kNoIds) == inside);
    EXPECT_TRUE(mark_quoted_html(inside, kNoIds) == inside);
}

}  // namespace compose_html_test
}  // namespace quillpost::mime
