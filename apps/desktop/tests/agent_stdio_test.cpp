/*
 * Drives the agent's stdio mode through string streams in place of the real input and output. The
 * tests go from choosing the mode, through arguments and token, to the bridge that reads one
 * JSON-RPC message per line and writes one answer per line. EchoEndpoint takes the application's
 * place: the bridge hands it the requests it lets through, and the tests compare both the written
 * lines and what the endpoint received. Answers are compared as exact text, so the order of their
 * members and the wording of their errors are part of what is checked.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "agent_stdio.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::desktop {
namespace {

// An endpoint that answers every request with its method echoed, and records what it was given.
class EchoEndpoint final : public AgentEndpoint {
  public:
    [[nodiscard]] std::expected<std::string, std::string> forward(const contracts::JsonValue& message) override {
        // Recorded before the refusal below, so a request that fails is still counted as
        // forwarded.
        forwarded.push_back(contracts::json::write_json(message));
        const auto* method = message.find("method");
        // The one method that fails. It lets a test see how the bridge turns an endpoint's error
        // into an answer, which is code -32001 with this text as the message.
        if (method != nullptr && *method->if_string() == "tools/fail") return std::unexpected(std::string("Refused"));
        return contracts::json::write_json(contracts::JsonValue(contracts::JsonValue::Object{
            {"id", *message.find("id")},
            {"jsonrpc", contracts::JsonValue("2.0")},
            {"result", contracts::JsonValue(contracts::JsonValue::Object{{"echo", *method}})}}));
    }
    void finish() noexcept override {
        // Copies the whole output at this moment, which later shows how many answers had been
        // written when finish was called. Nothing is recorded while output is unset.
        if (output != nullptr) finished_after.push_back(output->str());
    }
    std::vector<std::string> forwarded;
    // The agent's output as it stood at each finish, when `output` is set.
    const std::ostringstream* output = nullptr;
    std::vector<std::string> finished_after;
};

// getline drops the line feed and gives no extra empty line after the last one, so "a\nb\n" yields
// two entries and the size equals the number of answers.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The arrays include the program's name, so the first argument is at index 1. Other case, an added
// "=1" and a later position must all fail to select the mode.
TEST(AgentStdio, OnlyTheExactFirstArgumentSelectsTheMode) {
    const char* exact[] = {"quillpost", "--agent-stdio", "--discovery", "/x/bridge.json"};
    EXPECT_TRUE(is_agent_stdio_mode(4, exact));
    const char* upper[] = {"quillpost", "--Agent-Stdio"};
    EXPECT_FALSE(is_agent_stdio_mode(2, upper));
    const char* longer[] = {"quillpost", "--agent-stdio=1"};
    EXPECT_FALSE(is_agent_stdio_mode(2, longer));
    const char* later[] = {"quillpost", "--automation", "--agent-stdio"};
    EXPECT_FALSE(is_agent_stdio_mode(3, later));
    // The array holds one element and no closing null pointer, unlike the argv of main, so the
    // function has to go by the count before it looks at index 1.
    const char* none[] = {"quillpost"};
    EXPECT_FALSE(is_agent_stdio_mode(1, none));
}

// Here the arguments come without the program's name. Code 2 goes with a message on the error
// stream and code 0 with an empty one.
TEST(AgentStdio, ArgumentsAndTokenDecideTheExitCode) {
    struct Case {
        std::vector<std::string> args;
        const char* token;
        int code;
        std::string_view err;
    };
    // The cases hold only views of these strings, so the strings have to be declared before them
    // and outlive them.
    const std::string usage = "Usage: Quillpost --agent-stdio --discovery <absolute discovery file>\n";
    const std::string discovery = "Quillpost agent requires an absolute --discovery path from Settings.\n";
    const std::string token = "QUILLPOST_AGENT_TOKEN must be provided by the MCP client.\n";
    // A repeated "--agent-stdio" is accepted, but a second "--discovery" or an unknown option
    // gives the usage text. A missing, valueless or relative discovery path has its own message.
    // The last token holds bytes that cannot occur in UTF-8 and is refused with the same text as a
    // missing one.
    const Case cases[] = {
        {{"--agent-stdio", "--discovery", "/run/bridge.json"}, "tok", 0, ""},
        {{"--agent-stdio", "--discovery", "/run/bridge.json", "--agent-stdio"}, "tok", 0, ""},
        {{"--agent-stdio", "--discovery", "/a", "--discovery", "/b"}, "tok", 2, usage},
        {{"--agent-stdio", "--verbose"}, "tok", 2, usage},
        {{"--agent-stdio", "--discovery"}, "tok", 2, discovery},
        {{"--agent-stdio", "--discovery", "bridge.json"}, "tok", 2, discovery},
        {{"--agent-stdio"}, "tok", 2, discovery},
        {{"--agent-stdio", "--discovery", "/run/bridge.json"}, nullptr, 2, token},
        {{"--agent-stdio", "--discovery", "/run/bridge.json"}, "\xff\xfe", 2, token},
    };
    for (const auto& c : cases) {
        // Empty input ends the bridge at once, so an accepted case returns 0 without a request
        // being sent.
        std::istringstream in("");
        std::ostringstream out;
        std::ostringstream err;
        std::filesystem::path given;
        const int code = run_agent_stdio_mode(c.args, c.token, in, out, err,
                                              [&](const std::filesystem::path& discovery_path, const std::string&) {
                                                  // Set only when the mode asks for an endpoint. The
                                                  // path stays empty otherwise, which is why it is
                                                  // compared only for code 0.
                                                  given = discovery_path;
                                                  return std::make_unique<EchoEndpoint>();
                                              });
        EXPECT_EQ(code, c.code) << c.args.size();
        EXPECT_EQ(err.str(), c.err);
        if (c.code == 0) {
            EXPECT_EQ(given, "/run/bridge.json");
        }
    }
}

// One session in order. The two blank lines get no answer, and neither do the two notifications,
// so the remaining ten lines give ten answers. Ping passes before the initialisation, while
// tools/list is refused until it is done. A fractional id and a wrong "jsonrpc" are both answered
// with a null id.
TEST(AgentStdio, TheBridgeGatesRequestsUntilInitialised) {
    std::istringstream in(
        "\n"
        "   \t\n"
        "{not json\n"
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})"
        "\n"
        R"({"jsonrpc":"1.0","id":2,"method":"ping"})"
        "\n"
        R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"b":1,"a":2}})"
        "\n"
        R"({"jsonrpc":"2.0","id":5,"method":"initialize"})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":7,"method":"tools/fail"})");  // the last line has no line feed
    std::ostringstream out;
    EchoEndpoint endpoint;
    endpoint.output = &out;
    ASSERT_TRUE(run_agent_stdio_bridge(in, out, endpoint));
    // The endpoint finishes each request once its answer is out, never before.
    std::vector<std::size_t> lines_out;
    for (const auto& seen : endpoint.finished_after) lines_out.push_back(lines_of(seen).size());
    // Each number is the count of answers already out when finish ran. Answers 1, 3 and 4 (bad
    // JSON, id 1.5, version 1.0) have no finish of their own, so the list starts at 2 and jumps to
    // 5. Requests refused by the gate, such as ids 1, 3 and 5, are finished although they were
    // never forwarded.
    EXPECT_EQ(lines_out, (std::vector<std::size_t>{2, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(
        lines_of(out.str()),
        (std::vector<std::string>{
            R"({"error":{"code":-32700,"message":"Invalid JSON"},"id":null,"jsonrpc":"2.0"})",
            R"({"error":{"code":-32000,"message":"Initialize the MCP connection first"},"id":1,"jsonrpc":"2.0"})",
            R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})",
            R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})",
            R"({"id":"p","jsonrpc":"2.0","result":{"echo":"ping"}})",
            // A notification before the initialisation was answered changes nothing.
            R"({"error":{"code":-32000,"message":"Initialize the MCP connection first"},"id":3,"jsonrpc":"2.0"})",
            R"({"id":4,"jsonrpc":"2.0","result":{"echo":"initialize"}})",
            R"({"error":{"code":-32600,"message":"This connection is already initialized"},"id":5,"jsonrpc":"2.0"})",
            R"({"id":6,"jsonrpc":"2.0","result":{"echo":"tools/list"}})",
            R"({"error":{"code":-32001,"message":"Refused"},"id":7,"jsonrpc":"2.0"})",
        }));
    // Forwarded as compact JSON with its members in key order.
    ASSERT_EQ(endpoint.forwarded.size(), 4u);
    // The four forwarded are ping, initialize, tools/list and tools/fail, so index 1 is
    // initialize. Its params were sent as "b" then "a" and arrive sorted.
    EXPECT_EQ(endpoint.forwarded[1], R"({"id":4,"jsonrpc":"2.0","method":"initialize","params":{"a":2,"b":1}})");
}

// JSON that the reader refuses (too deep, a lone surrogate) is answered under the request's id when the id can be
// read, so that the client does not wait for an answer it cannot match; nothing of it is forwarded.
TEST(AgentStdio, RefusedJsonIsAnsweredUnderItsRequestsId) {
    // 300 levels, well over the 128 that the expected message names.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    std::istringstream in(R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"arguments":{"q":"\ud800"}}})"
                          "\n"
                          R"({"jsonrpc":"2.0","method":"tools/call","id":"s-12","params":{"arguments":{"a":)" +
                          deep + "}}}\n" + R"({"jsonrpc":"2.0","params":)" + deep + R"(,"method":"ping"})" + "\n" +
                          R"({"id":14,"params":)" + deep + R"(,"method":"ping"})" + "\n" +
                          R"({"jsonrpc":"2.0","id":15,"params":)" + deep + "\n");
    std::ostringstream out;
    EchoEndpoint endpoint;
    ASSERT_TRUE(run_agent_stdio_bridge(in, out, endpoint));
    const std::string surrogate =
        R"({"error":{"code":-32700,"message":"Invalid JSON: the request holds a lone UTF-16 surrogate, which is not Unicode text"},)";
    const std::string too_deep = R"({"error":{"code":-32700,"message":"Invalid JSON: the request nests deeper than 128 levels"},)";
    EXPECT_EQ(lines_of(out.str()),
              (std::vector<std::string>{
                  surrogate + R"("id":11,"jsonrpc":"2.0"})",
                  too_deep + R"("id":"s-12","jsonrpc":"2.0"})",
                  // Without an id, without "jsonrpc" or not JSON at all, the answer has no id.
                  too_deep + R"("id":null,"jsonrpc":"2.0"})",
                  too_deep + R"("id":null,"jsonrpc":"2.0"})",
                  R"({"error":{"code":-32700,"message":"Invalid JSON"},"id":null,"jsonrpc":"2.0"})",
              }));
    EXPECT_TRUE(endpoint.forwarded.empty());
}

// A JSON-RPC response from the client (before or after the initialisation) is never answered nor forwarded.
TEST(AgentStdio, AResponseOfTheClientIsNeverAnswered) {
    // Ids 26 and 27 come without a method, with a result and an error, one on each side of the
    // initialisation.
    std::istringstream in(R"({"jsonrpc":"2.0","id":26,"result":{}})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":4,"method":"initialize"})"
                          "\n"
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":27,"error":{"code":-32601,"message":"Method not found"}})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":5,"method":"ping"})"
                          "\n");
    std::ostringstream out;
    EchoEndpoint endpoint;
    ASSERT_TRUE(run_agent_stdio_bridge(in, out, endpoint));
    EXPECT_EQ(lines_of(out.str()), (std::vector<std::string>{R"({"id":4,"jsonrpc":"2.0","result":{"echo":"initialize"}})",
                                                             R"({"id":5,"jsonrpc":"2.0","result":{"echo":"ping"}})"}));
    // Only initialize and ping. The notification between them is not forwarded either, or the
    // count would be 3.
    EXPECT_EQ(endpoint.forwarded.size(), 2u);
}

// The discovery file does not exist, yet the mode starts. The failure shows up as an answer to the
// request under its id, and the exit code stays 0 with nothing on the error stream.
TEST(AgentStdio, WithoutARunningApplicationEveryRequestFailsAndTheModeEndsCleanly) {
    std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                          "\n");
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> args{"--agent-stdio", "--discovery", "/nonexistent/quillpost/bridge.json"};
    EXPECT_EQ(run_agent_stdio_mode(args, "tok", in, out, err, loopback_agent_endpoint), 0);
    EXPECT_EQ(
        out.str(),
        R"({"error":{"code":-32001,"message":"Open Quillpost and enable this connection in Settings."},"id":1,"jsonrpc":"2.0"})"
        "\n");
    EXPECT_EQ(err.str(), "");
}

TEST(AgentStdio, AnOverlongLineEndsTheBridgeWithItsError) {
    // One character over the limit and without a line feed. The size is what ends the bridge: no
    // "Invalid JSON" answer is written for the line, and the error goes to the caller instead.
    std::istringstream in(std::string(kAgentLineLimit + 1, 'x'));
    std::ostringstream out;
    EchoEndpoint endpoint;
    auto ended = run_agent_stdio_bridge(in, out, endpoint);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "Agent message exceeds the size limit");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quillpost::desktop
