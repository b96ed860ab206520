// The Google request sender against a loopback HTTPS server that answers as the test says: URLs, quota costs,
// token retry, status and error-body mapping, body caps and the Gmail pacing gate.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <tuple>
#include <mutex>
#include <thread>

#include "paging.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/testing/hostile_json.hpp"
#include "quillpost/testing/https_server.hpp"
#include "support/test_tokens.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using quillpost::testing::HttpsTestServer;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
using namespace std::chrono_literals;

// A test calls serve first, because send dereferences the transport that serve builds. A second
// serve replaces server and transport but keeps the token source, the clock and the recorded
// requests, so counts taken across two serve calls have to be compared relative to each other. The
// clock is declared before the transport, which gets a pointer to it, and so outlives it.
struct TransportFixture : ::testing::Test {
    void serve(HttpsTestServer::Handler handler) {
        // Static, so the certificates are made once for the process and later servers reuse the
        // same authority.
        static const auto certificates = quillpost::testing::make_test_certificates();
        server = std::make_unique<HttpsTestServer>(certificates, [this, handler](const TestRequest& request) {
            {
                // The lock covers only the recording and is released before the handler runs, so a
                // handler can take a lock of its own, as the paging test's does.
                std::lock_guard lock(mutex);
                seen.push_back(request);
            }
            return handler(request);
        });
        GoogleTransportOptions options;
        // The four APIs share one loopback origin, so a handler can tell them apart only by the
        // request's path.
        options.endpoints = {server->origin(), server->origin(), server->origin(), server->origin()};
        // Without this authority the TLS handshake would refuse the server's own test certificate.
        options.extra_ca_pem = certificates.ca_pem;
        options.clock = &clock;
        transport = GoogleTransport::create(tokens, options).value();
    }
    // Passes an empty cancel token, so a call made through this helper ends by answer or error and
    // never by cancellation.
    contracts::ProviderResult<JsonValue> send(GoogleRequest request) {
        return google_send_request(*transport, request, {});
    }
    // Hands out a copy made under the lock, so a test can inspect it while the server may still be
    // recording.
    std::vector<TestRequest> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }

    std::shared_ptr<test_support::TestTokenSource> tokens = std::make_shared<test_support::TestTokenSource>();
    test_support::InstantPacingClock clock;
    std::unique_ptr<HttpsTestServer> server;
    std::shared_ptr<GoogleTransport> transport;
    std::mutex mutex;
    std::vector<TestRequest> seen;
};

TEST(GoogleUrl, SegmentsAreEncodedOneByOneAndQueriesFormEncoded) {
    // The order is Gmail, Calendar, People, Tasks. Four different hosts make a mix-up between APIs
    // visible in the built URL.
    const GoogleEndpoints endpoints{"https://g.test", "https://c.test:8443", "https://p.test", "https://t.test"};
    // The segment "a/b%c d?" must stay one segment, so its slash becomes %2F and its space %20. In
    // the query a space becomes + instead, ~ is escaped as %7E while * is not, and the repeated
    // labelIds key keeps both values in their order.
    auto url = google_build_url(endpoints, GoogleApi::Gmail, {"messages", "a/b%c d?", "modify"},
                                {{"q", "in:inbox after:1 é"}, {"labelIds", "A&B=C"}, {"labelIds", "*-._~"}});
    ASSERT_TRUE(url);
    EXPECT_EQ(*url,
              "https://g.test/gmail/v1/users/me/messages/a%2Fb%25c%20d%3F/modify"
              "?q=in%3Ainbox+after%3A1+%C3%A9&labelIds=A%26B%3DC&labelIds=*-._%7E");
    // An @ is legal inside a path segment and stays as it is; the port of the configured origin is
    // kept.
    EXPECT_EQ(google_build_url(endpoints, GoogleApi::Calendar, {"calendars", "x@y", "events"}, {}).value(),
              "https://c.test:8443/calendar/v3/calendars/x@y/events");
    // With no segments the URL is the API's base alone, with neither a trailing slash nor a
    // question mark.
    EXPECT_EQ(google_build_url(endpoints, GoogleApi::Tasks, {}, {}).value(), "https://t.test/tasks/v1");

    const ProviderError invalid = ProviderError::Protocol{"Invalid Google resource identifier"};
    // Dot segments are refused because URL normalisation would drop them or climb a level, turning
    // the request into one for another resource. An empty segment would leave a double slash, and
    // 4097 bytes is one past the longest segment accepted.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", std::string(4097, 'a')}) {
        EXPECT_EQ(google_build_url(endpoints, GoogleApi::Gmail, {"messages", bad}, {}).error(), invalid) << bad.size();
    }
    EXPECT_TRUE(google_build_url(endpoints, GoogleApi::Gmail, {std::string(4096, 'a')}, {}));
    GoogleEndpoints broken = endpoints;
    // An endpoint has to be a bare origin. One that already carries a path is refused when the URL
    // is built, with a message of its own that tells it from a bad segment.
    broken.people = "https://p.test/evil";
    EXPECT_EQ(google_build_url(broken, GoogleApi::People, {"people"}, {}).error(),
              ProviderError(ProviderError::Protocol{"Invalid API address"}));
}

// The cost follows from the method and the shape of the path, never from the identifiers in it.
// These units are what the pacing gate turns into waiting time, so a cost set too low would let
// requests go out too fast.
TEST(GoogleQuota, CostOfEachRequestKind) {
    struct Case {
        std::string method;
        GooglePath path;
        std::uint64_t cost;
    };
    // Shapes without a rule of their own cost 100, the highest value in the table: the empty path,
    // POST messages and GET settings filters. Labels are the exception, since an unknown shape
    // below them costs 5. "send" as second segment is told from an identifier, so POST drafts send
    // costs 100 while POST drafts costs 10.
    const std::vector<Case> cases = {
        {"GET", {}, 100},
        {"DELETE", {}, 100},
        {"GET", {"labels"}, 1},
        {"GET", {"labels", "Label_1"}, 1},
        {"GET", {"profile"}, 1},
        {"GET", {"history"}, 2},
        {"GET", {"messages"}, 5},
        {"GET", {"drafts"}, 5},
        {"GET", {"messages", "m1"}, 20},
        {"GET", {"messages", "m1", "attachments", "a1"}, 20},
        {"GET", {"drafts", "d1"}, 20},
        {"POST", {"drafts"}, 10},
        {"POST", {"drafts", "send"}, 100},
        {"POST", {"messages", "send"}, 100},
        {"POST", {"messages", "import"}, 25},
        {"POST", {"messages", "insert"}, 25},
        {"POST", {"messages", "batchModify"}, 50},
        {"POST", {"messages", "batchDelete"}, 50},
        {"POST", {"messages", "m1", "modify"}, 5},
        {"POST", {"messages", "m1", "untrash"}, 5},
        {"POST", {"messages", "m1", "trash"}, 20},
        {"PUT", {"drafts", "d1"}, 15},
        {"DELETE", {"drafts", "d1"}, 5},
        {"DELETE", {"messages", "m1"}, 10},
        {"POST", {"labels"}, 5},
        {"PATCH", {"labels", "Label_1"}, 5},
        {"DELETE", {"labels", "Label_1"}, 5},
        {"GET", {"labels", "Label_1", "x"}, 5},
        {"POST", {"messages"}, 100},
        {"GET", {"settings", "filters"}, 100},
    };
    for (const auto& c : cases) {
        std::string shown = c.method;
        for (const auto& segment : c.path) shown += " " + segment;
        EXPECT_EQ(google_request_cost(c.method, c.path), c.cost) << shown;
    }
}

// A readable number is clamped to between 1 and 3600 seconds, and anything else falls back to 30.
TEST(GoogleRetryAfter, OnlyWholeSecondsCountAndAreBounded) {
    // "0" becomes 1 s, so a retry is never immediate, and "7200" becomes 3600 s. The 23-digit
    // value overflows a 64-bit integer yet still counts as a very long wait, so it gives 3600 s
    // and not the fallback. A leading plus is accepted, but a minus, surrounding spaces, a date, a
    // lone plus or a stray byte after the digit each give 30 s.
    const std::vector<std::pair<std::optional<std::string_view>, std::chrono::seconds>> cases = {
        {"0", 1s},
        {"7200", 3600s},
        {"+5", 5s},
        {"5", 5s},
        {"3600", 3600s},
        {"99999999999999999999999", 3600s},
        {"-5", 30s},
        {" 5", 30s},
        {"5 ", 30s},
        {"soon", 30s},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 30s},
        {"", 30s},
        {"+", 30s},
        {"1\x80", 30s},
        {std::nullopt, 30s}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(google_retry_after(value), expected) << value.value_or("(absent)");
    }
}

TEST_F(TransportFixture, AGetRefusedOnceWithA401IsSentAgainWithAFreshToken) {
    // Only the first token is refused, so a success proves that the second attempt carried a
    // different one.
    serve([](const TestRequest& request) {
        if (request.header("authorization") == "Bearer token-1") return TestReply{.status = 401};
        return TestReply{.status = 200, .body = R"({"emailAddress":"a@example.com","historyId":"7"})"};
    });
    auto profile = send({.api = GoogleApi::Gmail, .method = "GET", .path = {"profile"}});
    ASSERT_TRUE(profile) << contracts::provider_error_message(profile.error());
    EXPECT_EQ(*profile->find("historyId"), JsonValue("7"));
    // One token for the first attempt and one for the repeat. The source is also told which token
    // was refused, so that it does not hand out the same one again.
    EXPECT_EQ(tokens->asked(), 2);
    EXPECT_EQ(tokens->rejected(), std::vector<std::string>{"token-1"});

    // The fresh token stays in use: the POST goes out once with it.
    auto sent = send({.api = GoogleApi::Gmail,
                      .method = "POST",
                      .path = {"messages", "send"},
                      .body = JsonValue(JsonValue::Object{{"raw", "AA"}})});
    ASSERT_TRUE(sent) << contracts::provider_error_message(sent.error());
    // The source is asked once more for the new request; it is the source that keeps the fresh
    // token, and the next assertion shows it answering with token-2.
    EXPECT_EQ(tokens->asked(), 3);
    EXPECT_EQ(requests().back().header("authorization"), "Bearer token-2");
    // A server that refuses every token: a POST is still sent only once.
    serve([](const TestRequest&) { return TestReply{.status = 401}; });
    // The token source outlives the change of server, so the counts below are taken from here.
    const auto before = tokens->asked();
    auto refused = send({.api = GoogleApi::Gmail,
                         .method = "POST",
                         .path = {"messages", "send"},
                         .body = JsonValue(JsonValue::Object{{"raw", "AA"}})});
    EXPECT_EQ(refused.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::TokenExpired}));
    // One token asked for means one attempt: the refused POST ends with the error straight away.
    EXPECT_EQ(tokens->asked(), before + 1);
    // The GET is tried twice and then gives up with the same error instead of looping. Its two
    // tokens and the POST's one make before + 3.
    auto twice = send({.api = GoogleApi::Calendar, .method = "GET", .path = {"users", "me", "calendarList"}});
    EXPECT_EQ(twice.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::TokenExpired}));
    EXPECT_EQ(tokens->asked(), before + 3);
}

TEST_F(TransportFixture, RequestCarriesTokenBodyAndPrecondition) {
    // A 204 has no body to parse; the sender must answer with JSON null rather than an
    // invalid-JSON error.
    serve([](const TestRequest&) { return TestReply{.status = 204}; });
    auto answer = send({.api = GoogleApi::Tasks,
                        .method = "PATCH",
                        .path = {"lists", "L1", "tasks", "T1"},
                        .query = {{"fields", "id,etag"}},
                        .body = JsonValue(JsonValue::Object{{"title", "Buy \"milk\""}, {"notes", nullptr}}),
                        .if_match = "\"etag-1\""});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PATCH");
    // The comma in the query value is escaped as %2C, although a field list would be readable
    // without it.
    EXPECT_EQ(seen[0].target, "/tasks/v1/lists/L1/tasks/T1?fields=id%2Cetag");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer token-1");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // The precondition goes out as given, quotes included, since they are part of an entity tag.
    EXPECT_EQ(seen[0].header("if-match"), "\"etag-1\"");
    // Keys come out in name order, not in the order written above, and the explicit null is sent
    // rather than dropped.
    EXPECT_EQ(seen[0].body, R"({"notes":null,"title":"Buy \"milk\""})");
}

// The status decides first, and the body is consulted only where the status is ambiguous, which
// here means 403. Each case is an error, so a mapping that lets one through as a success stops the
// test.
TEST_F(TransportFixture, StatusesAndErrorBodiesMapToOneErrorEach) {
    struct Case {
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        ProviderError expected;
    };
    const ProviderError denied = ProviderError::Auth{contracts::AuthReason::PermissionDenied};
    // A 403 that turns out to be a rate limit waits 60 s when no Retry-After is given, against 30
    // s for the bare 503.
    const ProviderError throttled60 = ProviderError::Throttled{.retry_after = 60s};
    // Builds a 403 body with one entry per reason: for "a" and "b" the errors array is
    // [{"reason":"a"},{"reason":"b"}].
    const auto reasons = [](std::initializer_list<std::string> list) {
        std::string items;
        for (const auto& reason : list) items += (items.empty() ? "" : ",") + ("{\"reason\":\"" + reason + "\"}");
        return R"({"error":{"code":403,"errors":[)" + items + "]}}";
    };
    // Among several reasons a rate limit wins over a service that is not enabled, wherever it
    // stands in the list. Reasons are matched by exact case, so "RateLimitExceeded" is plain
    // denial, and a malformed entry or an HTML page is passed over without a parse error. The
    // 16384 leading spaces push a valid reason past the part of an error body that is looked at.
    // The 302 is reported and its Location is not followed.
    const std::vector<Case> cases = {
        {404, "", {}, ProviderError::NotFound{}},
        {410, "", {}, ProviderError::NotFound{}},
        {409, "", {}, ProviderError::Conflict{}},
        {412, "", {}, ProviderError::Conflict{}},
        {400, R"({"error":{}})", {}, ProviderError::Protocol{"Google rejected this operation"}},
        {405, "", {}, ProviderError::Protocol{"Google rejected this operation"}},
        {302, "", {{"Location", "https://evil.test/"}}, ProviderError::Protocol{"Google rejected this operation"}},
        {429, "", {{"Retry-After", "7"}}, ProviderError::Throttled{.retry_after = 7s}},
        {503, "", {}, ProviderError::Throttled{.retry_after = 30s}},
        {403, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})", {}, throttled60},
        {403, reasons({"userRateLimitExceeded"}), {}, throttled60},
        {403, reasons({"accessNotConfigured", "rateLimitExceeded"}), {}, throttled60},
        {403,
         reasons({"accessNotConfigured"}),
         {},
         ProviderError::Protocol{"This Google service is not enabled for this Quillpost build"}},
        {403, reasons({"RateLimitExceeded"}), {}, denied},
        {403, R"({"error":{"errors":[1,{"reason":5}]}})", {}, denied},
        {403, reasons({"insufficientPermissions"}), {}, denied},
        {403, "", {}, denied},
        {403, "<html>Forbidden</html>", {}, denied},
        {403, std::string(16384, ' ') + reasons({"rateLimitExceeded"}), {}, denied},
        {200, "{\"a\":", {}, ProviderError::Protocol{"Invalid Google JSON response"}},
    };
    // Set by the test before each send and read in the server's handler, hence atomic.
    std::atomic<std::size_t> index{0};
    serve([&](const TestRequest&) {
        const auto& c = cases[index.load()];
        return TestReply{.status = c.status, .headers = c.headers, .body = c.body};
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        index = i;
        // Calendar requests do not pass the Gmail gate, so the throttled cases cannot hold back
        // the cases after them.
        auto answer = send({.api = GoogleApi::Calendar, .method = "GET", .path = {"users", "me", "calendarList"}});
        ASSERT_FALSE(answer) << cases[i].status;
        EXPECT_EQ(answer.error(), cases[i].expected) << i << ": " << cases[i].status << " " << cases[i].body.size();
    }
}

TEST_F(TransportFixture, ThrottlingOfGmailHoldsBackTheAccountsLaterGmailRequestsOnly) {
    // Switching this value between calls changes the answers without a new server, which would
    // bring a new transport and with it a fresh gate.
    std::atomic<int> status{503};
    serve([&](const TestRequest&) {
        return TestReply{.status = status.load(), .headers = {{"Retry-After", "120"}}, .body = "{}"};
    });
    // This clock moves only when something waits on it, so an unchanged reading proves that a
    // request went through without waiting.
    const auto start = clock.now();
    EXPECT_EQ(send({.api = GoogleApi::Calendar, .path = {"colors"}}).error(),
              ProviderError(ProviderError::Throttled{.retry_after = 120s}));
    status = 200;
    ASSERT_TRUE(send({.api = GoogleApi::Gmail, .path = {"profile"}}));
    EXPECT_EQ(clock.now(), start) << "a Calendar answer must not move the Gmail gate";

    status = 429;
    ASSERT_FALSE(send({.api = GoogleApi::Gmail, .path = {"labels"}}));
    // Taken after the refused call because that call had itself waited for the spacing: the
    // profile request before it cost one unit, 25 ms. The 120 s are counted from this instant and
    // not from start.
    const auto throttled_at = clock.now();
    status = 200;
    ASSERT_TRUE(send({.api = GoogleApi::Calendar, .path = {"colors"}}));
    EXPECT_EQ(clock.now(), throttled_at) << "Calendar requests never wait at the gate";
    ASSERT_TRUE(send({.api = GoogleApi::Gmail, .path = {"labels"}}));
    // The refused labels request reserved only 25 ms, so the server's 120 s decides alone, and the
    // later instant wins without the two being added up.
    EXPECT_EQ(clock.now() - throttled_at, 120s);
}

TEST_F(TransportFixture, SuccessBodiesAreCappedAndCounted) {
    // The other APIs' cap (8 MiB) keeps the test small; Gmail's differs only in its number.
    const std::string exact = "\"" + std::string(kGoogleBodyLimit - 2, 'x') + "\"";
    // False sends the body in chunks with no length announced; true sends it with its length in
    // the header. The two paths are refused at different moments, which the byte counts below
    // show.
    std::atomic<bool> declare{false};
    std::atomic<std::size_t> extra{0};
    serve([&](const TestRequest&) {
        // Trailing spaces are valid JSON whitespace, so a body one byte over the cap still parses
        // and its refusal can only come from its size.
        std::string body = exact + std::string(extra.load(), ' ');
        if (!declare) {
            // Chunked, so only the bytes read can tell the size.
            std::string chunked;
            // The 8 MiB body makes 128 chunks of 65536 bytes, each announced in hexadecimal as
            // 10000. The extra byte travels in a chunk of its own.
            for (std::size_t at = 0; at < body.size(); at += 65536) {
                const auto piece = std::string_view(body).substr(at, 65536);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                chunked += size;
                chunked += piece;
                chunked += "\r\n";
            }
            // The zero-length chunk marks the end; without it the reader would see a cut-off
            // answer instead of a complete one.
            chunked += "0\r\n\r\n";
            return TestReply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked};
        }
        return TestReply{.status = 200, .body = body};
    });
    auto accepted = send({.api = GoogleApi::People, .path = {"people", "me"}});
    ASSERT_TRUE(accepted) << contracts::provider_error_message(accepted.error());
    // The body fills the cap exactly and is accepted. The two bytes missing from the string are
    // its quotes.
    EXPECT_EQ(accepted->if_string()->size(), kGoogleBodyLimit - 2);
    // Body bytes alone are counted; the chunk sizes and line ends around them are not.
    EXPECT_EQ(transport->received_bytes(), kGoogleBodyLimit);

    extra = 1;
    EXPECT_EQ(send({.api = GoogleApi::People, .path = {"people", "me"}}).error(),
              ProviderError(ProviderError::TooLarge{kGoogleBodyLimit}));
    // The counter is a running total over calls. The accepted body gave it one full cap, so more
    // than half a cap on top must come from the refused answer.
    EXPECT_GT(transport->received_bytes(), kGoogleBodyLimit + kGoogleBodyLimit / 2)
        << "bytes read up to the refusal count too";

    declare = true;
    // Read before the call, because the counter still holds the bytes of the two answers above.
    const auto counted = transport->received_bytes();
    EXPECT_EQ(send({.api = GoogleApi::People, .path = {"people", "me"}}).error(),
              ProviderError(ProviderError::TooLarge{kGoogleBodyLimit}));
    EXPECT_LT(transport->received_bytes() - counted, 1u << 20) << "a declared length over the cap is refused unread";
}

// Answers shaped to cost many times their size once read are refused at the reader's bounds, with their own text.
TEST_F(TransportFixture, AnswersPastTheReadingBoundsAreRefusedAsSuch) {
    const auto hostile = ::quillpost::testing::hostile_json_answers();
    serve([&](const TestRequest& request) {
        // The last path segment picks the answer, so people/3 returns the fourth entry, and the
        // constant list needs no lock.
        return TestReply{.status = 200, .body = hostile.at(std::stoul(request.path().substr(request.path().rfind('/') + 1))).text};
    });
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // Checked first because a text over the size cap would be refused as TooLarge and would
        // prove nothing about the reader's bounds.
        ASSERT_LE(hostile[i].text.size(), kGoogleBodyLimit) << hostile[i].label << ": an answer the size cap admits";
        EXPECT_EQ(send({.api = GoogleApi::People, .path = {"people", std::to_string(i)}}).error(),
                  ProviderError(ProviderError::Protocol{contracts::kJsonAnswerExceedsLimits}))
            << hostile[i].label;
    }
}

TEST_F(TransportFixture, RefusedSegmentsAndFailingTokensSendNothing) {
    serve([](const TestRequest&) { return TestReply{.status = 200, .body = "{}"}; });
    // Segments are checked while the URL is built, before a token is asked for or a connection
    // opened.
    EXPECT_EQ(send({.api = GoogleApi::Gmail, .path = {"messages", ".."}}).error(),
              ProviderError(ProviderError::Protocol{"Invalid Google resource identifier"}));
    // The token source's own error reaches the caller unchanged; it is not turned into a network
    // or protocol error.
    tokens->fail_with(ProviderError::Auth{contracts::AuthReason::SignInRequired});
    EXPECT_EQ(send({.api = GoogleApi::Gmail, .path = {"profile"}}).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(tokens->asked(), 1) << "the refused segment never reached the token source";
}

TEST_F(TransportFixture, AnUnreachableServerIsANetworkError) {
    // The header promises 10 bytes and only 4 arrive before the connection ends. That has to be
    // reported as incomplete, not as bad JSON, because the part received says nothing about the
    // whole.
    serve([](const TestRequest&) { return TestReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\""}; });
    EXPECT_EQ(send({.api = GoogleApi::Tasks, .path = {"users", "@me", "lists"}}).error(),
              ProviderError(ProviderError::Network{"Incomplete Google response"}));
    GoogleTransportOptions options;
    // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
    // fails. This gives another message than an answer that broke off midway.
    options.endpoints.gmail = "https://127.0.0.1:1";
    options.clock = &clock;
    auto nowhere = GoogleTransport::create(tokens, options).value();
    EXPECT_EQ(google_send_request(*nowhere, {.api = GoogleApi::Gmail, .path = {"profile"}}, {}).error(),
              ProviderError(ProviderError::Network{"Google request could not be completed"}));
}

// On a clock that moves on at once: the gate's spacing is between the instants requests pass it.
TEST(GooglePacing, ConcurrentRequestsPassOneAtATimeSpacedByTheirCost) {
    test_support::InstantPacingClock clock;
    GooglePacingGate gate(clock);
    const auto start = clock.now();
    std::mutex mutex;
    // The threads append after leaving the gate, so the order here can differ from the order of
    // passing. The lock guards the vector and the sort below restores the order by instant.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> passed;
    std::vector<std::thread> threads;
    for (std::uint64_t i = 0; i < 20; ++i) {
        threads.emplace_back([&, i] {
            // Mixed costs show that the gap follows the request before it: 7 of the 20 requests
            // cost 20 units and 13 cost 5.
            const std::uint64_t cost = i % 3 == 0 ? 20 : 5;
            const auto at = gate.pass(cost, {});
            ASSERT_TRUE(at);
            std::lock_guard lock(mutex);
            passed.emplace_back(*at, cost);
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(passed.size(), 20u);
    std::sort(passed.begin(), passed.end());
    // An unused gate lets the first request through with no wait.
    EXPECT_EQ(passed.front().first, start);
    std::uint64_t units = 0;
    for (std::size_t i = 1; i < passed.size(); ++i) {
        // At 25 ms per unit, a 20-unit request is followed by a gap of 500 ms and a 5-unit one by
        // 125 ms, whatever the next request costs.
        EXPECT_EQ(passed[i].first - passed[i - 1].first, passed[i - 1].second * kGooglePacePerUnit) << i;
        units += passed[i - 1].second;
    }
    // Never over 40 units per second: the units reserved before the last pass fit in the time it took.
    EXPECT_LE(static_cast<double>(units) / std::chrono::duration<double>(passed.back().first - start).count(), 40.0);

    // Longer than the 500 ms that the last pass can have reserved, so the deferral alone sets the
    // next instant.
    gate.defer(10s);
    const auto deferred = clock.now();
    std::stop_source stop;
    stop.request_stop();
    // A request that is already cancelled is turned away without moving the clock or reserving
    // units; otherwise the 10 s measured below would be longer.
    EXPECT_FALSE(gate.pass(1, stop.get_token()));
    EXPECT_TRUE(gate.pass(1, {}));
    EXPECT_EQ(clock.now() - deferred, 10s);
    // The pass before reserved 25 ms from its instant, and this would ask for only 10 ms. The
    // later of the two stands, hence 10 s + 25 ms at the end.
    gate.defer(10ms);  // never moves back
    EXPECT_TRUE(gate.pass(1, {}));
    EXPECT_EQ(clock.now() - deferred, 10s + 25ms);
}

// The queue's length counts the requests at the gate, the one waiting for its instant among them.
TEST(GooglePacing, TheQueueCountsItsWaitersAndACancelledOneLeavesItMoving) {
    // The system clock, since this test needs requests that really are still waiting while it
    // looks at the queue.
    GooglePacingGate gate(system_pacing_clock());
    ASSERT_TRUE(gate.pass(40, {}));  // the next one may pass a second from now
    EXPECT_EQ(gate.waiting(), 0u);
    std::stop_source stop;
    // Starts as true, so the false checked at the end can only come from the cancelled pass.
    std::atomic<bool> first{true};
    std::thread waiting([&] { first = gate.pass(1, stop.get_token()).has_value(); });
    // Gives the first thread time to reach the gate, so that it is the one waiting for its instant
    // when the second arrives. Both pauses together are far shorter than the second reserved
    // above.
    std::this_thread::sleep_for(20ms);
    std::thread behind([&] { EXPECT_TRUE(gate.pass(1, {})); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gate.waiting(), 2u);
    stop.request_stop();
    waiting.join();
    EXPECT_EQ(gate.waiting(), 1u) << "the cancelled request left the queue";
    // The remaining request still passes at its own instant, although the one ahead of it was
    // cancelled while waiting.
    behind.join();
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_FALSE(first.load());
}

// A pacing clock that moves only when the test moves it; a sleeper wakes once it reaches the sleeper's deadline.
class SteppedPacingClock final : public PacingClock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Answers true when the deadline was reached, also if a cancellation came at the same time,
    // and false when only the cancellation ended the wait.
    bool sleep_until(std::chrono::steady_clock::time_point deadline, const contracts::CancelToken& cancel) override {
        std::unique_lock lock(mutex_);
        std::stop_callback wake(cancel, [this] {
            std::lock_guard inner(mutex_);
            moved_.notify_all();
        });
        moved_.wait(lock, [&] { return now_ >= deadline || cancel.stop_requested(); });
        return now_ >= deadline;
    }
    // Changes the time and wakes the sleepers under the same lock they check it with, so none can
    // miss the step. The cast is there because a steady clock may tick more coarsely than
    // nanoseconds.
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
        moved_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable moved_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

// Background downloads queued first, one of them already waiting for its instant: the user's changes that come
// after them pass first, then the synchronisation's listing, then the downloads in their order; the spacing of
// every pass stays the cost of the one before, and a quit ends a queue of downloads at once.
TEST(GooglePacing, TheMostUrgentWaitingRequestPassesFirstWithinThePace) {
    using contracts::RequestUrgency;
    SteppedPacingClock clock;
    GooglePacingGate gate(clock);
    // Passes at once and reserves 20 units, 500 ms. As the clock stands still, everything queued
    // below has to wait.
    ASSERT_TRUE(gate.pass(20, RequestUrgency::Background, {}));
    const auto start = clock.now();

    std::mutex mutex;
    std::vector<std::tuple<std::chrono::steady_clock::time_point, std::string, std::uint64_t>> passed;
    std::vector<std::thread> threads;
    // Starts a thread and returns only once the gate counts it as waiting. Arrival order is thus
    // fixed, and a later call cannot overtake an earlier one by thread scheduling.
    const auto queue = [&](std::string name, std::uint64_t cost, RequestUrgency urgency) {
        const auto before = gate.waiting();
        threads.emplace_back([&, name, cost, urgency] {
            // The calling thread's mark, as the sync engine sets it around its calls.
            const contracts::RequestUrgencyScope marked(urgency);
            // Called without an urgency, so the gate takes it from the mark on the calling thread;
            // the first pass above names it directly.
            const auto at = gate.pass(cost, {});
            ASSERT_TRUE(at);
            std::lock_guard lock(mutex);
            passed.emplace_back(*at, name, cost);
        });
        while (gate.waiting() == before) std::this_thread::sleep_for(1ms);
    };
    for (int i = 0; i < 4; ++i) queue("body" + std::to_string(i), 20, RequestUrgency::Background);
    queue("batchModify", 50, RequestUrgency::User);
    queue("listing", 5, RequestUrgency::Listing);
    queue("check", 5, RequestUrgency::User);
    ASSERT_EQ(gate.waiting(), 7u);

    // Steps of one unit, with a short real pause so that a woken thread can take its turn before
    // time moves on. A slow thread may still pass late, which is why the spacing below is checked
    // as a minimum and not as an exact gap.
    while (gate.waiting() != 0) {
        clock.advance(kGooglePacePerUnit);
        std::this_thread::sleep_for(1ms);
    }
    for (auto& thread : threads) thread.join();
    std::sort(passed.begin(), passed.end());
    std::vector<std::string> order;
    for (const auto& [at, name, cost] : passed) order.push_back(name);
    // At the earliest, batchModify passes at 500 ms, check 1250 ms later for its 50 units, listing
    // at 1875 ms and body0 at 2000 ms. body0 had been waiting for the first instant and still
    // gives it up, and requests of equal urgency keep their order of arrival.
    EXPECT_EQ(order, (std::vector<std::string>{"batchModify", "check", "listing", "body0", "body1", "body2", "body3"}));
    // Never sooner than the pace allows after the request before.
    auto previous = start;
    // The cost of the first pass, made before the queue was filled.
    std::uint64_t previous_cost = 20;
    for (const auto& [at, name, cost] : passed) {
        EXPECT_GE(at - previous, previous_cost * kGooglePacePerUnit) << name;
        previous = at;
        previous_cost = cost;
    }

    // A queue of downloads ends at once when their calls are cancelled, the one waiting for its instant too.
    std::stop_source quit;
    // The last body reserved another 500 ms and the clock is no longer advanced, so none of these
    // five can pass; they can end only by being cancelled.
    std::vector<std::thread> downloads;
    std::atomic<int> ended{0};
    for (int i = 0; i < 5; ++i) {
        downloads.emplace_back([&] {
            if (!gate.pass(20, RequestUrgency::Background, quit.get_token())) ++ended;
        });
    }
    while (gate.waiting() != 5) std::this_thread::sleep_for(1ms);
    quit.request_stop();
    for (auto& thread : downloads) thread.join();
    EXPECT_EQ(ended.load(), 5);
    EXPECT_EQ(gate.waiting(), 0u);
}

TEST_F(TransportFixture, PagingFollowsTokensUnderItsGuards) {
    struct Page {
        std::string body;
    };
    // Keyed by the whole request target, query included. A page asked for with another parameter
    // order is not found and comes back as a 404.
    std::map<std::string, std::string> pages;
    std::mutex pages_mutex;
    serve([&](const TestRequest& request) {
        std::lock_guard lock(pages_mutex);
        auto found = pages.find(request.target);
        if (found == pages.end()) return TestReply{.status = 404};
        return TestReply{.status = 200, .body = found->second};
    });
    // The caller's query already holds a page token. It is used for the first page; after that it
    // is removed and the new token appended, which is why later targets read
    // maxResults=2&pageToken=.
    const auto listing = [](std::optional<std::string> context_key = std::nullopt) {
        return GoogleListing{.api = GoogleApi::Calendar,
                             .path = {"calendars", "c1", "events"},
                             .query = {{"pageToken", "start"}, {"maxResults", "2"}},
                             .items_key = "items",
                             .context_key = std::move(context_key)};
    };
    const std::string base = "/calendar/v3/calendars/c1/events?";
    {
        std::lock_guard lock(pages_mutex);
        pages[base + "pageToken=start&maxResults=2"] =
            R"({"items":[1,2],"nextPageToken":"p 2","timeZone":"Europe/Paris"})";
        // This page leaves out the time zone, and an absent context value does not count as a
        // change.
        pages[base + "maxResults=2&pageToken=p+2"] = R"({"items":[3],"nextPageToken":"p3"})";
        // Items that are not an array count as none, and an empty next token ends the listing just
        // as a missing one does.
        pages[base + "maxResults=2&pageToken=p3"] = R"({"items":"no","nextPageToken":"","timeZone":"Europe/Paris"})";
    }
    auto all = google_paginate(*transport, listing("timeZone"), {});
    ASSERT_TRUE(all) << contracts::provider_error_message(all.error());
    EXPECT_EQ(all->items, (std::vector<JsonValue>{1, 2, 3}));
    EXPECT_EQ(all->context, JsonValue("Europe/Paris"));

    {
        std::lock_guard lock(pages_mutex);
        // Differs from the zone on the first page. Lists read under two contexts must not be
        // merged, so the items collected so far are dropped with the error.
        pages[base + "maxResults=2&pageToken=p3"] = R"({"items":[4],"timeZone":"UTC"})";
    }
    EXPECT_EQ(google_paginate(*transport, listing("timeZone"), {}).error(),
              ProviderError(ProviderError::Protocol{"Google pagination context changed"}));
    // The same pages are accepted when no context key is asked for, and give the items 1 to 4.
    EXPECT_EQ(google_paginate(*transport, listing(), {})->items.size(), 4u);

    {
        std::lock_guard lock(pages_mutex);
        // Points back to a token already followed, which would make the listing run in a circle.
        pages[base + "maxResults=2&pageToken=p3"] = R"({"items":[4],"nextPageToken":"p 2"})";
    }
    const auto before = server->requests(base + "maxResults=2&pageToken=p+2");
    EXPECT_EQ(google_paginate(*transport, listing(), {}).error(),
              ProviderError(ProviderError::Protocol{"Google pagination did not complete"}));
    // The page was fetched once in this run: the repeated token is noticed before it is requested
    // again.
    EXPECT_EQ(server->requests(base + "maxResults=2&pageToken=p+2"), before + 1);

    {
        std::lock_guard lock(pages_mutex);
        pages[base + "maxResults=2&pageToken=p3"] = "";
    }
    EXPECT_EQ(google_paginate(*transport, listing(), {})->items.size(), 3u) << "an empty body ends the listing";
    {
        std::lock_guard lock(pages_mutex);
        // An error on a later page fails the whole listing; the three items already read are not
        // passed off as the full result.
        pages.erase(base + "maxResults=2&pageToken=p3");
    }
    EXPECT_EQ(google_paginate(*transport, listing(), {}).error(), ProviderError(ProviderError::NotFound{}));
}

TEST_F(TransportFixture, PagingStopsPastFiftyThousandItems) {
    std::atomic<std::size_t> last_page_items{0};
    serve([&](const TestRequest& request) {
        std::string items;
        // The listing is started without a query, so only the follow-up request carries a page
        // token.
        const bool last = request.target.find("pageToken=") != std::string::npos;
        const std::size_t count = last ? last_page_items.load() : 49990;
        for (std::size_t i = 0; i < count; ++i) items += i == 0 ? "0" : ",0";
        return TestReply{.status = 200,
                         .body = "{\"messages\":[" + items + "]" + (last ? "" : ",\"nextPageToken\":\"n\"") + "}"};
    });
    // 49990 items on the first page and 10 on the second make exactly 50000, which is still
    // allowed; with 11 the same listing is refused rather than cut short.
    last_page_items = 10;
    auto exact = google_list_all(*transport, GoogleApi::Gmail, {"messages"}, {}, "messages", {});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 50000u);
    last_page_items = 11;
    EXPECT_EQ(google_list_all(*transport, GoogleApi::Gmail, {"messages"}, {}, "messages", {}).error(),
              ProviderError(ProviderError::Protocol{"Google collection exceeds the safe synchronization limit"}));
}

}  // namespace
}  // namespace quillpost::gmail
