/*
 * Sends HTTPS requests through OneAnswerConnections to a local test server and checks which ones
 * its TLS verification admits. The `ask` helper keeps the name in the URL apart from the address
 * connected to, so a test can change one and hold the other. Tickets passed in by the caller carry
 * a session from one request to the next, while `trust` counts handshakes for the connections
 * built on it. The steps share one server and depend on their order: the handshake counts are read
 * before later requests, and the request total at the end covers the whole run.
 */
#include "http/one_answer_connections.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "quillpost/contracts/tls/curl_trust.hpp"
#include "quillpost/testing/https_server.hpp"

namespace quillpost::contracts::http {
namespace one_answer_connections_test {

using quillpost::testing::HttpsTestServer;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;

const quillpost::testing::TestCertificates& certificates() {
    // Made once, on the first call, and shared: the server presents these certificates and the
    // test takes its anchor from the same set, so the two must not come from separate calls.
    static const auto made = quillpost::testing::make_test_certificates({"mail.example.test"});
    return made;
}

// Connections made without a session to resume verify the server as libcurl's do: against the trust's anchors
// only, for the URL's own name or address; the socket guard refuses a link-local address before any packet.
TEST(OneAnswerConnections, VerifyTheServerAndResumeItsSession) {
    HttpsTestServer server(certificates(),
                           [](const TestRequest&) { return TestReply{.body = "hello", .close = true}; });
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> anchors{certificates().ca_pem};
    tls::CurlTrust trust(tls::shared_trust_store(anchors));
    OneAnswerConnections connections(trust);
    ASSERT_TRUE(connections.ready());
    std::atomic<std::uint64_t> received{0};
    const std::string no_check;

    auto ask = [&](const std::string& name, const std::string& address, tls::ServerTickets& tickets,
                   OneAnswerConnections& through) {
        const ConnectTarget named{name, port};
        const ConnectTarget target{address, port};
        // The route holds pointers to locals of this call and to the caller's tickets; they need
        // to live until `perform` has returned its answer.
        const OneAnswerRoute route{&named, &target, &no_check, &tickets};
        return through.perform(HttpRequest{.url = "https://" + name + ":" + port + "/"}, {}, route, received);
    };

    tls::ServerTickets by_address;
    for (int i = 0; i < 2; ++i) {
        auto answer = ask("127.0.0.1", "127.0.0.1", by_address, connections);
        ASSERT_TRUE(answer.has_value()) << answer.error().detail;
        EXPECT_EQ(answer->response.body, "hello");
        EXPECT_FALSE(answer->keeps_connection);
    }
    // The server closes after its answer, so the second request needs a new connection. It finds
    // the first one's session in `by_address`: one full handshake, then one resumed.
    EXPECT_EQ(trust.handshakes().full, 1u);
    EXPECT_EQ(trust.handshakes().resumed, 1u);
    EXPECT_EQ(trust.handshakes().without_session, 1u);

    tls::ServerTickets by_name;
    auto named = ask("mail.example.test", "127.0.0.1", by_name, connections);
    ASSERT_TRUE(named.has_value()) << named.error().detail;

    tls::ServerTickets wrong_name;
    auto other = ask("other.example.test", "127.0.0.1", wrong_name, connections);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind, HttpFailureKind::Tls) << other.error().detail;

    tls::CurlTrust system_roots(tls::shared_trust_store({}));
    OneAnswerConnections untrusting(system_roots);
    tls::ServerTickets untrusted;
    auto refused = ask("127.0.0.1", "127.0.0.1", untrusted, untrusting);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpFailureKind::Tls) << refused.error().detail;

    const std::size_t before = server.connections();
    tls::ServerTickets link_local;
    auto guarded = ask("mail.example.test", "169.254.169.254", link_local, connections);
    ASSERT_FALSE(guarded.has_value());
    EXPECT_EQ(guarded.error().kind, HttpFailureKind::Connect);
    EXPECT_EQ(server.connections(), before);
    // Two requests by address and one by name were answered; the two refused handshakes never
    // became requests.
    EXPECT_EQ(server.total_requests(), 3u);
}

}  // namespace one_answer_connections_test
}  // namespace quillpost::contracts::http
