/*
 * Runs the CalDAV request functions against a fake server and compares each result, turned into
 * text by outcome, with an expected message. The fixture pairs that server with a session pointed
 * at it. A test installs a script that picks the reply for each request, sends through the
 * session, then checks the outcome and, for redirects, the requests the server recorded. Tests of
 * status, body size and timing use a plain GET, while those that need XML parsed go through
 * caldav_propfind.
 */
#include <gtest/gtest.h>

#include <string>

#include "caldav_operations.hpp"
#include "error_text.hpp"
#include "fakes/fake_caldav_server.hpp"
#include "requests.hpp"

namespace quillpost::dav {
namespace caldav_transport_test {

using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
using testing::FakeCalDavServer;
using testing::outcome;

class CalDavTransport : public ::testing::Test {
  protected:
    // The members are already constructed when this body runs, so the server can supply its
    // certificate and URL. The client is given that certificate as an extra CA because the server
    // is reached over TLS with a certificate of its own.
    CalDavTransport() {
        contracts::http::HttpClientOptions options;
        options.extra_ca_pem = server.ca_pem();
        session.base_url = *contracts::Url::parse(server.url());
        session.username = "alice";
        session.password = "secret";
        session.limits = CalDavTimeLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)};
        session.client = std::make_shared<contracts::http::HttpClient>(std::move(options));
    }

    // Sends without a body and then reads the whole answer. A failure in either step comes back
    // through the same result, so callers need not tell a refused redirect from an oversized body.
    contracts::ProviderResult<std::string> get(std::string_view path) {
        auto response = caldav_send(session, "GET", *contracts::Url::parse(server.url(path)), {}, std::nullopt, {});
        if (!response) return std::unexpected(response.error());
        return caldav_read_body(std::move(*response));
    }

    // Declared before the session, so it is destroyed after it and outlives the session's hold on
    // the client.
    FakeCalDavServer server;
    CalDavSession session;
};

TEST_F(CalDavTransport, RedirectsAreFollowedWithTheSameRequestOnTheConfiguredOriginOnly) {
    server.set_script([](const TestRequest& request) -> std::optional<TestReply> {
        // The relative "moved" resolves against /dav/see to /dav/moved, which leads on to /dav/:
        // three requests in all. Returning nullopt leaves the last one to the fake server's own
        // answer.
        if (request.path() == "/dav/moved") return TestReply{301, {{"Location", "/dav/"}}, {}};
        if (request.path() == "/dav/see") return TestReply{303, {{"Location", "moved"}}, {}};
        return std::nullopt;
    });
    auto responses = caldav_propfind(session, *contracts::Url::parse(server.url("/dav/see")), "0", {});
    ASSERT_TRUE(responses) << testing::error_text(responses.error());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    // Even after a 303, which HTTP clients commonly turn into a GET, the method, depth, body and
    // credentials must be repeated on each hop.
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "PROPFIND");
        EXPECT_EQ(request.header("depth"), "0");
        EXPECT_EQ(request.header("content-type"), "application/xml");
        EXPECT_EQ(request.header("authorization"), "Basic YWxpY2U6c2VjcmV0");
        EXPECT_EQ(request.body, kCalDavPropfindBody);
    }
    EXPECT_EQ(seen[2].path, "/dav/");
}

TEST_F(CalDavTransport, RedirectFailures) {
    std::string other_port = "https://127.0.0.1:1/dav/";
    struct Case {
        TestReply reply;
        std::string_view expected;
        std::size_t requests;
    };
    // The loop case counts the first request plus three followed redirects. The other cases must
    // stop after one request, before anything goes to the target. An origin differs by port or
    // scheme alone, and an encoded slash is refused even on the right origin.
    const Case cases[] = {
        {TestReply{302, {{"Location", "/dav/loop"}}, {}}, "Too many CalDAV redirects", 4},
        {TestReply{304, {}, {}}, "CalDAV redirect lacks location", 1},
        {TestReply{301, {{"Location", "/dav/caf\xc3\xa9"}}, {}}, "CalDAV redirect lacks location", 1},
        {TestReply{301, {{"Location", other_port}}, {}}, "CalDAV returned an untrusted URL", 1},
        {TestReply{301, {{"Location", "http://127.0.0.1/dav/"}}, {}}, "CalDAV returned an untrusted URL", 1},
        {TestReply{301, {{"Location", "/dav/a%2fb"}}, {}}, "CalDAV returned an untrusted URL", 1},
        {TestReply{301, {{"Location", "https://[::1/"}}, {}}, "Invalid CalDAV redirect", 1},
    };
    for (const auto& c : cases) {
        // Counts are per case; without this, the second case would see 5 requests instead of 1.
        server.forget_requests();
        server.set_script([&](const TestRequest&) -> std::optional<TestReply> { return c.reply; });
        EXPECT_EQ(outcome(get("/dav/loop")), c.expected) << c.reply.status;
        EXPECT_EQ(server.requests().size(), c.requests) << c.expected;
    }
}

TEST_F(CalDavTransport, StatusesMapToProviderErrors) {
    const std::pair<int, std::string_view> cases[] = {
        {401, "Sign in required"},
        {403, "Permission denied"},
        {404, "NotFound"},
        {412, "Conflict"},
        {429, "CalDAV server rejected the request"},
        {500, "CalDAV server rejected the request"},
        {204, "ok"},
        {207, "ok"},
    };
    for (const auto& [code, expected] : cases) {
        server.set_script([code](const TestRequest&) -> std::optional<TestReply> { return TestReply{code, {}, {}}; });
        EXPECT_EQ(outcome(get("/dav/x")), expected) << code;
    }
}

TEST_F(CalDavTransport, BodiesAreCappedAtFourMebibytes) {
    // The limit is inclusive: 4194304 bytes pass and one more fails.
    const std::string exact(kMaxCalDavBody, 'a');
    server.set_script([&](const TestRequest& request) -> std::optional<TestReply> {
        if (request.path() == "/dav/exact") return TestReply{200, {}, exact};
        if (request.path() == "/dav/over") return TestReply{200, {}, exact + "a"};
        // A chunked reply declares no total length, so the cap has to hold while reading. The
        // chunk size 400001 is hexadecimal for 4194305, one byte over.
        return TestReply{200,
                         {},
                         {},
                         quillpost::testing::http_response(200, {{"Transfer-Encoding", "chunked"}},
                                                           "400001\r\n" + exact + "a\r\n0\r\n\r\n", false)};
    });
    auto body = get("/dav/exact");
    ASSERT_TRUE(body) << testing::error_text(body.error());
    EXPECT_EQ(body->size(), kMaxCalDavBody);
    EXPECT_EQ(outcome(get("/dav/over")), "TooLarge 4194304");
    EXPECT_EQ(outcome(get("/dav/chunked")), "TooLarge 4194304");
}

TEST_F(CalDavTransport, AStalledServerTimesOut) {
    server.set_script([](const TestRequest&) -> std::optional<TestReply> {
        TestReply reply{207, {}, std::string(1000, 'x')};
        // The stall outlasts both session limits, 2000 ms and 300 ms, so the request must end
        // before the server resumes.
        reply.stall = std::chrono::milliseconds(3000);
        reply.stall_after_bytes = 10;
        return reply;
    });
    EXPECT_EQ(outcome(get("/dav/")), "CalDAV request timed out");
}

TEST_F(CalDavTransport, HostileAnswersAreRefusedByTheReader) {
    std::string many = "<d:multistatus xmlns:d=\"DAV:\">";
    // At six bytes each, these elements total about 600 kB, well below the body cap, so it is the
    // XML limits that refuse them.
    for (int i = 0; i < 100000; ++i) many += "<d:x/>";
    many += "</d:multistatus>";
    std::string deep = "<d:multistatus xmlns:d=\"DAV:\">";
    // With the root element this nests 33 levels deep.
    for (int i = 0; i < 32; ++i) deep += "<d:x>";
    for (int i = 0; i < 32; ++i) deep += "</d:x>";
    deep += "</d:multistatus>";
    const std::pair<std::string, std::string_view> cases[] = {
        {"<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><d:multistatus xmlns:d=\"DAV:\">&x;</d:multistatus>",
         "DAV DTDs are forbidden"},
        {many, "DAV XML exceeds limits"},
        {deep, "DAV XML exceeds limits"},
        {"<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>https://evil.example/x</d:href></d:response>"
         "</d:multistatus>",
         "CalDAV returned an untrusted URL"},
    };
    for (const auto& [body, expected] : cases) {
        server.set_script([&](const TestRequest&) -> std::optional<TestReply> { return TestReply{207, {}, body}; });
        EXPECT_EQ(outcome(caldav_propfind(session, session.base_url, "0", {})), expected);
    }
}

}  // namespace caldav_transport_test
}  // namespace quillpost::dav
