/*
 * Checks how request URLs are put together from path segments and query pairs, and which
 * continuation links are accepted for a given request. The building tests compare exact encoded
 * text, since a small change in escaping can alter which resource a URL names. The continuation
 * tests first build the original request, then offer links that either stay on its path in an
 * equivalent spelling or leave it. A non-default port in the shared base address lets them notice
 * a link that drops the port.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urls.hpp"

namespace quillpost::graph {
namespace urls_test {

using contracts::Url;

Url base() {
    return *parse_graph_base("https://graph.example.test:8443/v1.0/");
}

std::string path_of(std::initializer_list<std::string_view> segments) {
    auto url = graph_url(base(), segments);
    EXPECT_TRUE(url.has_value());
    // A failed build is recorded above without stopping the test, and the empty string then makes
    // the caller's comparison fail instead of reading an absent URL.
    return url ? url->path() : std::string();
}

TEST(GraphUrl, SegmentsAreEncodedOneByOneAndDotSegmentsSkipped) {
    EXPECT_EQ(path_of({"a/b"}), "/v1.0/a%2Fb");
    // Dot segments are dropped, not resolved: ".." does not take "me" away with it.
    EXPECT_EQ(path_of({"me", "..", "messages", "."}), "/v1.0/me/messages");
    EXPECT_EQ(path_of({"me", "messages", "AAMkAD+x/y=="}), "/v1.0/me/messages/AAMkAD+x%2Fy==");
    EXPECT_EQ(path_of({"it's %2e?#{}`\\ \"<>"}), "/v1.0/it's%20%252e%3F%23%7B%7D%60%5C%20%22%3C%3E");
    // The percent sign is itself encoded, so text that already looks like an escaped ".." stays
    // literal and cannot turn into a dot segment.
    EXPECT_EQ(path_of({"%2e%2e"}), "/v1.0/%252e%252e");
    EXPECT_EQ(path_of({"caf\xC3\xA9"}), "/v1.0/caf%C3%A9");
    auto url = graph_url(base(), {"me"});
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://graph.example.test:8443/v1.0/me");
    EXPECT_FALSE(url->query());
}

// Form encoding differs from the path rules above: a space becomes a plus sign, the tilde is
// escaped and the asterisk is left alone.
TEST(GraphUrl, QueryPairsAreFormEncoded) {
    auto url = with_query(*graph_url(base(), {"me", "mailFolders"}),
                          {{"$top", "200"}, {"$select", "id,displayName"}, {"q", "a b*~"}});
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(),
              "https://graph.example.test:8443/v1.0/me/mailFolders?%24top=200&%24select=id%2CdisplayName&q=a+b*%7E");
}

TEST(GraphContinuation, KeyFormAndSamePathAreAccepted) {
    const auto request = *graph_url(base(), {"me", "mailFolders", "it's", "messages"});
    const std::string origin = "https://graph.example.test:8443";
    // The same folder is written in two ways. In the key form the id stands in quotes and its own
    // apostrophe is doubled, so it's becomes ('it''s').
    for (const std::string& link :
         std::vector<std::string>{origin + "/v1.0/me/mailFolders('it''s')/messages?%24skiptoken=x",
                                  origin + "/v1.0/me/mailFolders/it's/messages?%24skip=10"}) {
        auto accepted = graph_continuation_url(base(), link, request);
        ASSERT_TRUE(accepted) << link;
        EXPECT_TRUE(accepted->query().has_value());
    }
    EXPECT_EQ(graph_key_form_path("/v1.0/me/calendars/c1/calendarView")->path, "/v1.0/me/calendars('c1')/calendarView");
    // The id is the last segment here, with nothing after it, and no key form is produced.
    EXPECT_EQ(graph_key_form_path("/v1.0/me/mailFolders/only"), std::nullopt);
    // Graph writes the collection word of its links in lower case; the id keeps its case.
    EXPECT_TRUE(graph_continuation_url(base(), origin + "/v1.0/me/mailfolders('it''s')/messages?x=1", request));
    EXPECT_FALSE(graph_continuation_url(base(), origin + "/v1.0/me/mailfolders('IT''S')/messages?x=1", request));
    // The tolerance for case covers the collection word alone; "ME" is another segment and must
    // match exactly.
    EXPECT_FALSE(graph_continuation_url(base(), origin + "/v1.0/ME/mailFolders('it''s')/messages?x=1", request));
}

TEST(GraphContinuation, LinksOutsideTheRequestAreRefused) {
    const auto request = *graph_url(base(), {"me", "mailFolders", "F1", "messages", "delta"});
    const std::string path = "/v1.0/me/mailFolders('F1')/messages/delta?%24deltatoken=t";
    // The links differ from the request in host, scheme, port, user information, fragment, path or
    // folder id, and the last two are not absolute URLs. A bare "#" with nothing after it is
    // refused as well.
    for (const std::string& link : std::vector<std::string>{
             "https://evil.example.test:8443" + path, "http://graph.example.test:8443" + path,
             "https://graph.example.test" + path, "https://user@graph.example.test:8443" + path,
             "https://u:p@graph.example.test:8443" + path, "https://graph.example.test:8443" + path + "#frag",
             "https://graph.example.test:8443" + path + "#", "https://graph.example.test:8443/v1.0/me/messages/delta",
             "https://graph.example.test:8443/v1.0/me/mailFolders('F2')/messages/delta",
             std::string("/v1.0/me/mailFolders/F1/messages/delta"), std::string("not a url")}) {
        auto refused = graph_continuation_url(base(), link, request);
        ASSERT_FALSE(refused) << link;
        EXPECT_EQ(refused.error(), contracts::protocol_error("Invalid Microsoft Graph response or continuation"));
    }
}

TEST(GraphContinuation, LengthLimitIs32768Bytes) {
    const auto request = *graph_url(base(), {"me", "messages"});
    const std::string head = "https://graph.example.test:8443/v1.0/me/messages?t=";
    // The padding is the limit minus the length of the head, so the whole link, not just the
    // token, measures exactly the maximum. One more letter must be refused.
    const std::string exact = head + std::string(kMaxContinuationLinkBytes - head.size(), 'a');
    EXPECT_TRUE(graph_continuation_url(base(), exact, request));
    EXPECT_FALSE(graph_continuation_url(base(), exact + "a", request));
}

}  // namespace urls_test
}  // namespace quillpost::graph
