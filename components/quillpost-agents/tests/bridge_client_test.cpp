/*
 * Exercises the bridge client against a running agent server and against hand-written peers on
 * loopback sockets, and its response reader against exact bytes. The fixture's tests share a
 * server and the discovery file in its folder, which tells the client the port and the key.
 * forward() blocks its caller, so the hand-written peers run in threads of their own. The reader
 * tests go through read_canned() or read_in_pieces(), which connect two sockets and run the
 * reading coroutine on the test runtime. Listening on port 0 lets the system pick a free port.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "endpoint_support.hpp"
#include "quillpost/agents/bridge_client.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "transport/bridge_response.hpp"

namespace quillpost::agents {
namespace bridge_client_test {

using contracts::JsonValue;
using namespace testing;

// For text known to be valid: the parse result is dereferenced without a check.
JsonValue json(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

const JsonValue kPing = json(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");

class BridgeClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = folder_.path() / "agent-access";
        seed_journal(dir_);
        auto started = start_agent_server(runtime_.executor(), dir_, std::make_shared<TestTools>());
        ASSERT_TRUE(started);
        server_ = std::move(*started);
    }
    std::filesystem::path discovery() const { return dir_ / "bridge.json"; }

    // Members are destroyed in reverse order: the server goes before the runtime whose executor it
    // uses, and the folder goes last.
    TempFolder folder_;
    std::filesystem::path dir_;
    Runtime runtime_;
    std::unique_ptr<AgentServer> server_;
};

TEST_F(BridgeClientTest, ForwardsAfterTheIdentityProof) {
    AgentBridgeClient client(discovery(), kToken);
    auto answer = client.forward(kPing);
    ASSERT_TRUE(answer) << answer.error();
    // The answer has its members in sorted order, id before jsonrpc, although the request was
    // written the other way round.
    EXPECT_EQ(*answer, R"({"id":7,"jsonrpc":"2.0","result":{}})");
    // The same client forwards a second message, this time with a string id.
    auto call = client.forward(json(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"mail_read"}})"));
    ASSERT_TRUE(call);
    EXPECT_EQ(*json(*call).find("result")->find("isError")->if_bool(), false);
}

TEST_F(BridgeClientTest, FailureTexts) {
    EXPECT_EQ(AgentBridgeClient(discovery(), kRevokedToken).forward(kPing).error(), texts::kDenied);
    // A malformed token, empty or with a space in it, gets a different text from one that is
    // refused, although the server is running in both cases.
    EXPECT_EQ(AgentBridgeClient(discovery(), "").forward(kPing).error(), texts::kTokenInvalid);
    EXPECT_EQ(AgentBridgeClient(discovery(), "with space").forward(kPing).error(), texts::kTokenInvalid);
    EXPECT_EQ(AgentBridgeClient(dir_ / "none.json", kToken).forward(kPing).error(), texts::kOpenQuillpost);

    // A discovery file with another key: the server cannot prove it, and the token is never sent.
    const auto other = dir_ / "other.json";
    std::string key = server_->server_key();
    // A key ending in 0 now ends in 1 and any other in 0, so the result always differs while its
    // length stays the same.
    key.back() = key.back() == '0' ? '1' : '0';
    ASSERT_TRUE(write_agent_discovery(other, Discovery{1, server_->port(), key}));
    EXPECT_EQ(AgentBridgeClient(other, kToken).forward(kPing).error(), texts::kIdentityNotVerified);

    // Nobody listening any more: the system's connection error.
    const std::uint16_t port = server_->port();
    // The port had to be read beforehand, since the server object is gone after this.
    server_.reset();
    ASSERT_TRUE(write_agent_discovery(other, Discovery{1, port, key}));
    auto refused = AgentBridgeClient(other, kToken).forward(kPing);
    ASSERT_FALSE(refused);
    // The wording comes from the system and varies by platform, so the test only requires that
    // there is some.
    EXPECT_FALSE(refused.error().empty());
}

TEST_F(BridgeClientTest, FollowsANewDiscoveryFileWithoutRestarting) {
    AgentBridgeClient client(discovery(), kToken);
    ASSERT_TRUE(client.forward(kPing));
    server_.reset();
    // With the server gone the client gives the same text as for a missing discovery file, not the
    // connection error that a leftover file with a dead port produces.
    EXPECT_EQ(client.forward(kPing).error(), texts::kOpenQuillpost);
    // The same folder gives the same discovery path, so the existing client can find the new
    // server without being rebuilt.
    auto restarted = start_agent_server(runtime_.executor(), dir_, std::make_shared<TestTools>());
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(client.forward(kPing));
}

// The connection of an answer stays open until the answer went on (`finish`), so that its close never stands
// between the answer and the agent; the next message closes it too.
TEST(BridgeClient, AnAnsweredConnectionIsClosedOnceTheAnswerWentOn) {
    TempFolder folder;
    const auto discovery = folder.path() / "bridge.json";
    const std::string key(64, 'c');
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    ASSERT_TRUE(write_agent_discovery(discovery, Discovery{1, acceptor.local_endpoint().port(), key}));
    // Atomic because the peer's thread counts while the test's thread reads.
    std::atomic<int> ended{0};
    // A peer that proves the key, answers each request and then waits for the bridge's end of the connection.
    std::thread peer([&] {
        // Two rounds, one connection for each forward() below.
        for (int n = 0; n < 2; ++n) {
            boost::asio::ip::tcp::socket socket = acceptor.accept();
            boost::asio::streambuf in;
            boost::asio::read_until(socket, in, "\r\n\r\n");
            std::string head(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
            // 10 is the length of "/identity/". The 64 characters after it are the challenge over
            // which the proof is computed with the key.
            const auto at = head.find("/identity/") + 10;
            const std::string proof = R"({"proof":")" + agent_server_proof(key, head.substr(at, 64)) + R"("})";
            const std::string answer = R"({"id":7,"jsonrpc":"2.0","result":{}})";
            for (const std::string& body : {proof, answer}) {
                if (&body == &answer) {
                    in.consume(in.size());
                    const std::size_t read = boost::asio::read_until(socket, in, "\r\n\r\n");
                    std::string post(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
                    const auto length = std::stoul(post.substr(post.find("Content-Length: ") + 16));
                    if (in.size() < read + length) boost::asio::read(socket, in, boost::asio::transfer_exactly(read + length - in.size()));
                }
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body;
                boost::asio::write(socket, boost::asio::buffer(reply));
            }
            // Reading goes on until it fails, which happens when the client closes its end, so the
            // counter rises only after that close.
            boost::system::error_code error;
            std::array<char, 64> rest{};
            while (!error) (void)socket.read_some(boost::asio::buffer(rest), error);
            ++ended;
        }
    });
    AgentBridgeClient client(discovery, kToken);
    ASSERT_TRUE(client.forward(kPing));
    // Gives the peer time to notice a close that came too early; checked at once, the counter
    // could be 0 merely because the peer had not run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ended.load(), 0);
    ASSERT_TRUE(client.forward(kPing));
    // The peer sees the close on its own thread, so the test polls, for about a second at most.
    for (int i = 0; i < 100 && ended.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly 1: the first connection was closed by the second message, while the second
    // connection is still open.
    EXPECT_EQ(ended.load(), 1);
    // Has to come before the join: the peer's second round ends only when this connection closes,
    // and join() would wait for it forever.
    client.finish();
    peer.join();
    EXPECT_EQ(ended.load(), 2);
}

// A peer that goes silent is given up after the connection's 60 s with the bridge's own words and their advice:
// silent before the identity proof, and silent once the request was sent.
TEST(BridgeClient, ASilentPeerEndsInTheTimeoutText) {
    for (const bool proves : {false, true}) {
        SCOPED_TRACE(proves ? "silent after the proof" : "silent from the start");
        TempFolder folder;
        const auto discovery = folder.path() / "bridge.json";
        const std::string key(64, 'c');
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
        ASSERT_TRUE(write_agent_discovery(discovery, Discovery{1, acceptor.local_endpoint().port(), key}));
        // Time stands still until the peer advances it, so the 60 seconds pass without real
        // waiting.
        contracts::ManualClock clock;
        contracts::runtime::ManualTimers timers(clock);
        std::thread peer([&] {
            boost::asio::ip::tcp::socket socket = acceptor.accept();
            if (proves) {
                boost::asio::streambuf in;
                boost::asio::read_until(socket, in, "\r\n\r\n");
                std::string head(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
                const auto at = head.find("/identity/") + 10;
                const std::string proof = R"({"proof":")" + agent_server_proof(key, head.substr(at, 64)) + R"("})";
                boost::asio::write(socket, boost::asio::buffer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                               "Content-Length: " +
                                                               std::to_string(proof.size()) + "\r\n\r\n" + proof));
                in.consume(in.size());
                // The overload with an error code keeps a closed connection from throwing, and an
                // exception leaving the thread would end the process.
                boost::system::error_code error;
                boost::asio::read_until(socket, in, "\r\n\r\n", error);
            }
            // The limit runs out while the peer holds the connection, saying nothing.
            while (timers.sleeping() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Advanced only after a sleeping timer was seen. A limit armed after the jump would
            // count from the new time and never run out, as nothing moves the clock again.
            timers.advance(std::chrono::seconds(60));
            // The peer holds its socket open and keeps reading until the client drops the
            // connection, so the client's failure comes from its limit and not from a close by the
            // peer.
            boost::system::error_code error;
            std::array<char, 64> rest{};
            while (!error) (void)socket.read_some(boost::asio::buffer(rest), error);
        });
        AgentBridgeClient client(discovery, kToken, timers);
        auto answer = client.forward(kPing);
        // Called before the join so that the connection is closed and the peer's read loop can
        // end.
        client.finish();
        // Joined before the assertions: a failed ASSERT returns from the test, and destroying a
        // thread that is still joinable terminates the process.
        peer.join();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), texts::kTimedOut);
    }
}

// The bridge's reader against exact answers of a peer.
std::expected<std::string, std::string> read_canned(Runtime& runtime, std::string_view bytes) {
    // This context is never run, because the acceptor and the peer use blocking calls only. The
    // client socket sits on the runtime's executor, which drives the asynchronous reads.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket client(runtime.executor());
    // Connecting before accept() works on one thread because the listening socket queues the
    // finished connection.
    client.connect(acceptor.local_endpoint());
    boost::asio::ip::tcp::socket peer = acceptor.accept();
    // Everything is written before anyone reads, which suits these short texts. Long ones go
    // through read_in_pieces(), which writes from a thread.
    boost::asio::write(peer, boost::asio::buffer(bytes.data(), bytes.size()));
    // Gives the reader an end of stream after the last byte, so a head or body cut short ends in
    // an error instead of an endless wait.
    peer.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    // The socket is taken by reference and has to live until run() returns, as it does here.
    auto read = [](boost::asio::ip::tcp::socket& socket) -> Awaitable<std::expected<std::string, std::string>> {
        transport::BufferedReader reader(socket);
        co_return co_await transport::read_bridge_response(reader);
    };
    return runtime.run(read(client));
}

TEST(BridgeResponse, ReaderTable) {
    Runtime runtime;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::string_view error;  // empty: read
    };
    // Several rows sit on an edge: 16777217 is 16 * 1024 * 1024 + 1, and 8200 filler characters
    // alone exceed 8192. Two lengths are refused even when they agree, and a 200 without the space
    // and reason phrase counts as denied. Header names match in any case.
    const Case cases[] = {
        {"plain", ok + "content-LENGTH: 2\r\n\r\n{}", ""},
        {"length with spaces", ok + "Content-Length:   2  \r\nX-Other: y\r\n\r\n{}", ""},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\n{}", texts::kDenied},
        {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}", texts::kDenied},
        {"busy", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}", texts::kHttpBusy},
        {"nothing", "", texts::kClosedConnection},
        {"transfer encoding", ok + "Transfer-Encoding: chunked\r\n\r\n", texts::kUnsupportedEncoding},
        {"two lengths", ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", texts::kRepeatedLength},
        {"signed length", ok + "Content-Length: +2\r\n\r\n{}", texts::kInvalidLength},
        {"no length", ok + "\r\n{}", texts::kInvalidResponseSize},
        {"length above 16 MiB", ok + "Content-Length: 16777217\r\n\r\n", texts::kInvalidResponseSize},
        {"bare line feed", ok + "\n\r\n", texts::kInvalidResponse},
        {"head cut short", ok + "Content-Length: 2\r\n", texts::kIncompleteResponse},
        {"head over 8 KiB", ok + "X: " + std::string(8200, 'x') + "\r\n\r\n", texts::kMessageTooLarge},
        {"body cut short", ok + "Content-Length: 5\r\n\r\n{}", texts::kShortBody},
        {"body no JSON", ok + "Content-Length: 2\r\n\r\n{]", texts::kInvalidJsonResponse},
    };
    for (const auto& c : cases) {
        auto read = read_canned(runtime, c.bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.what << ": " << read.error();
        } else {
            // ASSERT stops here on an unexpected success, because error() may only be read when
            // there is no value.
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error(), c.error) << c.what;
        }
    }
    // A bare number is a valid answer and passes unchanged.
    EXPECT_EQ(*read_canned(runtime, ok + "Content-Length: 3\r\n\r\n4.5"), "4.5");
    // An answer in the compact form with ordered members goes on as it came; any other is read and written so.
    const std::string written = R"({"a":[1,-2,0.5,"\u0001\n"],"b":{"c":null}})";
    EXPECT_EQ(*read_canned(runtime, ok + "Content-Length: " + std::to_string(written.size()) + "\r\n\r\n" + written),
              written);
    const std::string loose = R"({"b": {"c":null}, "a":[1.0e0,-2,5E-1,"\u0001\u000a"]})";
    EXPECT_EQ(*read_canned(runtime, ok + "Content-Length: " + std::to_string(loose.size()) + "\r\n\r\n" + loose),
              R"({"a":[1.0,-2,0.5,"\u0001\n"],"b":{"c":null}})");
}

// The bridge's reader against a peer that writes its answer in pieces, pausing between them.
std::expected<std::string, std::string> read_in_pieces(Runtime& runtime, const std::vector<std::string>& pieces) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket client(runtime.executor());
    client.connect(acceptor.local_endpoint());
    boost::asio::ip::tcp::socket peer = acceptor.accept();
    // A thread is needed because writing this much can block until the other side reads, and the
    // reader runs on the calling thread.
    std::thread writer([&] {
        for (const auto& piece : pieces) {
            boost::asio::write(peer, boost::asio::buffer(piece.data(), piece.size()));
            // The pause makes it likely that the pieces arrive as separate reads instead of
            // merging in the socket's buffer.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        peer.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    });
    auto read = [](boost::asio::ip::tcp::socket& socket) -> Awaitable<std::expected<std::string, std::string>> {
        transport::BufferedReader reader(socket);
        co_return co_await transport::read_bridge_response(reader);
    };
    auto answer = runtime.run(read(client));
    // The thread uses peer and pieces by reference, so it has to end before this function returns.
    writer.join();
    return answer;
}

// An answer of hundreds of kilobytes, its head arriving with the body's first bytes and the rest in pieces of every
// size about the reader's buffer and its reads, is read byte for byte; one cut short is refused as such.
TEST(BridgeResponse, ALargeAnswerInPiecesIsReadWhole) {
    Runtime runtime;
    std::string text;
    // The text starts AbcdefgH: the alphabet repeats every 26 characters and every seventh is
    // upper case, so the pattern repeats only after 182. A stretch that is lost or out of place
    // then shows up in the comparison.
    for (std::size_t i = 0; i < 300'000; ++i) text += static_cast<char>('a' + i % 26 + (i % 7 == 0 ? 'A' - 'a' : 0));
    const std::string body = R"({"text":")" + text + R"("})";
    const auto pieces_of = [&](std::string_view head, std::string_view bytes) {
        // The first piece joins the head to 100 bytes of the body, so the reader's buffer already
        // holds body bytes when the head ends.
        std::vector<std::string> pieces{std::string(head) + std::string(bytes.substr(0, 100))};
        std::size_t at = 100;
        // The sizes add up to 291186, which with the first 100 leaves 8725 of the body's 300011
        // bytes for the final piece.
        for (const std::size_t size : {8191, 8192, 8193, 1, 70'001, 65'536, 131'072}) {
            if (at >= bytes.size()) break;
            pieces.emplace_back(bytes.substr(at, size));
            at += size;
        }
        if (at < bytes.size()) pieces.emplace_back(bytes.substr(at));
        return pieces;
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    auto whole = read_in_pieces(runtime, pieces_of(head, body));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, body);
    // Announces one byte more than is sent. Only the last byte is missing, and the peer's shutdown
    // has to turn that into an error rather than a shorter answer.
    const std::string longer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n";
    auto cut = read_in_pieces(runtime, pieces_of(longer, body));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), texts::kShortBody);
}

}  // namespace bridge_client_test
}  // namespace quillpost::agents
