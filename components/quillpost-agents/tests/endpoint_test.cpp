#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "endpoint_support.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "transport/http.hpp"
#include "transport/protocol.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::agents {
namespace endpoint_test {

using contracts::JsonValue;
using namespace testing;

class EndpointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = folder_.path() / "agent-access";
        seed_journal(dir_);
        tools_ = std::make_shared<TestTools>();
        auto started = start_agent_server(runtime_.executor(), dir_, tools_);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }
    std::uint16_t port() const { return server_->port(); }

    // The answer to the first request of a fresh connection.
    RawAnswer first_answer(std::string_view bytes) {
        RawClient client(port());
        client.send(bytes);
        return client.answer();
    }
    // The answer to a JSON-RPC body after a passed identity check.
    RawAnswer rpc(std::string_view body, std::string_view token = kToken) {
        RawClient client(port());
        client.send(identity_request(port()));
        EXPECT_EQ(client.answer().status, 200);
        client.send(post_request(port(), body, token));
        return client.answer();
    }

    TempFolder folder_;
    std::filesystem::path dir_;
    Runtime runtime_;
    std::shared_ptr<TestTools> tools_;
    std::unique_ptr<AgentServer> server_;
};

std::string error_body(std::string_view message) {
    return R"({"error":")" + std::string(message) + R"("})";
}

TEST_F(EndpointTest, StartPublishesDiscoveryAndConnectionAndStopRemovesIt) {
    auto discovery = read_agent_discovery(dir_ / "bridge.json");
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->port, port());
    EXPECT_EQ(discovery->server_key, server_->server_key());
    EXPECT_EQ(mode_of(dir_ / "bridge.json"), 0600U);
    const JsonValue& connection = server_->connection();
    EXPECT_EQ(*connection.find("discovery_path")->if_string(), (dir_ / "bridge.json").string());
    EXPECT_EQ(connection.find("args")->if_array()->size(), 3U);
    EXPECT_FALSE(connection.find("command")->if_string()->empty());
    server_.reset();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bridge.json"));
}

TEST_F(EndpointTest, IdentityAnswerCarriesTheProofAndKeepsTheConnection) {
    const std::string challenge = std::string(32, 'A') + std::string(32, '0');
    RawClient client(port());
    client.send(identity_request(port(), challenge));
    const auto answer = client.answer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_NE(answer.head.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_EQ(answer.body, R"({"proof":")" + agent_server_proof(server_->server_key(), challenge) + R"("})");
    // A second identity request on the same connection is no JSON-RPC request.
    client.send(identity_request(port()));
    const auto second = client.answer();
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(second.body, error_body(texts::kHttpInvalidRequest));
    EXPECT_TRUE(client.closed_by_server());
}

TEST_F(EndpointTest, HeadRulesOnTheFirstRequest) {
    const std::string host = "Host: " + host_of(port()) + "\r\n";
    const std::string get = "GET /identity/" + std::string(64, 'a') + " HTTP/1.1\r\n";
    const std::string invalid = error_body(texts::kHttpInvalidRequest);
    const std::string rejected = error_body(texts::kHttpOriginOrHost);
    const std::string identity = error_body(texts::kHttpIdentityRequired);
    // A head of exactly 8192 bytes: the filler header takes what the rest leaves.
    auto head_of_size = [&](std::size_t size) {
        const std::string fixed = get + host + "X-Fill: \r\n\r\n";
        return get + host + "X-Fill: " + std::string(size - fixed.size(), 'f') + "\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string body;  // empty: the proof
    };
    const Case cases[] = {
        {"valid", get + host + "\r\n", 200, ""},
        {"head of 8192 bytes", head_of_size(8192), 200, ""},
        {"head of 8193 bytes", head_of_size(8193), 400, invalid},
        {"spaces around a value", get + "Host:   " + host_of(port()) + "  \r\n\r\n", 200, ""},
        {"tab inside a value", get + host + "X-A: a\tb\r\n\r\n", 400, invalid},
        {"bare line feed request line", "GET /identity/" + std::string(64, 'a') + " HTTP/1.1\n" + host + "\r\n", 400, invalid},
        {"bare line feed header", get + "Host: " + host_of(port()) + "\n\r\n", 400, invalid},
        {"two spaces", "GET  /identity/" + std::string(64, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400, invalid},
        {"HTTP/1.0", "GET /identity/" + std::string(64, 'a') + " HTTP/1.0\r\n" + host + "\r\n", 400, invalid},
        {"underscore in a name", get + host + "X_A: 1\r\n\r\n", 400, invalid},
        {"space before the colon", get + host + "X-A : 1\r\n\r\n", 400, invalid},
        {"two Host headers", get + host + "HOST: " + host_of(port()) + "\r\n\r\n", 400, invalid},
        {"chunked body", get + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, invalid},
        {"identity encoding", get + host + "Transfer-Encoding: identity\r\n\r\n", 400, invalid},
        {"content length with sign", get + host + "Content-Length: +0\r\n\r\n", 400, invalid},
        {"content length 8 MiB + 1", get + host + "Content-Length: 8388609\r\n\r\n", 400, invalid},
        {"Origin present", get + host + "Origin: http://127.0.0.1\r\n\r\n", 403, rejected},
        {"empty Origin", get + host + "Origin:\r\n\r\n", 403, rejected},
        {"Proxy-Authorization", get + host + "Proxy-Authorization: x\r\n\r\n", 403, rejected},
        {"Host localhost", get + "Host: localhost:" + std::to_string(port()) + "\r\n\r\n", 403, rejected},
        {"Host without port", get + "Host: 127.0.0.1\r\n\r\n", 403, rejected},
        {"no Host", get + "\r\n", 403, rejected},
        {"POST first", post_request(port(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), 400, identity},
        {"63 characters", "GET /identity/" + std::string(63, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400, identity},
        {"65 characters", "GET /identity/" + std::string(65, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400, identity},
        {"not hexadecimal", "GET /identity/" + std::string(63, 'a') + "g HTTP/1.1\r\n" + host + "\r\n", 400, identity},
        {"challenge in a query", "GET /identity?c=" + std::string(64, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400, identity},
        {"with a body", get + host + "Content-Length: 2\r\n\r\n{}", 400, identity},
        {"HEAD", "HEAD /identity/" + std::string(64, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400, identity},
    };
    for (const auto& c : cases) {
        const auto answer = first_answer(c.bytes);
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (!c.body.empty()) {
            EXPECT_EQ(answer.body, c.body) << c.what;
            EXPECT_NE(answer.head.find("Connection: close\r\n"), std::string::npos) << c.what;
        }
    }
}

TEST_F(EndpointTest, SecondRequestRules) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    auto second = [&](const std::string& request) {
        RawClient client(port());
        client.send(identity_request(port()));
        EXPECT_EQ(client.answer().status, 200);
        client.send(request);
        return client.answer();
    };
    EXPECT_EQ(second(post_request(port(), ping)).body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(second(post_request(port(), ping, kToken, "application/json; charset=utf-8")).body,
              error_body(texts::kHttpInvalidRequest));
    EXPECT_EQ(second(post_request(port(), ping, kToken, "APPLICATION/JSON")).status, 400);
    EXPECT_EQ(second(post_request(port(), ping, kToken, "application/json", "bearer ")).body, error_body(texts::kHttpDenied));
    EXPECT_EQ(second(post_request(port(), ping, std::string(513, 'a'))).status, 401);
    EXPECT_EQ(second(post_request(port(), ping, kRevokedToken)).body, error_body(texts::kHttpDenied));
    std::string other = kToken;
    other.back() = '0';
    EXPECT_EQ(second(post_request(port(), ping, other)).status, 401);
    EXPECT_EQ(second(post_request(port(), "")).body, error_body(texts::kHttpInvalidJson));
    std::string wrong_host = post_request(port(), ping);
    wrong_host.replace(wrong_host.find(host_of(port())), host_of(port()).size(), "localhost");
    EXPECT_EQ(second(wrong_host).status, 403);
    std::string query = post_request(port(), ping);
    query.replace(query.find("/request"), 8, "/request?x=1");
    EXPECT_EQ(second(query).status, 400);
}

// A request is judged on its head: one that announces 8 MiB and sends none of it is answered at once when it proved
// nothing (no token, a wrong, revoked or unreadable one, a wrong host, an identity request with a body), where the
// endpoint waited for the body until its time ran out; a caller whose token proved a grant is read to its body's end.
TEST_F(EndpointTest, AHeadThatProvesNothingIsAnsweredBeforeItsBodyIsRead) {
    const std::string announced = "Content-Length: 8388608\r\n";
    const std::string denied = error_body(texts::kHttpDenied);
    auto head_of = [&](std::string_view authorization, std::string_view host) {
        return "POST /request HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + std::string(authorization) +
               "Content-Type: application/json\r\n" + announced + "Connection: close\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string head;
        std::string body;  // the answer's
    };
    const Case cases[] = {
        {"no token", head_of("", host_of(port())), denied},
        {"a wrong token", head_of("Authorization: Bearer " + std::string(64, '9') + "\r\n", host_of(port())), denied},
        {"a revoked token", head_of("Authorization: Bearer " + kRevokedToken + "\r\n", host_of(port())), denied},
        {"a token of 513 bytes", head_of("Authorization: Bearer " + std::string(513, 'a') + "\r\n", host_of(port())),
         denied},
        {"another scheme", head_of("Authorization: Basic " + kToken + "\r\n", host_of(port())), denied},
        {"a wrong host", head_of("Authorization: Bearer " + kToken + "\r\n", "localhost"),
         error_body(texts::kHttpOriginOrHost)},
    };
    for (const auto& c : cases) {
        RawClient client(port());
        client.send(identity_request(port()));
        ASSERT_EQ(client.answer().status, 200) << c.what;
        client.send(c.head);
        client.send(std::string(1000, ' '));
        const auto answer = client.answer();
        EXPECT_EQ(answer.body, c.body) << c.what;
    }
    {
        RawClient client(port());
        std::string identity = identity_request(port());
        identity.insert(identity.size() - 2, announced);
        client.send(identity);
        EXPECT_EQ(client.answer().body, error_body(texts::kHttpIdentityRequired));
    }
    // A proven caller's body may come in pieces after its head.
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    RawClient client(port());
    client.send(identity_request(port()));
    ASSERT_EQ(client.answer().status, 200);
    const std::string request = post_request(port(), ping);
    client.send(request.substr(0, request.size() - ping.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.send(ping.substr(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.send(ping.substr(10));
    EXPECT_EQ(client.answer().body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// Connections that never prove a grant hold no served place, and there is no limit they can fill: sixteen that
// spoke (more than the served places) leave an agent's call served; at the cap of unproven connections a newcomer
// gets in and the oldest is told the server is busy instead of being reset.
TEST_F(EndpointTest, UnprovenConnectionsNeverBlockAnAgentAndTheOldestOverTheCapIsToldBusy) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    std::vector<std::unique_ptr<RawClient>> idle;
    for (std::size_t i = 0; i < transport::kConnectionPermits; ++i) {
        idle.push_back(std::make_unique<RawClient>(port()));
        idle.back()->send("G");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rpc(ping).body, R"({"id":1,"jsonrpc":"2.0","result":{}})");

    const std::size_t cap = transport::unproven_connection_cap();
    while (idle.size() < cap) {
        idle.push_back(std::make_unique<RawClient>(port()));
        idle.back()->send("G");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rpc(ping).body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    const auto ended = idle.front()->answer();
    EXPECT_EQ(ended.status, 503);
    EXPECT_EQ(ended.body, error_body(texts::kHttpBusy));
    EXPECT_FALSE(idle.back()->readable());
}

// The cap follows the process's limit on open files, a quarter of it, between 64 and 1024 connections; the oldest
// place goes first, and a connection that proved its grant after its place was taken learns it on leaving.
TEST(UnprovenConnectionsTest, CapAndOldestFirst) {
    for (const auto& [descriptors, cap] : std::vector<std::pair<std::uint64_t, std::size_t>>{
             {0, 64}, {256, 64}, {1024, 256}, {4096, 1024}, {1U << 20, 1024}}) {
        EXPECT_EQ(transport::unproven_connection_cap(descriptors), cap) << descriptors;
    }
    auto places = transport::UnprovenConnections::create(2);
    auto first = places->admit();
    auto second = places->admit();
    auto third = places->admit();
    EXPECT_EQ(places->size(), 2U);
    EXPECT_FALSE(first.leave());
    EXPECT_TRUE(second.leave());
    EXPECT_TRUE(places->end_oldest());
    EXPECT_FALSE(third.leave());
    EXPECT_FALSE(places->end_oldest());
    EXPECT_EQ(places->size(), 0U);
}

// Sockets that never send a byte hold no place: with 16, 64 (the pending places) or 256 of them open, reopened as
// the server drops them, an agent's calls are answered every time; a silent one is answered and dropped once its
// head is late.
class SilentConnectionsTest : public EndpointTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SilentConnectionsTest, HoldNoPlaceHoweverManyAreReopened) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::size_t silent_count = GetParam();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> reopened{0};
    std::atomic<std::size_t> open{0};
    std::thread opener([&] {
        std::vector<std::unique_ptr<RawClient>> silent;
        for (std::size_t i = 0; i < silent_count; ++i) silent.push_back(std::make_unique<RawClient>(port()));
        open = silent.size();
        while (!done) {
            for (auto& socket : silent) {
                if (done) break;
                if (!socket->readable()) continue;
                socket = std::make_unique<RawClient>(port());
                ++reopened;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(eventually([&] { return open == silent_count; }));
    std::size_t answered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(rpc(ping).body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    opener.join();
    EXPECT_GT(answered, 10U);
    // The server dropped the silent sockets of the first round, which were opened again.
    EXPECT_GE(reopened.load(), silent_count);
}
INSTANTIATE_TEST_SUITE_P(Counts, SilentConnectionsTest, ::testing::Values(16, 64, 256));

// A body over the limit is refused before it is read; the answer still reaches the client, which is still
// sending, instead of a reset.
TEST_F(EndpointTest, ARequestTooLargeIsAlwaysAnsweredBeforeTheConnectionCloses) {
    const std::string body(9 * 1000 * 1000, 'x');
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        RawClient client(port());
        client.send(identity_request(port()));
        ASSERT_EQ(client.answer().status, 200);
        // A client that writes its whole request before it reads, as the stdio bridge does.
        bool sent = true;
        try {
            client.send(post_request(port(), body));
        } catch (const boost::system::system_error& error) {
            sent = false;
            ADD_FAILURE() << "the server reset the connection: " << error.what();
        }
        if (!sent) continue;
        const auto answer = client.answer();
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, error_body(texts::kHttpInvalidRequest));
    }
}

// JSON-RPC 2.0 never answers a response: one sent by the client gets an HTTP answer without content.
TEST_F(EndpointTest, AResponseFromTheClientGetsNoJsonRpcAnswer) {
    for (const char* response : {R"({"jsonrpc":"2.0","id":26,"result":{}})",
                                 R"({"jsonrpc":"2.0","id":27,"error":{"code":-32601,"message":"no"}})"}) {
        const auto answer = rpc(response);
        EXPECT_EQ(answer.status, 202) << response;
        EXPECT_EQ(answer.body, "") << response;
    }
}

// The endpoint on a manual clock: its 5-second and 60-second limits pass when the test says so.
class EndpointLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = folder_.path() / "agent-access";
        seed_journal(dir_);
        tools_ = std::make_shared<TestTools>();
        auto started = start_agent_server(runtime_.executor(), dir_, tools_, &timers_);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }
    std::uint16_t port() const { return server_->port(); }

    TempFolder folder_;
    std::filesystem::path dir_;
    contracts::ManualClock clock_;
    contracts::runtime::ManualTimers timers_{clock_};
    Runtime runtime_;
    std::shared_ptr<TestTools> tools_;
    std::unique_ptr<AgentServer> server_;
};

// A request's head must be in within 2 seconds, the whole request within 5.
TEST_F(EndpointLimitsTest, ASilentConnectionIsAnsweredAfterTwoSecondsAndASlowBodyAfterFive) {
    {
        RawClient silent(port());
        // The head's 2 seconds and the connection's 60 run from its acceptance.
        ASSERT_TRUE(eventually([&] { return timers_.sleeping() == 2; }));
        timers_.advance(std::chrono::milliseconds(1999));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(timers_.sleeping(), 2U);
        timers_.advance(std::chrono::milliseconds(1));
        const auto answer = silent.answer();
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, error_body(texts::kHttpInvalidRequest));
    }
    // The client went away: nothing of the connection waits any more.
    ASSERT_TRUE(eventually([&] { return timers_.sleeping() == 0; }));

    RawClient slow(port());
    slow.send(identity_request(port()));
    ASSERT_EQ(slow.answer().status, 200);
    const std::string request = post_request(port(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    slow.send(request.substr(0, request.size() - 2));  // the head, and the body but for its last two bytes
    ASSERT_TRUE(eventually([&] { return timers_.sleeping() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the head is read
    timers_.advance(std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(eventually([&] { return timers_.sleeping() == 2; }));  // the rest of the 5 seconds
    timers_.advance(std::chrono::milliseconds(2999));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(timers_.sleeping(), 2U);
    timers_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(slow.answer().status, 400);
}

// A connection refused on its head keeps its place among those that proved nothing while the endpoint reads and
// drops what it still sends: at the cap, each newcomer closes the oldest of them, where those being drained counted
// nowhere, so a process that opens refused connections faster than they drain held descriptors without bound. No
// clock moves here: none of the drains ends by its time.
TEST_F(EndpointLimitsTest, ARefusedConnectionKeepsItsPlaceWhileItIsDrained) {
    const std::string refused = "POST /request HTTP/1.1\r\nHost: " + host_of(port()) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n";
    auto open_refused = [&] {
        auto client = std::make_unique<RawClient>(port());
        client->send(identity_request(port()));
        EXPECT_EQ(client->answer().status, 200);
        client->send(refused);
        EXPECT_EQ(client->answer().status, 401);
        return client;
    };
    // The process's open sockets, its clients' and its server's: each client's own io_context holds descriptors too.
    const auto open_sockets = [] {
        std::size_t count = 0;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            count += std::filesystem::read_symlink(entry.path(), ignored).string().starts_with("socket:") ? 1 : 0;
        }
        return count;
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    const std::size_t cap = transport::unproven_connection_cap();
    while (clients.size() < cap) clients.push_back(open_refused());
    const std::size_t before = open_sockets();
    constexpr std::size_t kMore = 64;
    while (clients.size() < cap + kMore) clients.push_back(open_refused());
    // Each newcomer's socket took the place of an older one's: only the clients' own sockets are more.
    EXPECT_TRUE(eventually([&] { return open_sockets() == before + kMore; })) << open_sockets() - before << " more";
}

TEST_F(EndpointLimitsTest, BusyConnectionIsDroppedAfterSixtySecondsAndItsCallStaysUncertain) {
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"draft_create",)"
        R"("arguments":{"request_id":"request-hang","hang":true}}})";
    RawClient client(port());
    client.send(identity_request(port()));
    ASSERT_EQ(client.answer().status, 200);
    client.send(post_request(port(), call));
    ASSERT_TRUE(eventually([&] { return tools_->runs == 1; }));
    timers_.advance(std::chrono::seconds(60));
    EXPECT_TRUE(client.closed_by_server());  // no answer at all

    // The lock was given back, and the same request_id meets its begun receipt: never run a second time.
    RawClient again(port());
    again.send(identity_request(port()));
    ASSERT_EQ(again.answer().status, 200);
    again.send(post_request(port(), call));
    const auto answer = again.answer();
    EXPECT_NE(answer.body.find(R"("code":"Uncertain")"), std::string::npos) << answer.body;
    EXPECT_EQ(tools_->runs, 1);
}

TEST_F(EndpointTest, ResponsesAboveSixteenMebibytesBecome413) {
    using transport::AgentHttpResponse;
    const std::size_t overhead = 2;  // the quotes of a JSON string
    auto exact = transport::render_agent_http_response(
        AgentHttpResponse{200, JsonValue(std::string(16 * 1024 * 1024 - overhead, 'x')), false});
    EXPECT_EQ(exact.first.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(exact.second.size(), 16U * 1024 * 1024);
    auto over = transport::render_agent_http_response(
        AgentHttpResponse{200, JsonValue(std::string(16 * 1024 * 1024 - overhead + 1, 'x')), true});
    EXPECT_EQ(over.first,
              "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 49\r\n"
              "Connection: keep-alive\r\nCache-Control: no-store\r\n\r\n");
    EXPECT_EQ(over.second, R"({"error":"Agent response exceeds the size limit"})");
}

// A tool call's answer is written without building its tree; it must be the very text the tree gives, for results
// whose text needs escaping, that are no object, and for every kind of id.
TEST_F(EndpointTest, ToolCallAnswerIsTheTextOfItsTree) {
    const auto parsed = [](std::string_view text) { return contracts::json::parse_json_value(text).value(); };
    const JsonValue results[] = {
        parsed(R"({"rows":[{"subject":"Quote \" and \\ back","snippet":"line\nnext\ttab \u0001 \u00e9 \ud83d\ude00"}],)"
               R"("next_cursor":null,"n":-12,"big":18446744073709551615,"f":1.5,"ok":true,"e":{},"a":[]})"),
        parsed(R"(["not","an","object"])"),
        JsonValue("a bare text </script>"),
        JsonValue(nullptr),
        // Texts that are not UTF-8, a delete and escapes inside a text inside the text.
        JsonValue(JsonValue::Object{{"bad \xff key", JsonValue("cut \xe2\x82 and \xed\xa0\x80, \x7f \\\" \\n")},
                                    {"nested", JsonValue(R"({"q":"\"\\"})")}}),
    };
    const JsonValue ids[] = {JsonValue(7), JsonValue("req-\u2028"), JsonValue(std::int64_t{-9})};
    for (const auto& id : ids) {
        for (const auto& result : results) {
            for (const bool is_error : {false, true}) {
                const std::string tree = contracts::json::write_json(
                    transport::jsonrpc_result(id, transport::tool_call_result(result, is_error)));
                EXPECT_EQ(transport::tool_call_answer(id, result, is_error), tree) << tree;
            }
        }
    }
}

// Answers written on the tools' pool are the very bytes the runtime's thread writes, results and failures alike.
TEST_F(EndpointTest, AnswersWrittenOnTheToolsPoolAreTheSameBytes) {
    boost::asio::thread_pool pool(1);
    int n = 0;
    for (const bool on_pool : {true, false}) {
        if (on_pool) {
            tools_->answers_on = pool.get_executor();
        } else {
            tools_->answers_on.reset();
        }
        const std::string request_id = "request-" + std::to_string(++n);
        auto made = rpc(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"draft_create",)"
                        R"("arguments":{"request_id":")" + request_id + R"("}}})");
        EXPECT_EQ(made.status, 200);
        const JsonValue made_value(JsonValue::Object{{"id", JsonValue("77")}, {"run", JsonValue(tools_->runs.load())}});
        EXPECT_EQ(made.body, transport::tool_call_answer(JsonValue(5), made_value, false));
        auto failed = rpc(R"({"jsonrpc":"2.0","id":"f","method":"tools/call","params":{"name":"draft_create",)"
                          R"("arguments":{"request_id":")" + request_id + R"(-f","fail":"down \"now\""}}})");
        const JsonValue failure(JsonValue::Object{{"code", JsonValue("Network")},
                                                  {"message", JsonValue("down \"now\"")},
                                                  {"retryable", JsonValue(true)}});
        EXPECT_EQ(failed.body, transport::tool_call_answer(JsonValue("f"), failure, true));
    }
}

TEST_F(EndpointTest, JsonRpcTable) {
    struct Case {
        const char* body;
        const char* answer;
    };
    const Case cases[] = {
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":2.0,"id":1,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"ping"})",
         R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":1})", R"({"error":{"code":-32600,"message":"Missing method"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})",
         R"({"error":{"code":-32602,"message":"Parameters must be an object"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{},"capabilities":{}}})",
         R"({"error":{"code":-32602,"message":"Missing protocol version"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":[]}})",
         R"({"error":{"code":-32602,"message":"Missing client information or capabilities"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":null}})",
         R"({"error":{"code":-32602,"message":"This tool catalog does not use cursors"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})",
         R"({"error":{"code":-32602,"message":"Missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"mail_read","arguments":[]}})",
         R"({"error":{"code":-32602,"message":"Invalid tool arguments"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"mail_read"}})",
         R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"data\":\"the text\"}","type":"text"}],)"
         R"("isError":false,"structuredContent":{"data":"the text"}}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"mail_send","arguments":{}}})",
         R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\"code\":\"Forbidden\",\"message\":\"This agent is )"
         R"(not authorized for this operation or item.\",\"retryable\":false}","type":"text"}],"isError":true,)"
         R"("structuredContent":{"code":"Forbidden","message":"This agent is not authorized for this operation or )"
         R"(item.","retryable":false}}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})",
         R"({"id":4,"jsonrpc":"2.0","result":{"tools":[{"inputSchema":{"type":"object"},"name":"mail_read"},)"
         R"({"inputSchema":{"type":"object"},"name":"draft_create"}]}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rpc(c.body).body, c.answer) << c.body;

    const std::string long_name = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                                  std::string(129, 'n') + R"("}})";
    EXPECT_EQ(rpc(long_name).body,
              R"({"error":{"code":-32602,"message":"Invalid tool arguments"},"id":1,"jsonrpc":"2.0"})");
}

TEST_F(EndpointTest, InitializeNegotiatesTheVersion) {
    auto initialize = [&](std::string_view version) {
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                                 std::string(version) + R"(","clientInfo":{"name":"t"},"capabilities":{}}})";
        auto value = contracts::json::parse_json_value(rpc(body).body);
        return *value;
    };
    const JsonValue answer = initialize("2025-06-18");
    const JsonValue* result = answer.find("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result->find("protocolVersion")->if_string(), "2025-06-18");
    EXPECT_EQ(contracts::json::write_json(*result->find("serverInfo")), R"({"name":"quillpost","version":"0.1.0"})");
    EXPECT_EQ(contracts::json::write_json(*result->find("capabilities")), R"({"tools":{}})");
    EXPECT_EQ(*result->find("instructions")->if_string(), texts::kInstructions);
    for (const char* version : {"2025-11-25", "2025-03-26", "2024-11-05"}) {
        EXPECT_EQ(*initialize(version).find("result")->find("protocolVersion")->if_string(), version);
    }
    EXPECT_EQ(*initialize("2099-01-01").find("result")->find("protocolVersion")->if_string(), "2025-11-25");
}

}  // namespace endpoint_test
}  // namespace quillpost::agents
