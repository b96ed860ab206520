// Agent access server timings.
//  - BridgeRoundTrip: 1,000 sequential ping or tools/list requests through the real stdio bridge (the quillpost
//    program started with --agent-stdio, stdin/stdout pipes), each a fresh loopback connection with its identity
//    proof and token check; p50 and p99 per call in microseconds.
//  - ConcurrentAgents: N agents (threads with their own bridge client) each doing journalled mutations (receipt
//    begun and finished, audit appended, synchronous=FULL) under the one journal lock; throughput and p99.
//  - CallsBesideSilentSockets: one agent's pings through the bridge client for 3 seconds while N sockets that never
//    send a byte are open, each opened again as soon as the server answers and drops it; p50, p99 and refusals.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "access/handler.hpp"
#include "quillpost/agents/bridge_client.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/contracts/json/encoding.hpp"

extern char** environ;

namespace {

using namespace quillpost;
using contracts::CoreError;
using contracts::JsonValue;
using Clock = std::chrono::steady_clock;

// The journal stores only this token's SHA-256; the bridge process and the bridge clients present
// the token itself.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Answers with constants and does no work of its own, so the timings show the cost of the server,
// its journal and the transport and not that of a tool.
class EchoTools final : public agents::AgentTools {
  public:
    agents::Awaitable<std::expected<void, CoreError>> resolve_grant_scope(const agents::Grant& grant) override {
        if (grant.revoked) co_return std::unexpected(agents::agent_forbidden_error());
        co_return std::expected<void, CoreError>();
    }
    std::expected<bool, CoreError> check_tool_permission(const agents::Grant&, std::string_view name) override {
        // The only tool name let through, and the same one the catalogue lists and
        // ConcurrentAgents calls. A benchmark that calls another tool must add it here, or its
        // calls are refused.
        if (name == "draft_create") return true;
        return std::unexpected(agents::agent_forbidden_error());
    }
    JsonValue::Array catalogue(const agents::Grant&) override {
        return {JsonValue(JsonValue::Object{{"name", JsonValue("draft_create")},
                                            {"inputSchema", JsonValue(JsonValue::Object{{"type", JsonValue("object")}})}})};
    }
    agents::Awaitable<std::expected<JsonValue, CoreError>> dispatch_agent_tool(const agents::ToolDispatch&) override {
        co_return JsonValue(JsonValue::Object{{"id", JsonValue("1")}});
    }
};

// A journal with one grant and the server on a runtime of two threads, in a private folder.
class Server {
  public:
    Server() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-agents-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        const auto dir = folder_ / "agent-access";
        {
            // The grant is saved in a scope of its own, so this journal handle is released before
            // the server starts on the same folder.
            auto db = agents::open_agent_journal(dir);
            agents::Grant grant;
            grant.id = std::string(64, '1');
            grant.name = "Bench";
            grant.account_scope = agents::GrantAccountScope::All;
            grant.created_at = "2026-01-01T00:00:00+00:00";
            if (!db || !agents::save_grant_row(**db, grant, agents::sha256_hex(kToken))) std::abort();
        }
        // The threads start before the server has given them anything to do. The work guard is
        // what keeps run() from returning at once for lack of work.
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        auto started = agents::start_agent_server(io_.get_executor(), dir, std::make_shared<EchoTools>());
        if (!started) std::abort();
        server_ = std::move(*started);
    }
    ~Server() {
        // The order matters. The server goes first, while the runtime's threads still run; then
        // the guard is dropped and the context stopped so that run() returns and the joins can
        // end. The folder is removed last, when nothing uses the journal any more.
        server_.reset();
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        std::filesystem::remove_all(folder_);
    }
    [[nodiscard]] std::filesystem::path discovery() const { return server_->discovery_path(); }

  private:
    std::filesystem::path folder_;
    boost::asio::io_context io_;
    // Declared after io_ because it is built from that context's executor, and members are built
    // in the order of their declaration.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::unique_ptr<agents::AgentServer> server_;
};

// The quillpost program in stdio bridge mode, spoken to line by line.
class BridgeProcess {
  public:
    explicit BridgeProcess(const std::filesystem::path& discovery) {
        // In each pair, index 0 is the reading end and index 1 the writing end.
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        // The child must not keep its copy of the writing end of its own input: while one is open,
        // closing in_ in the destructor would not bring it end of file.
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        const std::string program = QUILLPOST_PROGRAM;
        const std::string path = discovery.string();
        const std::string token = "QUILLPOST_AGENT_TOKEN=" + kToken;
        // posix_spawn takes pointers to non-const characters, hence the casts. The strings they
        // point into are named locals, so they live until the call returns.
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--agent-stdio"),
                                const_cast<char*>("--discovery"), const_cast<char*>(path.c_str()), nullptr};
        // The token is the child's whole environment; nothing is inherited from the benchmark's
        // own.
        std::vector<char*> envp{const_cast<char*>(token.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
    }
    // Closing the input first gives the program end of file, its cue to finish. Waiting before
    // that would block, since the program would still be expecting requests.
    ~BridgeProcess() {
        ::close(in_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
    }
    // Writes one request and waits for one line, so requests never overlap. Use it only for
    // messages that get an answer.
    std::string exchange(std::string_view line) {
        std::string text(line);
        text += '\n';
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        return read_line();
    }
    // For notifications, which JSON-RPC leaves unanswered: exchange would wait in read_line for a
    // line that doesn't come.
    void send(std::string_view line) {
        std::string text(line);
        text += '\n';
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    }

  private:
    // A read can end in the middle of a line or hold more than one, so bytes after the first
    // newline stay in pending_ for the next call. With "a\nb" pending it returns "a" and keeps
    // "b". End of file or a read error ends the benchmark.
    std::string read_line() {
        for (;;) {
            if (auto feed = pending_.find('\n'); feed != std::string::npos) {
                std::string line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                return line;
            }
            char buffer[65536];
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0) std::abort();
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    pid_t pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

// Takes a copy, so sorting leaves the caller's list in its order. The index is rounded down: of
// 1,000 values, 0.50 picks index 499 and 0.99 picks index 989. The list must hold at least one
// value, because size() - 1 is unsigned.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BridgeRoundTrip(benchmark::State& state, const char* method) {
    Server server;
    BridgeProcess bridge(server.discovery());
    // The protocol's opening handshake happens before the timed loop, so its cost is in none of
    // the figures.
    bridge.exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                    R"("clientInfo":{"name":"bench","version":"1"},"capabilities":{}}})");
    bridge.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    const std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + R"("})";
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < 1000; ++i) {
            const auto started = Clock::now();
            const std::string answer = bridge.exchange(request);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
            if (answer.find("\"result\"") == std::string::npos) state.SkipWithError(answer.c_str());
        }
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["calls"] = static_cast<double>(micros.size());
}
// One iteration already makes 1,000 calls, so the library is kept from repeating it. Real time is
// used because the work is done in another process and other threads, which this thread's CPU time
// would not show.
BENCHMARK_CAPTURE(BridgeRoundTrip, ping, "ping")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BridgeRoundTrip, tools_list, "tools/list")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whether the bridge brought back a JSON-RPC result (not an error, a refusal or nothing).
bool answered(const std::expected<std::string, std::string>& answer) {
    if (!answer) return false;
    auto parsed = contracts::json::parse_json_value(*answer);
    return parsed && parsed->find("result") != nullptr;
}

void ConcurrentAgents(benchmark::State& state) {
    const int agents_count = static_cast<int>(state.range(0));
    constexpr int kCallsPerAgent = 100;
    Server server;
    std::vector<double> micros;
    double seconds = 0;
    for (auto _ : state) {
        // One list for each agent, all made before the threads start. Each thread appends only to
        // its own, so no lock is needed and none adds to the timings.
        std::vector<std::vector<double>> per_agent(static_cast<std::size_t>(agents_count));
        std::vector<std::thread> threads;
        std::atomic<int> refused{0};
        const auto started = Clock::now();
        for (int a = 0; a < agents_count; ++a) {
            threads.emplace_back([&, a] {
                agents::AgentBridgeClient client(server.discovery(), kToken);
                for (int i = 0; i < kCallsPerAgent; ++i) {
                    // Every call has its own request_id: agent 3's call 42 sends "bench-3-42".
                    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                                             R"("draft_create","arguments":{"request_id":"bench-)" +
                                             std::to_string(a) + "-" + std::to_string(i) + R"("}}})";
                    const auto call_started = Clock::now();
                    auto answer = client.forward(*contracts::json::parse_json_value(body));
                    per_agent[static_cast<std::size_t>(a)].push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - call_started).count());
                    if (!answered(answer)) ++refused;
                }
            });
        }
        for (auto& t : threads) t.join();
        // Runs from before the first thread starts until the last has been joined, so starting the
        // threads and building their clients count towards the throughput.
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        // A connection opened while 16 others still hold their permits is closed at once; such calls count here.
        state.counters["refused"] = refused.load();
        micros.clear();
        for (auto& list : per_agent) micros.insert(micros.end(), list.begin(), list.end());
    }
    // Refused calls are in this count and in the percentiles too, so read these figures together
    // with "refused". With 4 agents, 400 calls in 2 seconds give 200.
    state.counters["calls_per_s"] = static_cast<double>(micros.size()) / seconds;
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(ConcurrentAgents)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A connection to the endpoint that never sends a byte.
int silent_socket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
}

void CallsBesideSilentSockets(benchmark::State& state) {
    const auto silent_count = static_cast<std::size_t>(state.range(0));
    Server server;
    const auto discovery = agents::read_agent_discovery(server.discovery());
    if (!discovery) std::abort();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> reopened{0};
    std::vector<pollfd> silent;
    // Opened before the first ping, so the calls meet the full number of silent sockets from the
    // start.
    for (std::size_t i = 0; i < silent_count; ++i) silent.push_back(pollfd{silent_socket(discovery->port), POLLIN, 0});
    // Once started, this thread alone touches the list of sockets until it is joined. Only done
    // and reopened are shared while it runs, which is why those two are atomic.
    std::thread opener([&] {
        while (!done) {
            // The 20 ms limit lets the loop look at done again even when no socket stirs; with an
            // endless wait, the join could hang.
            if (::poll(silent.data(), silent.size(), 20) <= 0) continue;
            for (auto& socket : silent) {
                // These sockets send nothing, so any event means the server has answered or
                // dropped the connection. The new entry starts with revents at 0 and keeps the
                // number of sockets constant.
                if (socket.revents == 0) continue;
                ::close(socket.fd);
                socket = pollfd{silent_socket(discovery->port), POLLIN, 0};
                ++reopened;
            }
        }
    });
    // Parsed once, outside the timed calls, and sent again each time.
    const auto ping = *contracts::json::parse_json_value(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    std::vector<double> micros;
    int refused = 0;
    for (auto _ : state) {
        agents::AgentBridgeClient client(server.discovery(), kToken);
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < until) {
            const auto started = Clock::now();
            auto answer = client.forward(ping);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
            if (!answered(answer)) ++refused;
        }
    }
    // The flag must be set before the join, or the opener never leaves its loop, and the sockets
    // may be closed only after it, or the opener could still be polling or replacing them.
    done = true;
    opener.join();
    for (const auto& socket : silent) ::close(socket.fd);
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["calls"] = static_cast<double>(micros.size());
    state.counters["refused"] = refused;
    state.counters["reopened"] = static_cast<double>(reopened.load());
}
BENCHMARK(CallsBesideSilentSockets)->Arg(16)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
