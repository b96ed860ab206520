/*
 * Forwards JSON messages, one at a time, to the server on this machine that the discovery file
 * names, and returns the answer or a failure as text. For each message it reads the discovery
 * file, opens a new connection, has the server prove that it knows the discovery key, and only
 * then sends the token and the message on that same connection. The exchange runs against a time
 * limit on the client's own io_context, which is driven until it has no work left. The answered
 * socket stays with the client until finish or the next message closes it.
 */
#include "quillpost/agents/bridge_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quillpost/agents/files.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "transport/bridge_response.hpp"
#include "transport/http.hpp"

namespace quillpost::agents {

namespace {

namespace asio = boost::asio;
using contracts::JsonValue;
using transport::Awaitable;
using transport::tcp;

using Answer = std::expected<std::string, std::string>;

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

// The token is put into a header line as it stands, so only visible ASCII from 0x21 to 0x7E may
// pass: a space would split the value, and a line break would start another header. A length of
// 512 is accepted; 0 and 513 are not.
bool is_token_valid(std::string_view token) {
    if (token.empty() || token.size() > 512) return false;
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21U || byte > 0x7EU) return false;
    }
    return true;
}

// The connection is handed to `kept` once its answer is read, to be closed after the answer went on.
Awaitable<Answer> exchange(const Discovery& discovery, const std::string& token, const JsonValue& message,
                           std::optional<tcp::socket>& kept) {
    if (!is_token_valid(token)) co_return failure(texts::kTokenInvalid);
    tcp::socket socket(co_await asio::this_coro::executor);
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), discovery.port);
    auto [connect_error] = co_await socket.async_connect(server, asio::as_tuple(asio::use_awaitable));
    if (connect_error) co_return std::unexpected(connect_error.message());
    boost::system::error_code ignored;
    // A refused option costs only speed, so its error does not end the exchange.
    socket.set_option(tcp::no_delay(true), ignored);
    // Drawn anew for each exchange, so a proof made for an earlier challenge does not match. It is
    // 64 hex digits and needs no escaping in the request path.
    auto challenge = random_hex_key();
    if (!challenge) co_return std::unexpected(std::move(challenge.error().message));

    const std::string host = "127.0.0.1:" + std::to_string(discovery.port);
    const std::string identity =
        "GET /identity/" + *challenge + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n";
    if (auto sent = co_await transport::write_all(socket, identity); !sent) co_return std::unexpected(sent.error().message());
    // One reader serves both answers, so anything it has buffered beyond the first is still there
    // for the second.
    transport::BufferedReader reader(socket);
    auto proof_text = co_await transport::read_bridge_response(reader);
    if (!proof_text) co_return std::unexpected(std::move(proof_text.error()));
    const auto proof = contracts::json::parse_json_value(*proof_text);
    const JsonValue* member = proof ? proof->find("proof") : nullptr;
    // Unreadable JSON, a missing proof and a wrong one all end here, before the token has been
    // written to the socket.
    if (member == nullptr || member->if_string() == nullptr ||
        !equal_in_constant_time(*member->if_string(), agent_server_proof(discovery.server_key, *challenge))) {
        co_return failure(texts::kIdentityNotVerified);
    }

    const std::string body = contracts::json::write_json(message);
    if (body.size() > kBridgeRequestLimit) co_return failure(texts::kBridgeRequestTooLarge);
    const std::string head = "POST /request HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    // One write for head and body: a second small write would wait on the server's delayed acknowledgement.
    const std::string request = head + body;
    if (auto sent = co_await transport::write_all(socket, request); !sent) {
        co_return std::unexpected(sent.error().message());
    }
    auto answer = co_await transport::read_bridge_response(reader);
    // Reached whether the answer was read or failed; earlier exits close the socket with this
    // frame. The local socket is moved from here, so no read may follow.
    kept.emplace(std::move(socket));
    co_return answer;
}

// Puts the answer where the caller can see it after the race, which reports only who won; out
// stays empty if the exchange is cut off.
Awaitable<void> exchange_into(const Discovery& discovery, const std::string& token, const JsonValue& message,
                              std::optional<tcp::socket>& kept, std::optional<Answer>& out) {
    out = co_await exchange(discovery, token, message, kept);
}

Awaitable<Answer> forward_once(const std::filesystem::path& path, std::optional<DiscoveryMemo>& memo,
                               const std::string& token, const JsonValue& message, std::optional<tcp::socket>& kept,
                               contracts::runtime::Timers& timers) {
    auto discovery = read_agent_discovery(path, memo);
    // Whatever is wrong with the discovery file, the agent gets this one text.
    if (!discovery) co_return failure(texts::kOpenQuillpost);
    std::optional<Answer> answer;
    // The exchange holds references to discovery and answer, which live in this frame until the
    // race is over.
    auto exchange = exchange_into(*discovery, token, message, kept, answer);
    auto timeout = timers.limit_for(transport::kConnectionTime);
    const std::size_t won = co_await contracts::runtime::first_of(std::move(exchange), std::move(timeout));
    // The exchange cut off by the limit ends with the cancelled wait's own error ("Operation canceled"), which
    // tells the agent nothing of what to do.
    if (won == 1 || !answer) co_return failure(texts::kTimedOut);
    co_return std::move(*answer);
}

}  // namespace

struct AgentBridgeClient::Impl {
    std::filesystem::path discovery;
    std::string token;
    // Not owned: the timers must outlive the client.
    contracts::runtime::Timers* timers = nullptr;
    // The discovery file as last read, checked again on every message and read again once it is another file.
    std::optional<DiscoveryMemo> memo;
    // The hint of 1 says that a single thread runs the context. It is declared before the socket
    // so that it is destroyed after it.
    asio::io_context context{1};
    // The connection whose answer was the last one given, until `finish` or the next message closes it.
    std::optional<tcp::socket> answered;
};

AgentBridgeClient::AgentBridgeClient(std::filesystem::path discovery, std::string token)
    : AgentBridgeClient(std::move(discovery), std::move(token), contracts::runtime::system_timers()) {}

AgentBridgeClient::AgentBridgeClient(std::filesystem::path discovery, std::string token,
                                     contracts::runtime::Timers& timers)
    : impl_(std::make_unique<Impl>()) {
    impl_->discovery = std::move(discovery);
    impl_->token = std::move(token);
    impl_->timers = &timers;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
AgentBridgeClient::~AgentBridgeClient() = default;

void AgentBridgeClient::finish() noexcept {
    if (!impl_->answered) return;
    boost::system::error_code ignored;
    impl_->answered->close(ignored);
    impl_->answered.reset();
}

// Blocks until the exchange is over. Calls must not overlap, as they share the context, the memo
// and the kept socket.
std::expected<std::string, std::string> AgentBridgeClient::forward(const JsonValue& message) {
    finish();
    std::optional<Answer> answer;
    asio::co_spawn(impl_->context,
                   forward_once(impl_->discovery, impl_->memo, impl_->token, message, impl_->answered, *impl_->timers),
                   [&answer](std::exception_ptr error, Answer result) {
                       // An exception that escapes the coroutine becomes a failure text and does
                       // not leave run.
                       if (error) {
                           answer = failure(texts::kClosedConnection);
                       } else {
                           answer = std::move(result);
                       }
                   });
    // A context that ran out of work stays stopped; without the restart, run would return at once
    // for the second message and leave no answer.
    impl_->context.restart();
    impl_->context.run();
    if (!answer) return failure(texts::kClosedConnection);
    return std::move(*answer);
}

}  // namespace quillpost::agents
