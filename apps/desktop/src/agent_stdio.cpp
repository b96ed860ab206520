/*
 * Carries JSON-RPC messages, one per line, between a client on a pair of streams and an agent
 * endpoint. run_agent_stdio_mode checks the arguments and the token, obtains the endpoint and
 * hands it to run_agent_stdio_bridge, which finishes with one line before it reads the next. Two
 * flags local to that loop hold the session's progress: a successful initialize sets the first,
 * the client's notification after it sets the second, and until then only ping and initialize are
 * forwarded. A malformed message costs an error reply and the loop goes on; an overlong line, an
 * oversized answer or a failed stream ends it.
 */
#include "agent_stdio.hpp"

#include <istream>
#include <ostream>

#include "output_lines.hpp"
#include "quillpost/agents/bridge_client.hpp"
#include "quillpost/agents/unreadable_request.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

using contracts::JsonValue;

// Adapts AgentBridgeClient to the interface the loop works with and owns the client for as long as
// the endpoint lives.
class LoopbackEndpoint final : public AgentEndpoint {
  public:
    LoopbackEndpoint(const std::filesystem::path& discovery, const std::string& token) : client_(discovery, token) {}
    [[nodiscard]] std::expected<std::string, std::string> forward(const JsonValue& message) override {
        return client_.forward(message);
    }
    void finish() noexcept override { client_.finish(); }

  private:
    agents::AgentBridgeClient client_;
};

// The id is the request's own, so that the client can match the reply, or null when none could be
// read.
JsonValue error_reply(JsonValue id, std::int64_t code, std::string_view message) {
    JsonValue::Object error{{"code", JsonValue(code)}, {"message", JsonValue(message)}};
    return JsonValue(JsonValue::Object{
        {"error", JsonValue(std::move(error))}, {"id", std::move(id)}, {"jsonrpc", JsonValue("2.0")}});
}

// An empty line counts as blank as well, since the search finds nothing in it. The carriage return
// matters because read_line strips only the line feed.
bool only_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
}

// A JSON-RPC id: a string or an integer.
bool is_request_id(const JsonValue& id) {
    // So 7 and "a" pass, while 1.5, null and true do not.
    if (id.if_string() != nullptr) return true;
    const auto* number = id.if_number();
    return number != nullptr && !number->is_float();
}

// End means that nothing was left to read; input that stops in the middle of a line is still a
// Line.
enum class LineRead { Line, End, TooLong, Failed };

// One line, line feed included in the limit; a last line without one is taken whole.
LineRead read_line(std::istream& in, std::string& line) {
    line.clear();
    // Looking ahead tells the end of input from an empty line. Without it the end would come back
    // as an empty Line again and again, and the caller, which skips blank lines, would never stop.
    if (in.peek() == std::char_traits<char>::eof()) return in.bad() ? LineRead::Failed : LineRead::End;
    for (;;) {
        const auto c = in.get();
        if (c == std::char_traits<char>::eof()) return in.bad() ? LineRead::Failed : LineRead::Line;
        // With a limit of 10, nine characters and a line feed pass, but a line feed after ten
        // characters is TooLong. Ten characters that end the input pass, because the end is tested
        // first. Stopping here also bounds the memory one line can take.
        if (line.size() + 1 > kAgentLineLimit) return LineRead::TooLong;
        if (c == '\n') return LineRead::Line;
        line.push_back(static_cast<char>(c));
    }
}

[[nodiscard]] std::expected<void, std::string> write_answer(std::ostream& out, std::string_view text) {
    // Tested before anything is written, so an oversized answer leaves no partial line on the
    // stream. The line feed is not counted.
    if (text.size() > kAgentAnswerLimit) return std::unexpected(std::string(lines::kAgentAnswerTooLarge));
    out << text << '\n';
    // The client may be waiting for this answer before it sends more, so it cannot stay in the
    // buffer; flushing also brings a write error to light for the test below.
    out.flush();
    if (!out) return std::unexpected(std::string(lines::kAgentOutputFailed));
    return {};
}

}  // namespace

std::unique_ptr<AgentEndpoint> loopback_agent_endpoint(const std::filesystem::path& discovery,
                                                       const std::string& token) {
    return std::make_unique<LoopbackEndpoint>(discovery, token);
}

bool is_agent_stdio_mode(int argc, const char* const* argv) noexcept {
    // Only the first argument after the program's name selects this mode; the flag further along
    // does not.
    return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == kAgentStdioFlag;
}

std::expected<void, std::string> run_agent_stdio_bridge(std::istream& in, std::ostream& out, AgentEndpoint& endpoint) {
    bool initialize_answered = false;
    bool ready = false;
    std::string line;
    for (;;) {
        switch (read_line(in, line)) {
            case LineRead::End:
                return {};
            case LineRead::TooLong:
                // The rest of the long line is still in the stream, so reading on would start in
                // the middle of a message.
                return std::unexpected(std::string(lines::kAgentMessageTooLarge));
            case LineRead::Failed:
                return std::unexpected(std::string(lines::kAgentInputFailed));
            case LineRead::Line:
                break;
        }
        if (only_blank(line)) continue;
        auto parsed = contracts::json::parse_json_value(line);
        if (!parsed) {
            // JSON the reader refuses is still answered under its request's id when that can be read, so that the
            // agent's client does not wait for an answer it cannot match.
            auto unreadable = agents::inspect_unreadable_request(line);
            const std::string_view why = unreadable.reason == agents::UnreadableJson::TooDeep ? lines::kAgentJsonTooDeep
                                         : unreadable.reason == agents::UnreadableJson::LoneSurrogate
                                             ? lines::kAgentJsonLoneSurrogate
                                             : lines::kAgentInvalidJson;
            JsonValue id = unreadable.id ? std::move(*unreadable.id) : JsonValue();
            if (auto written = write_answer(out, contracts::json::write_json(error_reply(std::move(id), -32700, why)));
                !written) {
                return written;
            }
            continue;
        }
        // From here on the line is valid JSON but may be of any shape, so each branch below tests
        // for an object itself.
        const JsonValue& message = *parsed;
        const JsonValue* id_member = message.find("id");
        const JsonValue* version = message.find("jsonrpc");
        const bool version_ok = version != nullptr && version->if_string() != nullptr && *version->if_string() == "2.0";
        const JsonValue* method_member = message.find("method");
        // A missing method or one that is not a string becomes empty, which matches none of the
        // names compared below.
        const std::string method =
            method_member != nullptr && method_member->if_string() != nullptr ? *method_member->if_string() : "";
        if (message.if_object() != nullptr && version_ok && id_member == nullptr) {
            // Sent before initialize has succeeded, this notification changes nothing and the
            // client has to send it again. Other notifications are dropped without being
            // forwarded.
            if (method == "notifications/initialized" && initialize_answered) ready = true;
            continue;
        }
        // A response of the client (to a request the server never sends) is never answered (JSON-RPC 2.0).
        if (message.if_object() != nullptr && version_ok && method_member == nullptr &&
            (message.find("result") != nullptr || message.find("error") != nullptr)) {
            continue;
        }
        // Catches, for example, an array, a "jsonrpc" given as a number, or an id of null or 1.5.
        // The reply carries a null id even if the message had a usable one.
        if (message.if_object() == nullptr || !version_ok || id_member == nullptr || !is_request_id(*id_member)) {
            if (auto written = write_answer(
                    out, contracts::json::write_json(error_reply(nullptr, -32600, lines::kAgentInvalidRequest)));
                !written) {
                return written;
            }
            continue;
        }
        const JsonValue id = *id_member;
        std::string answer;
        // Only a successful initialize closes the way to another; after a failed one the client
        // may try again.
        if (method == "initialize" && initialize_answered) {
            answer = contracts::json::write_json(error_reply(id, -32600, lines::kAgentAlreadyInitialized));
        } else if (method != "ping" && method != "initialize" && !ready) {
            answer = contracts::json::write_json(error_reply(id, -32000, lines::kAgentInitializeFirst));
        } else {
            auto forwarded = endpoint.forward(message);
            if (!forwarded) {
                // A failed forward is reported under the request's id and the session continues,
                // so one failure does not cost the client its connection.
                answer = contracts::json::write_json(error_reply(id, -32001, forwarded.error()));
            } else {
                if (method == "initialize") {
                    // The reply is parsed only to see whether it holds a result; an error reply
                    // leaves the flag unset. The client gets the endpoint's text as it came, not a
                    // rewritten copy.
                    const auto value = contracts::json::parse_json_value(*forwarded);
                    if (value && value->find("result") != nullptr) initialize_answered = true;
                }
                answer = std::move(*forwarded);
            }
        }
        auto written = write_answer(out, answer);
        // Runs after the answer has gone out, also for requests refused here without forwarding
        // and when the write failed; that is why the write's result is kept and tested afterwards.
        endpoint.finish();
        if (!written) return written;
    }
}

// Returns 0 when the input ends normally, 1 when the endpoint cannot be made or the bridge breaks
// off, and 2 for unusable arguments or token. Diagnostics go to err, since out belongs to the
// replies.
int run_agent_stdio_mode(std::span<const std::string> args, const char* token, std::istream& in, std::ostream& out,
                         std::ostream& err, const AgentEndpointFactory& endpoint) {
    std::optional<std::string> discovery;
    bool discovery_seen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == kAgentStdioFlag) continue;
        if (args[i] == "--discovery" && !discovery_seen) {
            discovery_seen = true;
            // The next argument is taken as the path whatever it looks like. If "--discovery"
            // comes last, the path stays empty and the check after the loop refuses it; a second
            // "--discovery" falls through to the usage line.
            if (i + 1 < args.size()) discovery = args[++i];
            continue;
        }
        err << lines::kAgentUsage << '\n';
        return 2;
    }
    if (!discovery || !std::filesystem::path(*discovery).is_absolute()) {
        err << lines::kAgentDiscoveryRequired << '\n';
        return 2;
    }
    // The null test has to come first, because the text check needs a string to read.
    if (token == nullptr || !contracts::text::is_valid_utf8(token)) {
        err << lines::kAgentTokenRequired << '\n';
        return 2;
    }
    // The endpoint brings the bridge's single-threaded task runtime; without one the bridge cannot run.
    std::unique_ptr<AgentEndpoint> connection;
    try {
        connection = endpoint(*discovery, token);
        // A factory that returns null asks for the default endpoint; making that one is inside the
        // try too, so its exceptions also end in exit code 1.
        if (!connection) connection = loopback_agent_endpoint(*discovery, token);
    } catch (...) {
        err << lines::kAgentRuntimeFailed << '\n';
        return 1;
    }
    if (auto ran = run_agent_stdio_bridge(in, out, *connection); !ran) {
        err << lines::kAgentConnectionEnded << '\n';
        return 1;
    }
    return 0;
}

}  // namespace quillpost::desktop
