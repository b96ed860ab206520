#include "transport/protocol.hpp"

#include <array>
#include <cerrno>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quillpost/agents/files.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/contracts/support/program_launch.hpp"

namespace quillpost::agents::transport {

namespace {

namespace asio = boost::asio;
using contracts::CoreError;
using contracts::JsonValue;

constexpr std::string_view kIdentityPrefix = "/identity/";

bool is_hex(std::string_view text) {
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool is_acceptable_id(const JsonValue* id) {
    if (id == nullptr) return false;
    if (id->if_string() != nullptr) return true;
    const auto* number = id->if_number();
    return number != nullptr && !number->is_float();
}

AgentHttpResponse error_response(std::uint16_t status, std::string_view message) {
    return AgentHttpResponse{status, JsonValue(JsonValue::Object{{"error", JsonValue(message)}}), false};
}

AgentHttpResponse identity_response(std::string_view server_key, std::string_view challenge) {
    return AgentHttpResponse{200, JsonValue(JsonValue::Object{{"proof", JsonValue(agent_server_proof(server_key, challenge))}}),
                             true};
}

// Answers a refusal; the connection ends after it whether or not the write succeeded.
Awaitable<std::expected<void, std::error_code>> answer_error(tcp::socket& socket, std::uint16_t status,
                                                             std::string_view message) {
    co_return co_await write_agent_http_response(socket, error_response(status, message));
}

// A request's head, and what is left of the request's 5 seconds for its body once the head is in.
struct RequestHead {
    AgentHttpRequest request;
    std::chrono::steady_clock::duration body_time{};
};

Awaitable<void> parse_head_into(BufferedReader& reader,
                                std::optional<std::expected<AgentHttpRequest, std::string>>& out) {
    out = co_await parse_agent_http_head(reader);
}

// A request's head within its 2 seconds, which start when the read does.
Awaitable<std::expected<RequestHead, std::string>> read_request_head(BufferedReader& reader,
                                                                    contracts::runtime::Timers& timers) {
    const auto started = timers.clock().steady_now();
    std::optional<std::expected<AgentHttpRequest, std::string>> head;
    auto parsing = parse_head_into(reader, head);
    auto deadline = timers.limit_for(kRequestHeadTime);
    co_await contracts::runtime::first_of(std::move(parsing), std::move(deadline));
    if (!head) co_return std::unexpected(std::string("The request was not read in time"));
    if (!*head) co_return std::unexpected(std::move(head->error()));
    // The time the head's judgement took (the token check waits for the journal's lock) is not the client's.
    const auto took = timers.clock().steady_now() - started;
    co_return RequestHead{std::move(**head), kRequestReadTime - took};
}

Awaitable<void> read_body_into(BufferedReader& reader, AgentHttpRequest& request,
                               std::optional<std::expected<void, std::string>>& out) {
    out = co_await read_agent_http_body(reader, request);
}

// The body of a head judged acceptable, within what is left of the request's 5 seconds.
Awaitable<bool> read_request_body(BufferedReader& reader, RequestHead& head, contracts::runtime::Timers& timers) {
    if (head.request.content_length == 0) co_return true;
    std::optional<std::expected<void, std::string>> body;
    auto reading = read_body_into(reader, head.request, body);
    auto deadline = timers.limit_for(head.body_time);
    co_await contracts::runtime::first_of(std::move(reading), std::move(deadline));
    co_return body && *body;
}

AgentHttpResponse busy_response() {
    return error_response(503, texts::kHttpBusy);
}

// A message that asks for no answer: a JSON-RPC response (an object with "result" or "error" and no "method").
bool is_jsonrpc_response(const JsonValue& body) {
    return body.if_object() != nullptr && body.find("method") == nullptr &&
           (body.find("result") != nullptr || body.find("error") != nullptr);
}

std::string written(const JsonValue& answer) {
    return contracts::json::write_json(answer);
}

// An answer is written where it was made when its value is at most this many nodes holding this many bytes of text:
// the hop to the blocking pool and back costs more than writing such an answer (a message's headers and text).
constexpr std::size_t kAnswerNodesWrittenInPlace = 256;
constexpr std::size_t kAnswerTextWrittenInPlace = 16 * 1024;

// Whether the value is within both limits; the walk stops as soon as it is over either.
bool is_small_answer(const JsonValue& value) {
    std::size_t nodes = 0;
    std::size_t text = 0;
    std::vector<const JsonValue*> open{&value};
    while (!open.empty()) {
        const JsonValue* next = open.back();
        open.pop_back();
        if (++nodes > kAnswerNodesWrittenInPlace) return false;
        if (const auto* string = next->if_string()) {
            text += string->size();
        } else if (const auto* object = next->if_object()) {
            for (const auto& [name, member] : *object) {
                text += name.size();
                open.push_back(&member);
            }
        } else if (const auto* array = next->if_array()) {
            for (const auto& item : *array) open.push_back(&item);
        }
        if (text > kAnswerTextWrittenInPlace) return false;
    }
    return true;
}

Awaitable<std::string> handle_tools_call(AgentRequestHandler& handler, const AgentSession& session, const JsonValue& id,
                                         const JsonValue& params) {
    const JsonValue* name = params.find("name");
    if (name == nullptr || name->if_string() == nullptr) {
        co_return written(jsonrpc_error(id, -32602, texts::kRpcMissingToolName));
    }
    JsonValue arguments{JsonValue::Object{}};
    if (const JsonValue* given = params.find("arguments"); given != nullptr) {
        if (given->if_object() == nullptr) co_return written(jsonrpc_error(id, -32602, texts::kRpcInvalidArguments));
        arguments = *given;
    }
    if (name->if_string()->size() >= 129) co_return written(jsonrpc_error(id, -32602, texts::kRpcInvalidArguments));
    auto outcome = co_await handler.handle_agent_tool_call(session, *name->if_string(), std::move(arguments));
    const bool failed = !outcome;
    auto value = std::make_shared<JsonValue>(outcome ? std::move(*outcome) : agent_error_value(outcome.error()));
    if (is_small_answer(*value)) co_return tool_call_answer(id, *value, failed);
    if (auto executor = handler.answer_executor()) {
        // Written on the tools' blocking pool, so that this runtime thread serves other connections meanwhile; the
        // value (thousands of nodes for a page of rows) is freed there too, after the answer went on its way.
        auto writing =
            contracts::runtime::run_blocking(*executor, [id, value, failed] { return tool_call_answer(id, *value, failed); });
        auto answer = co_await std::move(writing);
        if (answer) {
            asio::post(*executor, [freed = std::move(value)]() mutable { freed.reset(); });
            co_return std::move(*answer);
        }
        // A pool that drops the work unrun leaves the value here, to be written on this thread.
    }
    co_return tool_call_answer(id, *value, failed);
}

Awaitable<void> write_busy(tcp::socket& socket) {
    (void)co_await write_agent_http_response(socket, busy_response());
}

// An ended connection is told the server is busy, at once or not at all, and closed without waiting for what it
// still sends: its descriptor is what the newer connection needed.
Awaitable<void> answer_ended(tcp::socket& socket, contracts::runtime::Timers& timers) {
    auto writing = write_busy(socket);
    auto timeout = timers.limit_for(kEndedAnswerTime);
    co_await contracts::runtime::first_of(std::move(writing), std::move(timeout));
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

Awaitable<void> run_agent_connection(tcp::socket socket, ConnectionSlots slots, std::string server_key,
                                     std::string bound_host, std::shared_ptr<AgentRequestHandler> handler,
                                     contracts::runtime::Timers& timers) {
    // Past its 60 seconds a connection is dropped without an answer, wherever it is; one that a newer connection
    // ended before it proved a grant is told the server is busy.
    auto ended = slots.unproven.ended();
    auto serving = serve_agent_connection(socket, slots, std::move(server_key), std::move(bound_host),
                                          std::move(handler), timers);
    auto timeout = timers.limit_for(kConnectionTime);
    const std::size_t first =
        co_await contracts::runtime::first_of(std::move(serving), std::move(timeout), std::move(ended));
    slots.served.reset();
    if (first == 0) {
        // One refused before it proved a grant keeps its place while what it still sends is read and dropped, so
        // that the cap bounds those too; a newer connection that ends it meanwhile closes it at once, its answer
        // already written. One that proved its grant has left its place and drains to the end.
        auto closing = close_after_answer(socket, timers);
        auto ended_while_closing = slots.unproven.ended();
        co_await contracts::runtime::first_of(std::move(closing), std::move(ended_while_closing));
        (void)slots.unproven.leave();
        boost::system::error_code ignored;
        socket.close(ignored);
    } else {
        (void)slots.unproven.leave();
        if (first == 2) {
            co_await answer_ended(socket, timers);
        } else {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    }
}

// Whether an accept failed for want of descriptors or memory, which ending a connection can free.
bool out_of_descriptors(const boost::system::error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory ||
           (error.category() == boost::system::system_category() && error.value() == ENFILE);
}

}  // namespace

JsonValue agent_error_value(const contracts::CoreError& error) {
    return JsonValue(JsonValue::Object{{"code", JsonValue(error.code)},
                                       {"message", JsonValue(error.message)},
                                       {"retryable", JsonValue(error.retryable)}});
}

bool is_supported_protocol_version(std::string_view version) noexcept {
    static constexpr std::array<std::string_view, 4> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return std::find(versions.begin(), versions.end(), version) != versions.end();
}

JsonValue jsonrpc_result(JsonValue id, JsonValue result) {
    return JsonValue(
        JsonValue::Object{{"id", std::move(id)}, {"jsonrpc", JsonValue("2.0")}, {"result", std::move(result)}});
}

JsonValue jsonrpc_error(JsonValue id, std::int32_t code, std::string_view message) {
    JsonValue::Object error{{"code", JsonValue(code)}, {"message", JsonValue(message)}};
    return JsonValue(
        JsonValue::Object{{"error", JsonValue(std::move(error))}, {"id", std::move(id)}, {"jsonrpc", JsonValue("2.0")}});
}

JsonValue tool_call_result(JsonValue value, bool is_error) {
    JsonValue structured =
        value.if_object() != nullptr ? std::move(value) : JsonValue(JsonValue::Object{{"data", std::move(value)}});
    std::string text = contracts::json::write_json(structured);
    JsonValue::Array content{JsonValue(JsonValue::Object{{"text", JsonValue(std::move(text))}, {"type", JsonValue("text")}})};
    return JsonValue(JsonValue::Object{{"content", JsonValue(std::move(content))},
                                       {"isError", JsonValue(is_error)},
                                       {"structuredContent", std::move(structured)}});
}

// A tool call's answer, written as it goes on the wire: the structured content is written once and carried twice
// (quoted, as the text content, and as itself), so that a large result is never copied into a second tree. The
// same text as the answer built from jsonrpc_result and tool_call_result; a value that is no object is written as
// the one member "data" of one.
std::string tool_call_answer(const JsonValue& id, const JsonValue& value, bool is_error) {
    std::string text;
    if (value.if_object() != nullptr) {
        contracts::json::write_json_to(text, value);
    } else {
        text = R"({"data":)";
        contracts::json::write_json_to(text, value);
        text += '}';
    }
    std::string out;
    out.reserve(2 * text.size() + 128);
    out += R"({"id":)";
    contracts::json::write_json_to(out, id);
    out += R"(,"jsonrpc":"2.0","result":{"content":[{"text":)";
    contracts::json::write_written_json_as_string(out, text);
    out += R"(,"type":"text"}],"isError":)";
    out += is_error ? "true" : "false";
    out += R"(,"structuredContent":)";
    out += text;
    out += "}}";
    return out;
}

Awaitable<std::optional<std::string>> handle_jsonrpc(AgentRequestHandler& handler, const AgentSession& session,
                                                    const JsonValue& body) {
    // JSON-RPC 2.0 never answers a response; the client may send one to a request it never got from us.
    if (is_jsonrpc_response(body)) co_return std::nullopt;
    const JsonValue* version = body.find("jsonrpc");
    const JsonValue* id_member = body.find("id");
    if (body.if_object() == nullptr || version == nullptr || version->if_string() == nullptr ||
        *version->if_string() != "2.0" || !is_acceptable_id(id_member)) {
        co_return written(jsonrpc_error(nullptr, -32600, texts::kRpcInvalidRequest));
    }
    const JsonValue id = *id_member;
    const JsonValue* method_member = body.find("method");
    if (method_member == nullptr || method_member->if_string() == nullptr) {
        co_return written(jsonrpc_error(id, -32600, texts::kRpcMissingMethod));
    }
    JsonValue params{JsonValue::Object{}};
    if (const JsonValue* given = body.find("params"); given != nullptr) {
        if (given->if_object() == nullptr) co_return written(jsonrpc_error(id, -32602, texts::kRpcParamsNotObject));
        params = *given;
    }
    const std::string& method = *method_member->if_string();
    if (method == "ping") co_return written(jsonrpc_result(id, JsonValue(JsonValue::Object{})));
    if (method == "initialize") {
        const JsonValue* protocol = params.find("protocolVersion");
        if (protocol == nullptr || protocol->if_string() == nullptr) {
            co_return written(jsonrpc_error(id, -32602, texts::kRpcMissingProtocolVersion));
        }
        const JsonValue* client = params.find("clientInfo");
        const JsonValue* capabilities = params.find("capabilities");
        if (client == nullptr || client->if_object() == nullptr || capabilities == nullptr ||
            capabilities->if_object() == nullptr) {
            co_return written(jsonrpc_error(id, -32602, texts::kRpcMissingClientInfo));
        }
        const std::string& asked = *protocol->if_string();
        JsonValue result(JsonValue::Object{
            {"capabilities", JsonValue(JsonValue::Object{{"tools", JsonValue(JsonValue::Object{})}})},
            {"instructions", JsonValue(texts::kInstructions)},
            {"protocolVersion", JsonValue(is_supported_protocol_version(asked) ? asked : kServerProtocolVersion)},
            {"serverInfo", JsonValue(JsonValue::Object{{"name", JsonValue("quillpost")}, {"version", JsonValue("0.1.0")}})},
        });
        co_return written(jsonrpc_result(id, std::move(result)));
    }
    if (method == "tools/list") {
        if (params.find("cursor") != nullptr) co_return written(jsonrpc_error(id, -32602, texts::kRpcNoCursors));
        auto tools = co_await handler.list_agent_tools(session);
        if (!tools) co_return written(jsonrpc_error(id, -32001, texts::kRpcAccessDenied));
        co_return written(jsonrpc_result(id, std::move(*tools)));
    }
    if (method == "tools/call") co_return co_await handle_tools_call(handler, session, id, params);
    co_return written(jsonrpc_error(id, -32601, texts::kRpcMethodNotFound));
}

Awaitable<void> serve_agent_connection(tcp::socket& socket, ConnectionSlots& slots, std::string server_key,
                                       std::string bound_host, std::shared_ptr<AgentRequestHandler> handler,
                                       contracts::runtime::Timers& timers) {
    BufferedReader reader(socket);

    // Each request is judged on its head alone, so that a caller that has proven nothing never makes the endpoint
    // read a body: the identity request takes none, and the second request's body is read only once its token
    // proved a grant and a served place is held.
    auto identity_head = co_await read_request_head(reader, timers);
    if (!identity_head) {
        (void)co_await answer_error(socket, 400, texts::kHttpInvalidRequest);
        co_return;
    }
    const AgentHttpRequest& identity = identity_head->request;
    if (!check_agent_request_headers(identity, bound_host)) {
        (void)co_await answer_error(socket, 403, texts::kHttpOriginOrHost);
        co_return;
    }
    const std::string_view target = identity.target;
    if (identity.method != "GET" || target.size() != kIdentityPrefix.size() + 64 ||
        !target.starts_with(kIdentityPrefix) || !is_hex(target.substr(kIdentityPrefix.size())) ||
        identity.content_length != 0) {
        (void)co_await answer_error(socket, 400, texts::kHttpIdentityRequired);
        co_return;
    }
    const AgentHttpResponse proof = identity_response(server_key, target.substr(kIdentityPrefix.size()));
    if (!co_await write_agent_http_response(socket, proof)) co_return;

    auto head = co_await read_request_head(reader, timers);
    if (!head) {
        (void)co_await answer_error(socket, 400, texts::kHttpInvalidRequest);
        co_return;
    }
    AgentHttpRequest& request = head->request;
    if (!check_agent_request_headers(request, bound_host)) {
        (void)co_await answer_error(socket, 403, texts::kHttpOriginOrHost);
        co_return;
    }
    const auto content_type = request.headers.find("content-type");
    if (request.method != "POST" || request.target != "/request" || content_type == request.headers.end() ||
        content_type->second != "application/json") {
        (void)co_await answer_error(socket, 400, texts::kHttpInvalidRequest);
        co_return;
    }
    std::string token;
    if (const auto authorization = request.headers.find("authorization");
        authorization != request.headers.end() && authorization->second.starts_with("Bearer ")) {
        token = authorization->second.substr(7);
    }
    if (token.size() > kTokenLimit) {
        (void)co_await answer_error(socket, 401, texts::kHttpDenied);
        co_return;
    }
    // From the token check to the end of its call the request counts as a running call of its grant; it stops
    // counting before any answer is written, so that a client that reads slowly holds up no change of its grant.
    // Its body, read meanwhile, is bounded by the request's 5 seconds.
    std::optional<AgentSession> session;
    if (auto opened = co_await handler->open_agent_session(token); opened) {
        session.emplace(std::move(*opened));
    } else {
        (void)co_await answer_error(socket, 401, texts::kHttpDenied);
        co_return;
    }
    // The connection proved a grant: it moves from the unproven connections to the served ones, if one is free.
    // One that a newer connection ended meanwhile is told the server is busy, as it would be a moment later.
    if (!slots.unproven.leave()) {
        session.reset();
        (void)co_await write_agent_http_response(socket, busy_response());
        co_return;
    }
    if (slots.served_permits) {
        slots.served = slots.served_permits->try_acquire();
        if (!slots.served) {
            session.reset();
            (void)co_await write_agent_http_response(socket, busy_response());
            co_return;
        }
    }
    if (!co_await read_request_body(reader, *head, timers)) {
        session.reset();
        (void)co_await answer_error(socket, 400, texts::kHttpInvalidRequest);
        co_return;
    }
    auto body = contracts::json::parse_json_value(request.body);
    if (!body) {
        session.reset();
        (void)co_await answer_error(socket, 400, texts::kHttpInvalidJson);
        co_return;
    }
    AgentHttpResponse answer;
    auto reply = co_await handle_jsonrpc(*handler, *session, *body);
    session.reset();
    if (reply) {
        answer.written = std::move(*reply);
    } else {
        answer.status = 202;
        answer.without_body = true;
    }
    (void)co_await write_agent_http_response(socket, answer);
}

Awaitable<void> accept_agent_connections(tcp::acceptor listener, std::string server_key,
                                         std::shared_ptr<AgentRequestHandler> handler,
                                         contracts::runtime::Timers& timers) {
    boost::system::error_code address_error;
    const auto bound = listener.local_endpoint(address_error);
    if (address_error) co_return;
    const std::string bound_host = "127.0.0.1:" + std::to_string(bound.port());
    auto unproven = UnprovenConnections::create(unproven_connection_cap());
    auto served = contracts::runtime::FairSemaphore::create(kConnectionPermits);
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [error, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error && out_of_descriptors(error)) {
            // The descriptor an ended connection frees is closed on its own strand; until then the accept is
            // tried again after a pause, never given up.
            if (!unproven->end_oldest()) {
                co_await timers.sleep_for(kDescriptorWait);
            } else {
                co_await asio::post(executor, asio::use_awaitable);
            }
            continue;
        }
        if (error) co_return;
        contracts::close_on_exec(socket.native_handle());
        boost::system::error_code peer_error;
        const auto peer = socket.remote_endpoint(peer_error);
        if (peer_error || !peer.address().is_loopback()) {
            socket.close(peer_error);
            continue;
        }
        socket.set_option(tcp::no_delay(true), peer_error);
        ConnectionSlots slots{unproven->admit(), std::nullopt, served};
        asio::co_spawn(asio::make_strand(executor),
                       run_agent_connection(std::move(socket), std::move(slots), server_key, bound_host, handler,
                                            timers),
                       asio::detached);
    }
}

}  // namespace quillpost::agents::transport
