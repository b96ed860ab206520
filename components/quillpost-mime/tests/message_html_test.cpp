/*
 * Runs sanitize_message_html on small messages and compares both the HTML it returns and the
 * report beside it: inline pictures shown, remote pictures found, cached pictures used, and
 * whether the message fell back to text. Pictures are handed in next to the markup, inline ones
 * looked up by content id and cached remote ones by the fingerprint of their URL. Several cases
 * sit exactly on a limit and one step past it, so changing a limit means changing the sizes here
 * too.
 */
#include "quillpost/mime/message_html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillpost::mime {
namespace message_html_test {

using contracts::Fingerprint;

// The data is size bytes of 'x', so its base64 is predictable: three bytes give "eHh4".
InlineImage inline_image(std::string id, std::string type, std::size_t size) {
    return InlineImage{std::move(id), std::move(type), std::string(size, 'x')};
}

TEST(ImageDataUrl, EncodesStandardBase64WithPadding) {
    EXPECT_EQ(image_data_url("image/png", std::string_view("")), "data:image/png;base64,");
    EXPECT_EQ(image_data_url("image/png", std::string_view("f")), "data:image/png;base64,Zg==");
    EXPECT_EQ(image_data_url("image/png", std::string_view("fo")), "data:image/png;base64,Zm8=");
    // The bytes 0xFF 0xFE become "//4=", which pins the standard alphabet with "/" and shows that
    // bytes above 0x7F are not sign-extended.
    EXPECT_EQ(image_data_url("image/gif", std::string_view("foo\xff\xfe")), "data:image/gif;base64,Zm9v//4=");
    // 2097152 bytes make 699051 groups of three, the last one padded, so 2796204 characters, plus
    // 22 for the "data:image/png;base64," prefix.
    EXPECT_EQ(image_data_url("image/png", std::string(2097152, 'x')).size(), 2796226u);
}

TEST(MessageHtml, InlineImagesOnlyOfListedTypesAndWithinLimits) {
    std::vector<InlineImage> images = {inline_image("svg", "image/svg+xml", 10), inline_image("upper", "IMAGE/PNG", 10),
                                       inline_image("param", "image/png; name=x", 10),
                                       inline_image("ok", "image/gif", 3)};
    auto result = sanitize_message_html("<img src=cid:svg><img src=cid:upper><img src=cid:param><img src=cid:ok>", {},
                                        std::move(images));
    // The type must equal a listed one exactly: upper case or a parameter is enough to refuse the
    // picture, and its img stays behind without a src.
    EXPECT_EQ(result.html, "<img><img><img><img src=\"data:image/gif;base64,eHh4\">");
    // Only the pictures really shown count as shown: the attachment list offers the others.
    EXPECT_EQ(result.inline_images_shown, std::vector<std::string>{"ok"});

    std::vector<InlineImage> many;
    for (int i = 0; i < 33; ++i) many.push_back(inline_image("i" + std::to_string(i), "image/png", 1024));
    // The limit counts pictures supplied, not pictures used: i31 is the 32nd and is embedded, i32
    // is the 33rd and is not, although the markup refers to just these two.
    auto counted = sanitize_message_html("<img src=cid:i31><img src=cid:i32>", {}, std::move(many));
    EXPECT_TRUE(counted.html.starts_with("<img src=\"data:image/png;base64,"));
    EXPECT_TRUE(counted.html.ends_with("<img>"));

    std::vector<InlineImage> big;
    for (int i = 0; i < 5; ++i) big.push_back(inline_image("b" + std::to_string(i), "image/png", 2097152));
    big.push_back(inline_image("empty", "image/png", 0));
    big.push_back(inline_image("too-big", "image/png", 2097153));
    // Supplied pictures use up the size budget in order, referenced or not: b0 to b3 take 8 MiB,
    // and b4 would make it 10. A refusal does not end the list, so the empty picture after b4
    // still gets in, as it adds nothing.
    auto budget = sanitize_message_html("<img src=cid:b3><img src=cid:b4><img src=cid:empty><img src=cid:too-big>", {},
                                        std::move(big));
    EXPECT_TRUE(budget.html.ends_with("=\"><img><img src=\"data:image/png;base64,\"><img>"));
    EXPECT_TRUE(budget.html.starts_with("<img src=\"data:image/png;base64,"));
    EXPECT_EQ(budget.inline_images_shown, (std::vector<std::string>{"b3", "empty"}));
}

TEST(MessageHtml, EmissionBudgetChargesEveryOccurrence) {
    std::vector<InlineImage> images = {inline_image("a", "image/png", 2097152)};
    // Only 2 MiB are supplied here, but each img repeats the data in the output, so the fifth copy
    // is refused although the picture itself was accepted.
    auto result = sanitize_message_html("<img src=cid:a><img src=cid:a><img src=cid:a><img src=cid:a><img src=cid:a>",
                                        {}, std::move(images));
    std::size_t embedded = 0;
    // Base64 text holds no colon, so each match is the start of one embedded picture.
    for (std::size_t at = result.html.find("data:"); at != std::string::npos; at = result.html.find("data:", at + 1)) {
        ++embedded;
    }
    EXPECT_EQ(embedded, 4u);
    EXPECT_TRUE(result.html.ends_with("<img>"));
}

TEST(MessageHtml, RemoteImagesAreReportedAndShownOnlyFromTheCache) {
    const std::string cached_url = "https://img.example/a.png";
    std::vector<CachedRemoteImage> cached = {
        CachedRemoteImage{"image/png", "png", Fingerprint::of(cached_url)},
        CachedRemoteImage{"image/svg+xml", "<svg/>", Fingerprint::of("https://img.example/s.svg")}};
    // The first two sources both normalise to cached_url: the missing scheme becomes https, the
    // fragment is dropped, and scheme and host are lowered. The SVG is in the cache, but its type
    // keeps it from being shown.
    auto result = sanitize_message_html(
        "<img src='//img.example/a.png#frag'><img src='HTTPS://IMG.example/a.png'><img src='https://img.example/s.svg'>"
        "<img src='http://other.example/b c.gif'><img src='ftp://x/y.png'><img src='javascript:alert(1)'>"
        "<img src='b.png'><img src='data:image/png;base64,AAAA'>",
        std::move(cached), {});
    // The message's own embedded picture is shown as it came; it is no remote image.
    EXPECT_EQ(result.html,
              "<img src=\"data:image/png;base64,cG5n\"><img src=\"data:image/png;base64,cG5n\"><img><img><img><img>"
              "<img><img src=\"data:image/png;base64,AAAA\">");
    // The two spellings of a.png are reported once. The SVG and the http picture are reported as
    // well, while the ftp, javascript, relative and data sources are not.
    ASSERT_EQ(result.remote_images.size(), 3u);
    std::vector<std::string> urls;
    for (const auto& ref : result.remote_images) {
        EXPECT_EQ(ref.source_hash, Fingerprint::of(ref.url));
        urls.push_back(ref.url);
    }
    // The order follows the hash and not the markup, so the URLs below are searched for instead of
    // being read by position.
    EXPECT_TRUE(std::is_sorted(result.remote_images.begin(), result.remote_images.end(),
                               [](const auto& a, const auto& b) { return a.source_hash < b.source_hash; }));
    EXPECT_NE(std::find(urls.begin(), urls.end(), cached_url), urls.end());
    EXPECT_NE(std::find(urls.begin(), urls.end(), "http://other.example/b%20c.gif"), urls.end());
    // Counts distinct pictures taken from the cache: a.png appears twice but counts once, and the
    // refused SVG does not count.
    EXPECT_EQ(result.cached_image_count, 1u);

    const std::string at_limit = "https://x.example/" + std::string(8192 - 18, 'a');
    auto limited = sanitize_message_html("<img src='" + at_limit + "'><img src='" + at_limit + "b'>", {}, {});
    ASSERT_EQ(limited.remote_images.size(), 1u);
    EXPECT_EQ(limited.remote_images.front().url, at_limit);
}

TEST(MessageHtml, LinksOpenInPlaceWithoutReferrer) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // rel and target are set whatever the message asked for, even on a link whose href was
    // removed. Relative addresses are dropped from href and cite, while cid and mailto links stay.
    const Case cases[] = {
        {"<a href='https://x.example/' rel=opener target=_blank>x</a>",
         "<a href=\"https://x.example/\" rel=\"noopener noreferrer\" target=\"_self\">x</a>"},
        {"<a href='page.html'>x</a>", "<a rel=\"noopener noreferrer\" target=\"_self\">x</a>"},
        {"<a href='cid:part'>x</a>", "<a href=\"cid:part\" rel=\"noopener noreferrer\" target=\"_self\">x</a>"},
        {"<a href='mailto:a@b.example' onclick='x()'>x</a>",
         "<a href=\"mailto:a@b.example\" rel=\"noopener noreferrer\" target=\"_self\">x</a>"},
        {"<blockquote cite='notes'>q</blockquote>", "<blockquote>q</blockquote>"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_message_html(c.input, {}, {}).html, c.expected) << c.input;
}

TEST(MessageHtml, ListsAndDocumentStyles) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Refused declarations are cut one by one, and a style attribute left with none disappears.
    // The body tag itself is not emitted, so its colours move into a body rule. An unknown element
    // gives way to its children, whereas a tfoot comes out as a tbody.
    const Case cases[] = {
        {"", ""},
        {"<html><body></body></html>", ""},
        {"<p>x</p>", "<p>x</p>"},
        {"<style>p{color:red;position:fixed}</style><p style='color:blue;top:0'>x</p>",
         "<style>p{color:red;}</style><p style=\"color:blue;\">x</p>"},
        {"<body bgcolor=#000 text=#fff><p>x", "<style>body{background-color:#000;color:#fff;}</style><p>x</p>"},
        {"<table border=1 background=x.png><tfoot><tr><td bgcolor=red nowrap>x</td></tr></tfoot></table>",
         "<table border=\"1\"><tbody><tr><td bgcolor=\"red\">x</td></tr></tbody></table>"},
        {"<font color=red face=Arial size=2 onmouseover=x>f</font>",
         "<font color=\"red\" face=\"Arial\" size=\"2\">f</font>"},
        {"<p style='position:absolute'>x</p>", "<p>x</p>"},
        {"<div><custom-el data-x=1>kept <b>text</b></custom-el></div>", "<div>kept <b>text</b></div>"},
        {"<p>a<!-- comment -->b</p>", "<p>ab</p>"},
        {"<details open><summary>s</summary>d</details>", "<details><summary>s</summary>d</details>"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_message_html(c.input, {}, {}).html, c.expected) << c.input;
}

// Hostile shapes that cost seconds and hundreds of megabytes to parse at a megabyte are not parsed: the message is
// shown as text and the report says so. Just inside the bounds the HTML is sanitised as usual.
TEST(MessageHtml, HtmlPastTheBoundsIsShownAsText) {
    auto repeated = [](std::string_view unit, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += unit;
        return out;
    };
    struct Case {
        std::string input;
        bool shown_as_text;
    };
    // Each "x<br>" holds one tag, so the repeat count is the tag count. Both limits are inclusive:
    // the last case passes the byte limit only through the seven bytes of its p tags.
    const Case cases[] = {
        {repeated("x<br>", kMaxSanitizedHtmlTags), false},
        {repeated("x<br>", kMaxSanitizedHtmlTags + 1), true},
        {repeated("<p>", 1 << 18), true},
        {repeated("<li>", 1 << 18), true},
        {repeated("<table><tr><td>", 1 << 16), true},
        {repeated("x", kMaxSanitizedHtmlBytes), false},
        {"<p>" + repeated("x", kMaxSanitizedHtmlBytes) + "</p>", true},
    };
    for (const Case& c : cases) {
        SanitizedHtml result = sanitize_message_html(c.input, {}, {InlineImage{"a", "image/png", "png"}});
        EXPECT_EQ(result.shown_as_text, c.shown_as_text) << c.input.substr(0, 20) << " of " << c.input.size();
        // In the fallback html is left empty, so a caller has to look at shown_as_text to tell
        // such a message from one without content.
        EXPECT_EQ(result.html.empty(), c.shown_as_text) << c.input.substr(0, 20) << " of " << c.input.size();
    }
    // The picture stands before the run of p tags, yet it is not reported: the fallback applies to
    // the whole message, not just to the part past the bound.
    SanitizedHtml remote =
        sanitize_message_html("<img src='https://x.example/a.png'>" + repeated("<p>", 1 << 17), {}, {});
    EXPECT_TRUE(remote.shown_as_text);
    EXPECT_TRUE(remote.remote_images.empty());
}

}  // namespace message_html_test
}  // namespace quillpost::mime
