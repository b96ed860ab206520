/*
 * Tests the request layer from the mapping of single HTTP statuses up to paging and the identity
 * lookup. The status tests call the mapping functions directly, while the others send real
 * requests to a local HTTPS server. That server hands each request to a replaceable answer
 * function, so a test installs its answers first, then calls the provider and checks the parsed
 * value, the error or the number of requests received. The fixture is built anew for each test,
 * which keeps the request counts separate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fakes/fake_tokens.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/testing/hostile_json.hpp"
#include "quillpost/testing/https_server.hpp"
#include "request.hpp"
#include "status.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace request_test {

using contracts::ProviderError;
using testing::TestReply;
using testing::TestRequest;

const ProviderError kInvalid = contracts::protocol_error("Invalid Microsoft Graph response or continuation");

TEST(GraphStatus, RejectedRequestTextShowsOnlyAWellFormedCode) {
    struct Case {
        int status;
        std::optional<std::string> body;
        std::string expected;
    };
    // One repeated letter is well formed apart from its length, so this code can be refused for
    // nothing but its 129 characters.
    const std::string code129(129, 'a');
    // Dots and underscores may appear in a code, while the hyphenated, spaced and overlong ones
    // are left out of the text. A body that is HTML, empty or absent gives the same short sentence
    // with the status alone. The server's own message, "Id is malformed.", is not shown in any
    // case.
    for (const auto& c : std::vector<Case>{
             {400, R"({"error":{"code":"ErrorInvalidIdMalformed","message":"Id is malformed."}})",
              "Microsoft Graph rejected the request (HTTP 400, ErrorInvalidIdMalformed)"},
             {400, R"({"error":{"code":"Request_BadRequest.v2_x"}})",
              "Microsoft Graph rejected the request (HTTP 400, Request_BadRequest.v2_x)"},
             {400, R"({"error":{"code":"RequestBroker--ParseUri"}})",
              "Microsoft Graph rejected the request (HTTP 400)"},
             {400, R"({"error":{"code":"has space"}})", "Microsoft Graph rejected the request (HTTP 400)"},
             {400, R"({"error":{"code":")" + code129 + R"("}})", "Microsoft Graph rejected the request (HTTP 400)"},
             {400, "<html>Bad Request</html>", "Microsoft Graph rejected the request (HTTP 400)"},
             {400, std::nullopt, "Microsoft Graph rejected the request (HTTP 400)"},
             {302, "", "Microsoft Graph rejected the request (HTTP 302)"}}) {
        const auto error = graph_status_error(c.status, std::nullopt, c.body);
        EXPECT_EQ(error, contracts::protocol_error(contracts::UserText::verbatim(c.expected)));
        // The page translates the status and the code into the sentence by the text's id.
        ASSERT_NE(error.get_if<ProviderError::Protocol>(), nullptr);
        // Among the expected texts, a comma occurs only between the status and the code, so its
        // presence tells which of the two ids applies.
        EXPECT_EQ(error.get_if<ProviderError::Protocol>()->detail.id(),
                  c.expected.find(',') == std::string::npos ? "graph.RejectedRequest" : "graph.RejectedRequestWithCode");
    }
    // These statuses map to typed errors that carry no code from the body. Note that 410 is a
    // Conflict, not a NotFound like 404.
    EXPECT_EQ(graph_status_error(403, std::nullopt, ""),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    EXPECT_EQ(graph_status_error(404, std::nullopt, ""), ProviderError(ProviderError::NotFound{}));
    EXPECT_EQ(graph_status_error(410, std::nullopt, ""), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(graph_status_error(502, std::nullopt, ""),
              ProviderError(ProviderError::Network{"Microsoft is temporarily unavailable"}));
    // A 503 that comes with a retry delay is Throttled, unlike the 502 above, which is a Network
    // error.
    const auto busy = graph_status_error(503, "30", "");
    ASSERT_NE(busy.get_if<ProviderError::Throttled>(), nullptr);
    EXPECT_EQ(busy.get_if<ProviderError::Throttled>()->retry_after, std::chrono::seconds(30));
    // The tab is not trimmed, so the value does not parse and the delay falls back to 60 seconds,
    // not 5.
    EXPECT_EQ(graph_retry_after("\t5"), std::chrono::seconds(60));
    // This is the largest unsigned 64-bit number. It still parses, and the result must stay
    // positive, since a plain conversion to a signed count would wrap to -1. One more no longer
    // fits in 64 bits and gets the 60-second fallback.
    EXPECT_EQ(graph_retry_after("18446744073709551615").count() > 0, true);
    EXPECT_EQ(graph_retry_after("18446744073709551616"), std::chrono::seconds(60));
}

// The request core against a plain server whose answers the test chooses.
class GraphRequestTest : public ::testing::Test {
  protected:
    // The handler looks up answer_ at each request instead of copying it, so a test can replace
    // the function after the server has been built.
    GraphRequestTest()
        : certificates_(testing::make_test_certificates()),
          server_(certificates_, [this](const TestRequest& request) { return answer_(request); }) {
        GraphProviderOptions options;
        options.base_url = server_.origin() + "/v1.0/";
        // The server's certificate comes from the test's own authority, which has to be added as a
        // trust anchor for the TLS handshake to succeed.
        options.extra_trust_anchors_pem = {certificates_.ca_pem};
        // The provider is made in the constructor body because it needs the server's origin and
        // the token source, and by then the members' initialisers have run.
        provider_ = *GraphProvider::make(GraphSignIn{contracts::LocalId(1), "u", tokens_, true}, options);
    }
    // The path is passed as one segment, so a slash inside it would be encoded and not split.
    contracts::Url url(std::string_view path) const { return *graph_url(provider_->base_url(), {path}); }

    // Declaration order matters here: server_ is built from certificates_, and its handler uses
    // answer_. Members are destroyed in reverse order, so the server goes away before the function
    // it calls.
    testing::TestCertificates certificates_;
    std::function<TestReply(const TestRequest&)> answer_ = [](const TestRequest&) { return TestReply{}; };
    testing::HttpsTestServer server_;
    std::shared_ptr<fakes::FakeTokenSource> tokens_ = std::make_shared<fakes::FakeTokenSource>();
    std::shared_ptr<GraphProvider> provider_;
    std::stop_source stop_;
};

TEST_F(GraphRequestTest, SendsTheBearerTokenAndPreferHeaderAndBoundsTheBody) {
    std::string seen_authorization;
    std::string seen_prefer;
    answer_ = [&](const TestRequest& request) {
        seen_authorization = std::string(request.header("authorization").value_or(""));
        seen_prefer = std::string(request.header("prefer").value_or(""));
        TestReply reply;
        // The two quotes and kMaxJsonBytes - 2 letters make a valid JSON string of exactly the
        // limit, which must still be accepted. The next answer is one byte longer.
        if (request.path() == "/v1.0/exact") reply.body = "\"" + std::string(kMaxJsonBytes - 2, 'a') + "\"";
        if (request.path() == "/v1.0/over") reply.body = std::string(kMaxJsonBytes + 1, ' ');
        if (request.path() == "/v1.0/text") reply.body = "not json";
        if (request.path() == "/v1.0/moved") {
            reply.status = 302;
            reply.headers = {{"Location", "https://elsewhere.test/"}};
        }
        // The status and the start of the body arrive, then the connection breaks.
        if (request.path() == "/v1.0/cut") {
            reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{\"value\":";
        }
        // The connection ends inside the status line, before a status is known. That is reported
        // as a failed request, whereas the cut body above is an interrupted response.
        if (request.path() == "/v1.0/silent") reply.raw = "HTTP/1.1 2";
        return reply;
    };
    EXPECT_TRUE(graph_get_json(*provider_, url("exact"), stop_.get_token()));
    EXPECT_EQ(seen_authorization, "Bearer token-1");
    EXPECT_EQ(seen_prefer, R"(IdType="ImmutableId", outlook.timezone="UTC")");
    // The body is nothing but spaces and would not parse either, so this also shows that the size
    // limit is reported ahead of the JSON error.
    EXPECT_EQ(graph_get_json(*provider_, url("over"), stop_.get_token()).error(),
              ProviderError(ProviderError::TooLarge{kMaxJsonBytes}));
    EXPECT_EQ(graph_get_json(*provider_, url("text"), stop_.get_token()).error(), kInvalid);
    EXPECT_EQ(graph_get_json(*provider_, url("moved"), stop_.get_token()).error(),
              contracts::protocol_error("Microsoft Graph rejected the request (HTTP 302)"));
    // A single request shows that the redirect answer is not retried. The 302 surfaces as an error
    // instead of being followed to the other host.
    EXPECT_EQ(server_.requests("/v1.0/moved"), 1U);
    EXPECT_EQ(graph_get_json(*provider_, url("cut"), stop_.get_token()).error(),
              ProviderError(ProviderError::Network{"Microsoft response interrupted"}));
    EXPECT_EQ(graph_get_json(*provider_, url("silent"), stop_.get_token()).error(),
              ProviderError(ProviderError::Network{"Microsoft request failed"}));
}

// Answers shaped to cost many times their size once read are refused at the reader's bounds, with their own text.
TEST_F(GraphRequestTest, AnswersPastTheReadingBoundsAreRefusedAsSuch) {
    const auto hostile = ::quillpost::testing::hostile_json_answers();
    answer_ = [&](const TestRequest& request) {
        // The number after the base path is the index into the list, so a request for /v1.0/3 gets
        // the answer at index 3.
        return TestReply{.body = hostile.at(std::stoul(request.path().substr(std::string_view("/v1.0/").size()))).text};
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // If a text were larger than the cap, the request would end in TooLarge and the reader's
        // own bounds would go untested.
        ASSERT_LE(hostile[i].text.size(), kMaxJsonBytes) << hostile[i].label << ": an answer the size cap admits";
        EXPECT_EQ(graph_get_json(*provider_, url(std::to_string(i)), stop_.get_token()).error(),
                  contracts::protocol_error(contracts::kJsonAnswerExceedsLimits))
            << hostile[i].label;
    }
}

TEST_F(GraphRequestTest, PagesFollowCheckedNextLinksAndStopAtRepeats) {
    const std::string origin = server_.origin();
    answer_ = [&](const TestRequest& request) {
        TestReply reply;
        // The target includes the query, which is the only thing that tells the later pages of
        // "things" apart.
        const auto target = request.target;
        if (target == "/v1.0/things") {
            reply.body = R"({"value":[1,2],"@odata.nextLink":")" + origin + R"(/v1.0/things?%24skip=2"})";
        } else if (target == "/v1.0/things?%24skip=2") {
            reply.body = R"({"value":[3],"@odata.nextLink":")" + origin + R"(/v1.0/things?%24skip=4"})";
        } else if (target == "/v1.0/things?%24skip=4") {
            reply.body = R"({"value":[4]})";
        } else if (target.starts_with("/v1.0/loop")) {
            // The first answer leads to loop?x=1, and that page links to itself. The repeat is
            // noticed before a third request is sent.
            reply.body = R"({"value":[],"@odata.nextLink":")" + origin + R"(/v1.0/loop?x=1"})";
        } else if (target.starts_with("/v1.0/endless")) {
            // The counter gives each page a new link, so the check for repeats cannot end this
            // chain and the limit on the number of pages has to.
            static std::atomic<int> n{0};
            reply.body =
                R"({"value":[0],"@odata.nextLink":")" + origin + "/v1.0/endless?p=" + std::to_string(++n) + "\"}";
        } else {
            reply.body = R"({"items":[]})";
        }
        return reply;
    };
    auto all = graph_page(*provider_, url("things"), stop_.get_token());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4U);
    EXPECT_EQ((*all)[3], contracts::JsonValue(4));
    EXPECT_EQ(graph_page(*provider_, url("loop"), stop_.get_token()).error(), kInvalid);
    EXPECT_EQ(graph_page(*provider_, url("novalue"), stop_.get_token()).error(), kInvalid);
    auto endless = graph_page(*provider_, url("endless"), stop_.get_token());
    EXPECT_EQ(endless.error(), kInvalid);
    // Three pages of things, two of loop, one answer without a value array, and 1001 for the
    // endless chain, 1007 in all. A change to the page limit or to the repeat check shows up in
    // this sum.
    EXPECT_EQ(server_.total_requests(), 3U + 2U + 1U + 1001U);
}

TEST_F(GraphRequestTest, IdentityNeedsAnAddressWithAnAtSign) {
    std::string body;
    // The handler captures body by reference, so assigning a new text below changes the next
    // answer without installing another handler.
    answer_ = [&](const TestRequest&) { return TestReply{.status = 200, .headers = {}, .body = body}; };
    // With mail null, the address is taken from userPrincipalName.
    body = R"({"id":"u1","mail":null,"userPrincipalName":"adele@contoso.test"})";
    auto identity = graph_me_identity(*provider_, stop_.get_token());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->address, "adele@contoso.test");
    // Each answer breaks one rule: no at sign, an id of 129 characters, an address of 2 + 319 =
    // 321 characters, a control character written as a JSON escape, and an empty id.
    for (const std::string& bad : std::vector<std::string>{
             R"({"id":"u1","mail":"no-at-sign"})", R"({"id":")" + std::string(129, 'i') + R"(","mail":"a@b"})",
             R"({"id":"u1","mail":"a@)" + std::string(319, 'b') + R"("})", R"({"id":"u1","mail":"a@b\u0085"})",
             R"({"id":"","mail":"a@b"})"}) {
        body = bad;
        EXPECT_EQ(graph_me_identity(*provider_, stop_.get_token()).error(), kInvalid) << bad;
    }
}

}  // namespace request_test
}  // namespace quillpost::graph
