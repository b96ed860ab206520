/*
 * Checks how DAV XML is read, from raw bytes to a tree of elements and on to responses with
 * resolved URLs. Most cases go through caldav_parse_multistatus with a fixed base URL; the same
 * parser is also run with the DAV client's error texts, because the two callers word some failures
 * differently. Small helpers build documents of an exact size or depth, so that each limit is
 * tested on both sides. Results are compared as text, with "ok" for success.
 */
#include <gtest/gtest.h>

#include <string>

#include "error_text.hpp"
#include "multistatus_reader.hpp"
#include "quillpost/dav/multistatus.hpp"

namespace quillpost::dav {
namespace multistatus_test {

using contracts::Url;

// The port is not the default and the path is not the root, so a relative href shows whether both
// are taken over from here.
const Url kBase = *Url::parse("https://dav.example:8443/cal/");

std::string error_of(std::string_view body) {
    return testing::outcome(caldav_parse_multistatus(kBase, body));
}

// The resolver hands each href back untouched, so no URL rule can fail here and any error comes
// from the reading of the XML.
std::string client_error_of(std::string_view body) {
    auto parsed = detail::parse_multistatus(
        body, detail::kDavClientTexts,
        [](std::string_view href) -> contracts::ProviderResult<std::string> { return std::string(href); });
    return testing::outcome(parsed);
}

// Packs several habits of real servers into one answer: line breaks around an href, two propstats
// with status 200 around one with 404, a response whose only property was not found, and an
// element after the responses that is not a response.
constexpr std::string_view kSimple =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<d:multistatus xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\">\r\n"
    " <d:response>\r\n"
    "  <d:href>\r\n    /cal/a%20b.ics\r\n  </d:href>\r\n"
    "  <d:propstat><d:prop><d:getetag>\"1\"</d:getetag><d:displayname>A &amp; B&#38;C</d:displayname></d:prop>"
    "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>\r\n"
    "  <d:propstat><d:prop><cs:getctag/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>\r\n"
    "  <d:propstat><d:prop><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>\r\n"
    " </d:response>\r\n"
    " <d:response><d:href>other/</d:href><d:propstat><d:prop><d:x/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
    "</d:propstat></d:response>\r\n"
    " <d:sync-token>t1</d:sync-token>\r\n"
    "</d:multistatus>\r\n";

TEST(CalDavMultistatus, ReadsResponsesWithTheirOkPropertiesAndResolvedHrefs) {
    auto parsed = caldav_parse_multistatus(kBase, kSimple);
    ASSERT_TRUE(parsed) << contracts::provider_error_message(parsed.error());
    ASSERT_EQ(parsed->size(), 2u);
    const auto& first = (*parsed)[0];
    EXPECT_EQ(first.url, "https://dav.example:8443/cal/a%20b.ics");
    // The three are getetag, displayname and resourcetype, joined in document order from both
    // propstats with status 200. The getctag under 404 is left out.
    ASSERT_EQ(first.prop.children.size(), 3u);
    EXPECT_EQ(first.prop.children[0].name, "getetag");
    EXPECT_EQ(first.prop.children[2].name, "resourcetype");
    EXPECT_EQ(dav_child_text(first.prop, "DAV:", "displayname"), "A & B&C");
    EXPECT_EQ(dav_child_text(first.prop, "DAV:", "getetag"), "\"1\"");
    EXPECT_EQ((*parsed)[1].url, "https://dav.example:8443/cal/other/");
    // A response keeps its place in the result even when none of its properties was found.
    EXPECT_TRUE((*parsed)[1].prop.children.empty());
}

TEST(CalDavMultistatus, ByteOrderMarkAndDefaultNamespace) {
    std::string body = "<multistatus xmlns=\"DAV:\"><response><href>x</href></response></multistatus>";
    auto plain = caldav_parse_multistatus(kBase, body);
    auto marked = caldav_parse_multistatus(kBase, "\xEF\xBB\xBF" + body);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(marked);
    // A byte order mark changes nothing, and neither a prefix nor a propstat is required.
    EXPECT_EQ(*plain, *marked);
    // Namespace names are compared with case, so "dav:" is not "DAV:".
    EXPECT_EQ(error_of("<multistatus xmlns=\"dav:\"/>"), "Expected DAV multistatus");
    EXPECT_EQ(error_of("<d:multistatus xmlns:d=\"DAV:\"/>"), "ok");
}

TEST(CalDavMultistatus, TextAndAttributeForms) {
    auto root = detail::read_dav_document(
        "<r a=\"x&#10;y\tz &lt;\" xmlns:q=\"urn:q\"><q:t>a<!-- c -->b<![CDATA[&amp;]]>\r\nc&#x41;</q:t><e/><e></e></r>",
        detail::kCalDavTexts);
    ASSERT_TRUE(root) << contracts::provider_error_message(root.error());
    ASSERT_EQ(root->attributes.size(), 2u);
    EXPECT_EQ(root->attributes[0].name, "a");
    // The line feed written as a character reference survives, while the literal tab becomes a
    // space, as XML asks for attribute values.
    EXPECT_EQ(root->attributes[0].value, "x\ny z <");
    // Namespace declarations stay in the attribute list alongside the ordinary attributes.
    EXPECT_EQ(root->attributes[1].name, "xmlns:q");
    ASSERT_EQ(root->children.size(), 3u);
    EXPECT_EQ(root->children[0].xml_namespace, "urn:q");
    // The comment vanishes without splitting the text, the CDATA part keeps &amp; undecoded, CR LF
    // becomes LF, and &#x41; becomes A.
    EXPECT_EQ(root->children[0].text, "ab&amp;\ncA");
    EXPECT_EQ(root->children[1], root->children[2]);
    // The document declares no default namespace, so an element without a prefix has an empty one.
    EXPECT_EQ(root->children[1].xml_namespace, "");
}

TEST(CalDavMultistatus, DavChildTextTakesTheFirstDirectMatchOnly) {
    DavElement parent;
    parent.children.push_back({"DAV:", "x", " \u00a0 ", {}, {}});
    parent.children.push_back({"DAV:", "x", "later", {}, {}});
    DavElement nested{"DAV:", "y", "", {}, {}};
    nested.children.push_back({"DAV:", "z", "deep", {}, {}});
    parent.children.push_back(nested);
    // The first x holds only spaces and a no-break space, which are trimmed away. The answer is an
    // empty text, not the "later" of the second x, and it differs from nullopt, which means that
    // no such child exists.
    EXPECT_EQ(dav_child_text(parent, "DAV:", "x"), "");
    EXPECT_EQ(dav_child_text(parent, "DAV:", "X"), std::nullopt);
    // z is a grandchild: the child lookup does not see it, but the descendant search does.
    EXPECT_EQ(dav_child_text(parent, "DAV:", "z"), std::nullopt);
    EXPECT_TRUE(dav_has_descendant(parent, "DAV:", "z"));
    EXPECT_FALSE(dav_has_descendant(parent, "urn:other", "z"));
}

// The count includes the root, which is why the loop starts at 1: elements(3) holds the root and
// two children.
std::string elements(std::size_t count) {
    std::string body = "<d:multistatus xmlns:d=\"DAV:\">";
    for (std::size_t i = 1; i < count; ++i) body += "<d:x/>";
    return body + "</d:multistatus>";
}

// The depth includes the root and the innermost element. For 32 that is the root, 30 nested x and
// one y. The flag chooses between the two ways to write an empty y, which must count alike.
std::string nested(std::size_t depth, bool empty_innermost) {
    std::string body = "<d:multistatus xmlns:d=\"DAV:\">";
    for (std::size_t i = 2; i < depth; ++i) body += "<d:x>";
    body += empty_innermost ? "<d:y/>" : "<d:y></d:y>";
    for (std::size_t i = 2; i < depth; ++i) body += "</d:x>";
    return body + "</d:multistatus>";
}

TEST(CalDavMultistatus, ElementAndDepthLimits) {
    // Exactly 100,000 elements and a depth of 32 are still accepted; one more of either fails.
    EXPECT_EQ(error_of(elements(100000)), "ok");
    EXPECT_EQ(error_of(elements(100001)), "DAV XML exceeds limits");
    EXPECT_EQ(error_of(nested(32, true)), "ok");
    EXPECT_EQ(error_of(nested(32, false)), "ok");
    EXPECT_EQ(error_of(nested(33, true)), "DAV XML exceeds limits");
    EXPECT_EQ(error_of(nested(33, false)), "DAV XML exceeds limits");
}

// There are 40,001 elements, well within the limit, against 100,001 declarations. Searching all
// declarations for each element could take about four billion comparisons, so the test also shows
// that prefix lookup does not grow that way.
TEST(CalDavMultistatus, ManyAttributesAndDeclarationsOnOneElement) {
    // 100,000 prefixes declared on the root, each element named by the first of them, and a repeat among them.
    std::string root = "<d:multistatus xmlns:d=\"DAV:\"";
    for (int i = 0; i < 100'000; ++i) root += " xmlns:p" + std::to_string(i) + "=\"urn:x\"";
    std::string responses;
    for (int i = 0; i < 20'000; ++i) responses += "<d:response><d:href>/a</d:href></d:response>";
    EXPECT_EQ(error_of(root + ">" + responses + "</d:multistatus>"), "ok");
    // The last prefix declared in the loop is p99999, so this one repeats it. A repeated name is
    // an error even when the value differs.
    EXPECT_EQ(error_of(root + " xmlns:p99999=\"urn:y\">" + responses + "</d:multistatus>"), "Invalid DAV attribute");
}

struct FailureCase {
    std::string_view body;
    std::string_view caldav;
    std::string_view client;
};

// Each body is parsed twice, once per table. Besides wording, the tables differ in kind: an absent
// or second root is incomplete XML for one and an invalid document for the other.
TEST(CalDavMultistatus, FailuresOfBothTextTables) {
    // Some rows fix which error wins. An unclosed propfind is reported as incomplete and not as a
    // wrong root, so the root's name is judged only after the document has ended.
    const FailureCase cases[] = {
        {"<!DOCTYPE x [<!ENTITY e \"boom\">]><d:multistatus xmlns:d=\"DAV:\">&e;</d:multistatus>",
         "DAV DTDs are forbidden", "DAV DTDs are not permitted"},
        {"<!DOCTYPE d:multistatus SYSTEM \"http://x/\"><d:multistatus xmlns:d=\"DAV:\"/>", "DAV DTDs are forbidden",
         "DAV DTDs are not permitted"},
        {"<d:multistatus xmlns:d=\"DAV:\">&nbsp;</d:multistatus>", "Invalid DAV entity", "Invalid DAV entity"},
        {"<d:multistatus xmlns:d=\"DAV:\">a & b</d:multistatus>", "Invalid DAV XML", "Invalid DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"></d:other>", "Invalid DAV XML", "Invalid DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"><d:response", "Invalid DAV XML", "Invalid DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"><d:response/>", "Incomplete DAV XML", "Incomplete DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"/><d:multistatus xmlns:d=\"DAV:\"/>", "Incomplete DAV XML",
         "Invalid DAV document"},
        {"", "Incomplete DAV XML", "Invalid DAV document"},
        {"<!-- only a comment -->", "Incomplete DAV XML", "Invalid DAV document"},
        {"<x:multistatus/>", "Invalid DAV namespace", "Unknown DAV namespace"},
        {"<d:multistatus xmlns:d=\"DAV:\" a=\"1\" a=\"2\"/>", "Invalid DAV attribute", "Invalid DAV attribute"},
        {"<d:multistatus xmlns:d=\"DAV:\" a=\"&bogus;\"/>", "Invalid DAV attribute", "Invalid DAV attribute"},
        {"<d:multistatus xmlns:d=\"DAV:\" a=1/>", "Invalid DAV attribute", "Invalid DAV attribute"},
        {"<d:multistatus xmlns:d=\"DAV:\">\xff</d:multistatus>", "Invalid DAV XML", "Invalid DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"><d:response/></d:multistatus>", "DAV response lacks href",
         "Missing DAV href"},
        {"<d:propfind xmlns:d=\"DAV:\"/>", "Expected DAV multistatus", "Expected DAV multistatus"},
        {"<d:propfind xmlns:d=\"DAV:\">", "Incomplete DAV XML", "Incomplete DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"><d:response>text \n", "Incomplete DAV XML", "Incomplete DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"></d:multistatus", "Invalid DAV XML", "Invalid DAV XML"},
        {"<d:multistatus xmlns:d=\"DAV:\"></d:respons", "Invalid DAV XML", "Invalid DAV XML"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.body), c.caldav) << c.body;
        EXPECT_EQ(client_error_of(c.body), c.client) << c.body;
    }
}

TEST(CalDavMultistatus, HrefsPassTheUrlRule) {
    auto with_href = [](std::string_view href) {
        return "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + std::string(href) +
               "</d:href></d:response></d:multistatus>";
    };
    // The port matches but the host does not, which is enough to refuse the href. The encoded
    // slash in the next case is refused on the right host too.
    EXPECT_EQ(error_of(with_href("https://other.example:8443/cal/")), "CalDAV returned an untrusted URL");
    EXPECT_EQ(error_of(with_href("/cal/a%2Fb.ics")), "CalDAV returned an untrusted URL");
    EXPECT_EQ(error_of(with_href("https://[::1")), "Invalid CalDAV resource URL");
    // An empty href is a valid relative reference and resolves to the base URL itself, so it is
    // not treated as a missing one.
    auto empty = caldav_parse_multistatus(kBase, with_href(""));
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)[0].url, kBase.href());
}

}  // namespace multistatus_test
}  // namespace quillpost::dav
