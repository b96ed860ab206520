#include "quillpost/contracts/http/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillpost/contracts/net/public_servers.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"
#include "quillpost/testing/https_server.hpp"
#include "quillpost/testing/inherited_connections.hpp"

namespace quillpost::contracts::http {
namespace http_client_test {

using namespace std::chrono_literals;
using quillpost::testing::HttpsTestServer;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;

const quillpost::testing::TestCertificates& certificates() {
    static const auto made = quillpost::testing::make_test_certificates({"mail.example.test"});
    return made;
}

HttpClientOptions trusting_test_ca() {
    HttpClientOptions options;
    options.extra_ca_pem = certificates().ca_pem;
    return options;
}

class HttpClientTest : public ::testing::Test {
  protected:
    HttpClientTest()
        : server_(certificates(), [this](const TestRequest& request) {
              {
                  std::lock_guard lock(mutex_);
                  seen_.push_back(request);
              }
              TestReply reply = answer(request);
              if (close_every_connection_) reply.close = true;
              return reply;
          }) {}

    TestReply answer(const TestRequest& request) {
        const std::string path = request.path();
        if (path == "/echo") {
            TestReply reply;
            reply.headers = {
                {"Content-Type", "text/plain"}, {"X-Seen-Method", request.method}, {"X-Twice", "a"}, {"X-Twice", "b"}};
            reply.body = request.body;
            return reply;
        }
        if (path == "/big") return TestReply{.body = std::string(2000, 'x')};
        if (path == "/closing") return TestReply{.body = "bye", .close = true};
        // An HTTP/1.0 server's answer: no length, the body ends where the server closes the connection.
        if (path == "/old") return TestReply{.raw = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nold server"};
        // Lines ended by a line feed alone, which libcurl reads and a strict reading refuses.
        if (path == "/bare-lines") return TestReply{.raw = "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nloose"};
        if (path == "/chunked") {
            return TestReply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
                                    std::string(2000, 'y') + "\r\n0\r\n\r\n"};
        }
        if (path == "/moved") return TestReply{.status = 302, .headers = {{"Location", "/elsewhere"}}};
        if (path == "/stall") return TestReply{.body = "late", .stall = 3s, .stall_after_bytes = 10};
        if (path == "/cut") {
            return TestReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it"};
        }
        if (path == "/lost-answer") {
            // Carried out, then the connection closes before the status line is complete.
            ++lost_answers_;
            return TestReply{.raw = "HTTP/1.1 2"};
        }
        if (path == "/basic") {
            // "user:secret" in Base64.
            if (request.header("authorization") == "Basic dXNlcjpzZWNyZXQ=" && !password_changed_)
                return TestReply{.body = "welcome"};
            return TestReply{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"test\""}}};
        }
        return TestReply{.status = 404};
    }

    std::string url(std::string_view path) const { return server_.origin() + std::string(path); }

    struct FailureCase {
        const char* name;
        HttpRequest request;
        HttpFailureKind kind;
    };
    // The limits and cut answers that end a request the same way on every kind of connection.
    std::vector<FailureCase> limit_and_cut_failures() const {
        return {
            {"body over the limit", HttpRequest{.url = url("/big"), .limits = {.max_response_bytes = 1999}},
             HttpFailureKind::TooLarge},
            {"chunked body over the limit", HttpRequest{.url = url("/chunked"), .limits = {.max_response_bytes = 1999}},
             HttpFailureKind::TooLarge},
            {"silent server", HttpRequest{.url = url("/stall"), .limits = {.idle = 1s}}, HttpFailureKind::TimedOut},
            {"whole exchange too long", HttpRequest{.url = url("/stall"), .limits = {.total = 300ms}},
             HttpFailureKind::TimedOut},
            {"answer cut short", HttpRequest{.url = url("/cut")}, HttpFailureKind::Network},
        };
    }

    std::mutex mutex_;
    std::vector<TestRequest> seen_;
    std::atomic<int> lost_answers_{0};
    std::atomic<bool> close_every_connection_{false};
    std::atomic<bool> password_changed_{false};  // "/basic" refuses every password
    HttpsTestServer server_;
};

TEST_F(HttpClientTest, SendsTheRequestAndReadsTheAnswer) {
    HttpClient client(trusting_test_ca());
    HttpRequest request;
    request.method = "PUT";
    request.url = url("/echo?x=1");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::string(3u << 20, 'b');  // past the size at which a client might ask to continue first
    request.limits.max_response_bytes = 4u << 20;
    auto answer = client.perform(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, request.body);
    EXPECT_EQ(answer->header("x-seen-method"), "PUT");
    EXPECT_EQ(answer->header_values("x-twice"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_FALSE(answer->header("x-absent").has_value());
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].target, "/echo?x=1");
    EXPECT_EQ(seen_[0].header("content-type"), "application/json");
    EXPECT_FALSE(seen_[0].header("expect").has_value());
    EXPECT_GE(client.received_bytes(), request.body.size());
}

// A borrowed body goes out as it stands, in place of the request's own.
TEST_F(HttpClientTest, SendsABorrowedBody) {
    HttpClient client(trusting_test_ca());
    const std::string upload(1u << 20, 'u');
    HttpRequest request{.method = "POST", .url = url("/echo"), .body = "ignored"};
    request.borrowed_body = upload;
    auto answer = client.perform(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    EXPECT_EQ(answer->body, upload);
}

TEST_F(HttpClientTest, KeepsTheConnectionBetweenCalls) {
    HttpClient client(trusting_test_ca());
    for (int i = 0; i < 3; ++i) {
        auto answer = client.perform(HttpRequest{.method = "POST", .url = url("/echo"), .body = "{}"});
        ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    }
    EXPECT_EQ(server_.connections(), 1u);
    EXPECT_EQ(seen_.back().on_connection, 3u);
}

// The connection kept open for the next call is close-on-exec: a program this process starts by any means (a
// library's own spawn, not only the program launcher) inherits no connection to a server.
TEST_F(HttpClientTest, AKeptConnectionIsNotInheritedByAProgramStartedMeanwhile) {
    HttpClient client(trusting_test_ca());
    auto answer = client.perform(HttpRequest{.url = url("/echo")});
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    const auto seen = quillpost::testing::connections_seen_by_a_started_program(server_.port());
    ASSERT_EQ(seen.open.size(), 1u) << "the connection to the server, kept open";
    EXPECT_TRUE(seen.inherited.empty()) << "descriptor " << seen.open[0] << " was inherited";
}

// A server that closes every connection (as HTTP/1.0 servers do) costs a handshake per request: after the first,
// each resumes the session, also from a client made later that trusts the same anchors (a connection check, then
// the account's provider); a client that trusts other anchors never resumes a session its certificate check did not
// make.
TEST_F(HttpClientTest, ANewConnectionResumesTheSessionOfTheLast) {
    const auto before = tls::process_tls_handshakes();
    HttpClient client(trusting_test_ca());
    for (int i = 0; i < 3; ++i) {
        auto answer = client.perform(HttpRequest{.url = url("/closing")});
        ASSERT_TRUE(answer.has_value()) << answer.error().detail;
        EXPECT_EQ(answer->body, "bye");
    }
    EXPECT_EQ(server_.connections(), 3u);
    EXPECT_EQ(client.tls_handshakes().full, 1u);
    EXPECT_EQ(client.tls_handshakes().resumed, 2u);
    EXPECT_EQ(client.tls_handshakes().without_session, 1u);

    {
        HttpClient later(trusting_test_ca());
        ASSERT_TRUE(later.perform(HttpRequest{.url = url("/closing")}).has_value());
        EXPECT_EQ(later.tls_handshakes().full, 0u);
        EXPECT_EQ(later.tls_handshakes().resumed, 1u);
        EXPECT_EQ(later.tls_handshakes().without_session, 0u);
    }
    HttpClient after_it(trusting_test_ca());
    ASSERT_TRUE(after_it.perform(HttpRequest{.url = url("/closing")}).has_value());
    EXPECT_EQ(after_it.tls_handshakes().resumed, 1u) << "the sessions outlive the clients that made them";

    static const auto other_ca = quillpost::testing::make_test_certificates({"other.example.test"});
    HttpClientOptions other_anchors = trusting_test_ca();
    other_anchors.extra_ca_pem += other_ca.ca_pem;
    HttpClient other(other_anchors);
    ASSERT_TRUE(other.perform(HttpRequest{.url = url("/closing")}).has_value());
    EXPECT_EQ(other.tls_handshakes().full, 1u);
    EXPECT_EQ(other.tls_handshakes().resumed, 0u);
    EXPECT_EQ(other.tls_handshakes().without_session, 1u);

    const auto after = tls::process_tls_handshakes();
    EXPECT_EQ(after.full - before.full, 2u);
    EXPECT_EQ(after.resumed - before.resumed, 4u);
    EXPECT_EQ(after.without_session - before.without_session, 2u);
}

// Requests in flight side by side to a server that closes every connection: a TLS 1.3 session is spent by the
// first handshake that resumes it, and a connection that starts before the one ahead of it has its new ticket
// must still resume the session kept, not fall back to a full handshake.
TEST_F(HttpClientTest, ConnectionsSideBySideEachResumeTheKeptSession) {
    HttpClient client(trusting_test_ca());
    ASSERT_TRUE(client.perform(HttpRequest{.url = url("/closing")}).has_value());
    constexpr int kSides = 4;
    constexpr int kEach = 50;
    std::atomic<int> answered{0};
    {
        std::vector<std::jthread> sides;
        for (int side = 0; side < kSides; ++side) {
            sides.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    auto answer = client.perform(HttpRequest{.url = url("/closing")});
                    if (answer && answer->body == "bye") ++answered;
                }
            });
        }
    }
    EXPECT_EQ(answered.load(), kSides * kEach);
    EXPECT_EQ(server_.connections(), 1u + kSides * kEach);
    const auto made = client.tls_handshakes();
    EXPECT_EQ(made.full, 1u) << made.resumed << " resumed";
    EXPECT_EQ(made.resumed, static_cast<std::uint64_t>(kSides * kEach));
}

TEST_F(HttpClientTest, ARequestSentAtMostOnceIsNotSentAgainWhenItsAnswerIsLost) {
    HttpClient client(trusting_test_ca());
    ASSERT_TRUE(client.perform(HttpRequest{.method = "POST", .url = url("/echo"), .body = "{}"}));
    auto lost =
        client.perform(HttpRequest{.method = "POST", .url = url("/lost-answer"), .body = "{}", .at_most_once = true});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, HttpFailureKind::Network);
    EXPECT_EQ(lost_answers_.load(), 1);
    // A kept connection is still used by the requests that may be sent again.
    ASSERT_TRUE(client.perform(HttpRequest{.method = "POST", .url = url("/echo"), .body = "{}"}));
}

TEST_F(HttpClientTest, NeverFollowsARedirect) {
    HttpClient client(trusting_test_ca());
    auto answer = client.perform(HttpRequest{.url = url("/moved")});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->header("location"), "/elsewhere");
    EXPECT_EQ(server_.total_requests(), 1u);
}

TEST_F(HttpClientTest, EachFailureSaysWhatFailed) {
    auto cases = limit_and_cut_failures();
    cases.insert(cases.end(),
                 {
                     {"plain http", HttpRequest{.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/echo"},
                      HttpFailureKind::InvalidRequest},
                     {"another scheme", HttpRequest{.url = "file:///etc/passwd"}, HttpFailureKind::InvalidRequest},
                 });
    HttpClient client(trusting_test_ca());
    for (const auto& c : cases) {
        auto answer = client.perform(c.request);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().kind, c.kind) << c.name << ": " << answer.error().detail;
    }
    // The body at the limit itself is accepted.
    auto at_limit = client.perform(HttpRequest{.url = url("/big"), .limits = {.max_response_bytes = 2000}});
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->body.size(), 2000u);
}

TEST_F(HttpClientTest, AServerOutsideTheTrustedRootsIsATlsFailure) {
    HttpClient client;  // the system's roots only
    auto answer = client.perform(HttpRequest{.url = url("/echo")});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, HttpFailureKind::Tls) << answer.error().detail;
}

TEST_F(HttpClientTest, NothingListeningIsAConnectFailure) {
    std::uint16_t closed_port = 0;
    {
        HttpsTestServer gone(certificates(), [](const TestRequest&) { return TestReply{}; });
        closed_port = gone.port();
    }
    HttpClient client(trusting_test_ca());
    auto answer = client.perform(HttpRequest{.url = "https://127.0.0.1:" + std::to_string(closed_port) + "/"});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, HttpFailureKind::Connect) << answer.error().detail;
    EXPECT_EQ(answer.error().transport_code, 7);  // CURLE_COULDNT_CONNECT, for callers whose texts name it
}

// A link-local address (a cloud metadata service's among them) is never connected to, given as the URL's host or
// found for its name. No packet leaves for them: the socket is never opened.
TEST_F(HttpClientTest, LinkLocalAddressesAreNeverConnectedTo) {
    const std::string port = std::to_string(server_.port());
    HttpClientOptions options = trusting_test_ca();
    options.resolve = [](std::string_view host) -> std::optional<std::vector<std::string>> {
        if (host == "metadata.test") return std::vector<std::string>{"169.254.169.254"};
        return std::nullopt;
    };
    HttpClient client(options);
    for (const std::string url : {"https://169.254.169.254:" + port + "/", "https://[fe80::1]:" + port + "/",
                                  "https://[fd00:ec2::254]:" + port + "/", "https://100.100.100.200:" + port + "/",
                                  "https://metadata.test:" + port + "/"}) {
        const auto started = std::chrono::steady_clock::now();
        auto answer = client.perform(HttpRequest{.url = url});
        ASSERT_FALSE(answer.has_value()) << url;
        EXPECT_EQ(answer.error().kind, HttpFailureKind::Connect) << url << ": " << answer.error().detail;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << url;
    }
    EXPECT_EQ(server_.total_requests(), 0u);
}

// A server the set-up found public is connected to on public addresses only: a name server whose answer turns to
// this computer after the check (DNS rebinding) reaches nothing, while an unchecked host and a connect-to entry
// the caller named still reach loopback.
TEST_F(HttpClientTest, AServerFoundPublicIsNeverConnectedToOnAPrivateAddress) {
    net::forget_public_servers();
    const std::string port = std::to_string(server_.port());
    std::atomic<int> lookups{0};
    HttpClientOptions options = trusting_test_ca();
    options.resolve = [&](std::string_view) -> std::optional<std::vector<std::string>> {
        // The first answer, the one the check saw, is public; every later one is this computer.
        if (lookups++ == 0) return std::vector<std::string>{"93.184.216.34"};
        return std::vector<std::string>{"127.0.0.1", "::ffff:127.0.0.1"};
    };
    ASSERT_EQ(options.resolve("mail.example.test"), std::vector<std::string>{"93.184.216.34"});
    net::mark_public_server("Mail.Example.Test.");
    HttpClient client(options);
    auto refused = client.perform(HttpRequest{.url = "https://mail.example.test:" + port + "/echo"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpFailureKind::Connect) << refused.error().detail;
    EXPECT_EQ(server_.total_requests(), 0u);

    net::forget_public_servers();
    auto unchecked = client.perform(HttpRequest{.url = "https://mail.example.test:" + port + "/echo"});
    ASSERT_TRUE(unchecked.has_value()) << unchecked.error().detail;

    net::mark_public_server("mail.example.test");
    HttpClientOptions routed = trusting_test_ca();
    routed.connect_to = {"mail.example.test:443:127.0.0.1:" + port};
    HttpClient routed_client(routed);
    auto named = routed_client.perform(HttpRequest{.url = "https://mail.example.test/echo"});
    EXPECT_TRUE(named.has_value()) << named.error().detail;
    net::forget_public_servers();
}

TEST_F(HttpClientTest, CancellingEndsARequestThatWaits) {
    HttpClient client(trusting_test_ca());
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancelled = true;
    });
    const auto started = std::chrono::steady_clock::now();
    auto answer = client.perform(HttpRequest{.url = url("/stall"), .cancelled = &cancelled});
    canceller.join();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, HttpFailureKind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(HttpClientTest, StreamsTheBodyToASinkThatMayStopIt) {
    HttpClient client(trusting_test_ca());
    std::string streamed;
    auto answer = client.perform(HttpRequest{.url = url("/chunked"), .body_sink = [&](std::string_view chunk) {
                                                 streamed += chunk;
                                                 return true;
                                             }});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->body.empty());
    EXPECT_EQ(streamed, std::string(2000, 'y'));

    auto refused = client.perform(HttpRequest{.url = url("/big"), .body_sink = [](std::string_view) { return false; }});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpFailureKind::Aborted);
}

TEST_F(HttpClientTest, TheHeadIsSeenBeforeTheFirstBodyByteAndMayStopTheTransfer) {
    HttpClient client(trusting_test_ca());
    int status = 0;
    std::string type;
    std::size_t body_before_head = 0;
    std::string streamed;
    HttpRequest request{.url = url("/echo")};
    request.method = "POST";
    request.body = "payload";
    request.head_sink = [&](int s, const std::vector<Header>& headers) {
        status = s;
        body_before_head = streamed.size();
        for (const auto& [name, value] : headers) {
            if (name == "content-type") type = value;
        }
        return true;
    };
    request.body_sink = [&](std::string_view chunk) {
        streamed += chunk;
        return true;
    };
    ASSERT_TRUE(client.perform(request).has_value());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(type, "text/plain");
    EXPECT_EQ(body_before_head, 0U);
    EXPECT_EQ(streamed, "payload");

    bool sunk = false;
    auto refused = client.perform(HttpRequest{.url = url("/big"),
                                              .body_sink = [&](std::string_view) { return sunk = true; },
                                              .head_sink = [](int s, const std::vector<Header>&) { return s != 200; }});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpFailureKind::Aborted);
    EXPECT_FALSE(sunk);
}

TEST_F(HttpClientTest, BasicCredentialsAreSentWhenTheServerAsks) {
    HttpClientOptions options = trusting_test_ca();
    options.auth = HttpAuthScheme::Basic;
    options.user = "user";
    options.password = "secret";
    HttpClient client(options);
    auto answer = client.perform(HttpRequest{.url = url("/basic")});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "welcome");

    HttpClient anonymous(trusting_test_ca());
    auto refused = anonymous.perform(HttpRequest{.url = url("/basic")});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
}

TEST_F(HttpClientTest, TheServersChallengeChoosesBasicWhenItOffersOnlyBasic) {
    HttpClientOptions options = trusting_test_ca();
    options.auth = HttpAuthScheme::BasicOrNtlm;
    options.user = "user";
    options.password = "secret";
    HttpClient client(options);
    auto answer = client.perform(HttpRequest{.url = url("/basic")});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "welcome");
    // The first request learned the scheme without sending the password.
    ASSERT_GE(seen_.size(), 2U);
    EXPECT_FALSE(seen_[seen_.size() - 2].header("authorization").has_value());
}

// Once the server chose Basic, each request goes once, its credentials and body with it; a refusal of them is
// answered as it stands, and the request after it learns the scheme again.
TEST_F(HttpClientTest, OnceTheServerChoseBasicEachRequestGoesOnceWithItsCredentials) {
    HttpClientOptions options = trusting_test_ca();
    options.auth = HttpAuthScheme::BasicOrNtlm;
    options.user = "user";
    options.password = "secret";
    HttpClient client(options);
    ASSERT_TRUE(client.perform(HttpRequest{.url = url("/basic")}).has_value());
    ASSERT_EQ(seen_.size(), 2U);

    for (const char* body : {"first", "second"}) {
        auto answer = client.perform(HttpRequest{.method = "POST", .url = url("/basic"), .body = body});
        ASSERT_TRUE(answer.has_value()) << answer.error().detail;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "welcome");
    }
    ASSERT_EQ(seen_.size(), 4U);
    for (std::size_t i : {2U, 3U}) {
        EXPECT_EQ(seen_[i].header("authorization"), "Basic dXNlcjpzZWNyZXQ=");
        EXPECT_EQ(seen_[i].body, i == 2 ? "first" : "second");
    }

    password_changed_ = true;
    auto refused = client.perform(HttpRequest{.method = "POST", .url = url("/basic"), .body = "third"});
    ASSERT_TRUE(refused.has_value()) << refused.error().detail;
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(seen_.size(), 5U);
    password_changed_ = false;
    ASSERT_TRUE(client.perform(HttpRequest{.url = url("/basic")}).has_value());
    ASSERT_EQ(seen_.size(), 7U);
    EXPECT_FALSE(seen_[5].header("authorization").has_value());
}

TEST_F(HttpClientTest, ANamedHostCanBeSentToLoopback) {
    HttpClientOptions options = trusting_test_ca();
    options.connect_to = {"mail.example.test:443:127.0.0.1:" + std::to_string(server_.port())};
    HttpClient client(options);
    auto answer = client.perform(HttpRequest{.method = "POST", .url = "https://mail.example.test/echo", .body = "hi"});
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    EXPECT_EQ(answer->body, "hi");
    EXPECT_EQ(seen_.back().header("host"), "mail.example.test");
}

TEST_F(HttpClientTest, RequestsAlternatingBetweenServersEachReachTheirOwn) {
    // A second server, reached by another name, and by a port of the same name; each client request goes where its
    // own URL says, whichever server the request before it went to.
    HttpsTestServer other(certificates(), [](const TestRequest& request) {
        return TestReply{.body = "other " + request.path()};
    });
    HttpClientOptions options = trusting_test_ca();
    options.connect_to = {"mail.example.test:443:127.0.0.1:" + std::to_string(server_.port()),
                          "mail.example.test:8443:127.0.0.1:" + std::to_string(other.port())};
    HttpClient client(options);
    const struct {
        std::string url;
        std::string body;
    } cases[] = {
        {"https://mail.example.test/echo", ""},
        {"https://mail.example.test:8443/a", "other /a"},
        {"https://mail.example.test:8443/b?x=1", "other /b"},
        {"https://mail.example.test/echo", ""},
        {"https://mail.example.test:443/echo", ""},
        {url("/echo"), ""},
        {"https://mail.example.test:8443#c", "other /"},
    };
    for (const auto& c : cases) {
        auto answer = client.perform(HttpRequest{.method = "GET", .url = c.url});
        ASSERT_TRUE(answer.has_value()) << c.url << ": " << answer.error().detail;
        EXPECT_EQ(answer->status, 200) << c.url;
        EXPECT_EQ(answer->body, c.body) << c.url;
    }
    // A URL the parser refuses is refused, also right after a request to its origin.
    EXPECT_FALSE(client.perform(HttpRequest{.method = "GET", .url = "https://mail.example.test/a b"}).has_value());
}

TEST_F(HttpClientTest, AGivenLookupResolvesEveryConnectionAndNothingFallsBackToTheSystem) {
    std::mutex mutex;
    std::vector<std::string> asked;
    HttpClientOptions options = trusting_test_ca();
    options.resolve = [&](std::string_view host) -> std::optional<std::vector<std::string>> {
        std::lock_guard lock(mutex);
        asked.emplace_back(host);
        if (host == "mail.example.test" || host == "relay.test") return std::vector<std::string>{"::1", "127.0.0.1"};
        return std::nullopt;
    };
    const auto port = std::to_string(server_.port());

    HttpClient client(options);
    auto known = client.perform(HttpRequest{.url = "https://mail.example.test:" + port + "/echo"});
    ASSERT_TRUE(known.has_value()) << known.error().detail;
    EXPECT_EQ(known->status, 200);
    EXPECT_EQ(seen_.back().header("host"), "mail.example.test:" + port);

    // The system's resolver knows "localhost"; the lookup does not, and its answer stands.
    auto unknown = client.perform(HttpRequest{.url = "https://localhost:" + port + "/echo"});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, HttpFailureKind::Resolve);

    // An address literal needs no lookup.
    auto literal = client.perform(HttpRequest{.url = "https://127.0.0.1:" + port + "/echo"});
    ASSERT_TRUE(literal.has_value()) << literal.error().detail;
    EXPECT_EQ(asked, (std::vector<std::string>{"mail.example.test", "localhost"}));

    // Behind a connect-to entry the lookup is asked for the host the connection really goes to.
    asked.clear();
    options.connect_to = {"MAIL.example.test:443:relay.test:" + port};
    HttpClient relayed(options);
    auto answer = relayed.perform(HttpRequest{.url = "https://mail.example.test/echo"});
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    EXPECT_EQ(seen_.back().header("host"), "mail.example.test");
    EXPECT_EQ(asked, std::vector<std::string>{"relay.test"});
}

// A server that closes every connection after its answer is asked on connections made for one answer each, once it
// was seen to close them: the requests and answers are those of libcurl's connections (method, target, headers,
// body; the answer's headers in lower case, repeated ones kept; a body that ends with the connection), and each
// connection resumes the server's latest session, the one libcurl's first connection received included.
TEST_F(HttpClientTest, AServerThatClosesEveryConnectionIsAskedAsLibcurlAsksIt) {
    close_every_connection_ = true;
    HttpClientOptions options = trusting_test_ca();
    options.auth = HttpAuthScheme::Basic;
    options.user = "user";
    options.password = "secret";
    HttpClient client(options);
    ASSERT_TRUE(client.perform(HttpRequest{.url = url("/closing")}).has_value());

    HttpRequest report{.method = "REPORT", .url = url("/echo?x=1"), .body = "<query/>"};
    report.headers = {{"Depth", "1"}, {"Content-Type", "application/xml"}, {"Expect", ""}};
    auto answer = client.perform(report);
    ASSERT_TRUE(answer.has_value()) << answer.error().detail;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "<query/>");
    EXPECT_EQ(answer->header("x-seen-method"), "REPORT");
    EXPECT_EQ(answer->header_values("x-twice"), (std::vector<std::string_view>{"a", "b"}));
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[1].method, "REPORT");
    EXPECT_EQ(seen_[1].target, "/echo?x=1");
    EXPECT_EQ(seen_[1].header("host"), "127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(seen_[1].header("depth"), "1");
    EXPECT_EQ(seen_[1].header("content-type"), "application/xml");
    EXPECT_EQ(seen_[1].header("user-agent"), "Quillpost");
    EXPECT_EQ(seen_[1].header("authorization"), "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_FALSE(seen_[1].header("expect").has_value());

    auto basic = client.perform(HttpRequest{.url = url("/basic")});
    ASSERT_TRUE(basic.has_value()) << basic.error().detail;
    EXPECT_EQ(basic->body, "welcome");
    auto old = client.perform(HttpRequest{.url = url("/old")});
    ASSERT_TRUE(old.has_value()) << old.error().detail;
    EXPECT_EQ(old->body, "old server");
    EXPECT_EQ(old->header("content-type"), "text/plain");
    auto missing = client.perform(HttpRequest{.url = url("/nothing-here")});
    ASSERT_TRUE(missing.has_value()) << missing.error().detail;
    EXPECT_EQ(missing->status, 404);

    EXPECT_EQ(server_.connections(), 5u);
    EXPECT_EQ(client.tls_handshakes().full, 1u);
    EXPECT_EQ(client.tls_handshakes().resumed, 4u);
    EXPECT_GE(client.received_bytes(), std::string_view("<query/>welcomeold server").size());
    const auto seen = quillpost::testing::connections_seen_by_a_started_program(server_.port());
    EXPECT_TRUE(seen.open.empty()) << "every connection closed with its answer";
}

// A server reached by name (here through a connect-to entry, by the system's resolver) is asked the same way.
TEST_F(HttpClientTest, AServerThatClosesEveryConnectionIsReachedByItsName) {
    close_every_connection_ = true;
    HttpClientOptions options = trusting_test_ca();
    options.connect_to = {"mail.example.test:443:localhost:" + std::to_string(server_.port())};
    HttpClient client(options);
    for (int i = 0; i < 3; ++i) {
        // The scheme's own port, named or not, is no part of the Host header.
        auto answer = client.perform(
            HttpRequest{.url = i == 2 ? "https://mail.example.test:443/closing" : "https://mail.example.test/closing"});
        ASSERT_TRUE(answer.has_value()) << answer.error().detail;
        EXPECT_EQ(answer->body, "bye");
        EXPECT_EQ(seen_.back().header("host"), "mail.example.test");
    }
    EXPECT_EQ(client.tls_handshakes().full, 1u);
    EXPECT_EQ(client.tls_handshakes().resumed, 2u);
}

// An answer that only libcurl's lenient reading takes is read by libcurl, for that request and every later one.
TEST_F(HttpClientTest, AServerWhoseAnswersOnlyLibcurlReadsStaysWithLibcurl) {
    HttpClient client(trusting_test_ca());
    for (int i = 0; i < 3; ++i) {
        auto answer = client.perform(HttpRequest{.url = url("/bare-lines")});
        ASSERT_TRUE(answer.has_value()) << answer.error().detail;
        EXPECT_EQ(answer->body, "loose");
    }
    EXPECT_EQ(server_.total_requests(), 4u) << "the second went twice, the third once";
}

// Once the server keeps its connections again, its requests go back to libcurl, which reuses them.
TEST_F(HttpClientTest, AServerThatKeepsItsConnectionsAgainHasThemReused) {
    HttpClient client(trusting_test_ca());
    ASSERT_TRUE(client.perform(HttpRequest{.url = url("/closing")}).has_value());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.perform(HttpRequest{.url = url("/echo")}).has_value());
    EXPECT_EQ(server_.connections(), 3u) << "the first answer that kept its connection came on a new one";
    EXPECT_EQ(seen_.back().on_connection, 2u);
}

// Every limit, the cancellation and a cut answer end a request on such a connection as on libcurl's, and say so.
TEST_F(HttpClientTest, OnConnectionsOfOneAnswerEachFailureSaysWhatFailed) {
    close_every_connection_ = true;
    std::atomic<bool> cancelled{true};
    auto cases = limit_and_cut_failures();
    cases.insert(cases.end(), {
                                  {"answer lost", HttpRequest{.url = url("/lost-answer")}, HttpFailureKind::Network},
                                  {"cancelled", HttpRequest{.url = url("/stall"), .cancelled = &cancelled},
                                   HttpFailureKind::Cancelled},
                              });
    HttpClient client(trusting_test_ca());
    for (const auto& c : cases) {
        ASSERT_TRUE(client.perform(HttpRequest{.url = url("/closing")}).has_value());
        const auto handshakes = client.tls_handshakes();
        auto answer = client.perform(c.request);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().kind, c.kind) << c.name << ": " << answer.error().detail;
        EXPECT_EQ(client.tls_handshakes().full, handshakes.full) << c.name << ": asked on a resumed connection";
    }
    auto at_limit = client.perform(HttpRequest{.url = url("/chunked"), .limits = {.max_response_bytes = 2000}});
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().detail;
    EXPECT_EQ(at_limit->body, std::string(2000, 'y'));
}

}  // namespace http_client_test
}  // namespace quillpost::contracts::http
