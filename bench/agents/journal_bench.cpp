// The first steps a user takes on an agent journal that another program grew (an older build, a restored backup) to
// N audit rows, half the owner's share and half one agent's reads, from an agent server just started over it on one
// runtime thread, as the program runs it, its upkeep pruning both shares beside:
//  - FirstOwnerAction/N: the journal's part of the owner's new connection (the lock, the grant row, its
//    "grant.create" entry, which prunes the owner's share as it goes);
//  - FirstAgentCall/N: the agent's first tools/call through the stdio bridge's client (identity proof, token check,
//    the read's audit entry in its share over its count).
// Each repetition starts the server over a fresh copy of the journal made once for each N; the time is that of the
// step alone, the server's start and the copy left out (min, median and max of the repetitions). Bounded means: the same at 10,000 and at 1,000,000 rows.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <vector>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "access/handler.hpp"
#include "large_audit.hpp"
#include "quillpost/agents/bridge_client.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/store/query.hpp"
#include "tools/catalogue.hpp"

namespace {

using namespace quillpost;
using contracts::CoreError;
using contracts::JsonValue;
using Clock = std::chrono::steady_clock;

const std::string kToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
constexpr std::string_view kAgentGrant = "bench-reader";

// The catalogue's own permissions over tools that answer at once: the journal's part of a call alone.
class AnsweringTools final : public agents::AgentTools {
  public:
    agents::Awaitable<std::expected<void, CoreError>> resolve_grant_scope(const agents::Grant&) override {
        co_return std::expected<void, CoreError>();
    }
    std::expected<bool, CoreError> check_tool_permission(const agents::Grant& grant, std::string_view name) override {
        return agents::check_tool_permission(grant, name);
    }
    JsonValue::Array catalogue(const agents::Grant& grant) override { return agents::agent_tool_catalogue(grant); }
    agents::Awaitable<std::expected<JsonValue, CoreError>> dispatch_agent_tool(const agents::ToolDispatch&) override {
        co_return JsonValue(JsonValue::Object{{"accounts", JsonValue(JsonValue::Array{})}});
    }
};

agents::Grant reader_grant(std::string id) {
    agents::Grant grant;
    grant.id = std::move(id);
    grant.name = "Bench reader";
    grant.account_scope = agents::GrantAccountScope::All;
    grant.permissions = {true, false, false, false, false, false, false, false};
    grant.created_at = "2026-01-01T00:00:00+00:00";
    return grant;
}

std::filesystem::path private_folder(std::string_view name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The journal of `rows` rows, made once for each size and copied for each repetition.
const std::filesystem::path& seeded_journal(long rows) {
    static std::map<long, std::filesystem::path> made;
    auto& path = made[rows];
    if (!path.empty()) return path;
    const auto dir = private_folder("quillpost-journal-bench") / agents::kAgentDirectoryName;
    if (agents::testing::seed_large_journal(dir, std::string(kAgentGrant), kToken, rows / 2, rows / 2)) std::abort();
    path = dir / agents::kJournalFileName;
    return path;
}

// An agent server just started over a copy of the journal, on one runtime thread.
class StartedServer {
  public:
    explicit StartedServer(long rows) : folder_(private_folder("quillpost-journal-bench-run")) {
        const auto dir = folder_ / agents::kAgentDirectoryName;
        std::filesystem::create_directory(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::copy_file(seeded_journal(rows), dir / agents::kJournalFileName);
        thread_ = std::thread([this] { io_.run(); });
        auto started = agents::start_agent_server(io_.get_executor(), dir, std::make_shared<AnsweringTools>());
        if (!started) std::abort();
        server_ = std::move(*started);
    }
    ~StartedServer() {
        server_.reset();
        guard_.reset();
        io_.stop();
        thread_.join();
        std::filesystem::remove_all(folder_);
    }
    StartedServer(const StartedServer&) = delete;
    StartedServer& operator=(const StartedServer&) = delete;

    boost::asio::io_context& io() { return io_; }
    agents::AgentServer& server() { return *server_; }

  private:
    std::filesystem::path folder_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
    std::thread thread_;
    std::unique_ptr<agents::AgentServer> server_;
};

void FirstOwnerAction(benchmark::State& state) {
    for (auto _ : state) {
        StartedServer started(state.range(0));
        const auto begun = Clock::now();
        auto journal = started.server().journal();
        const bool done = boost::asio::co_spawn(started.io(), [journal]() -> contracts::runtime::Awaitable<bool> {
            auto held = co_await journal->semaphore().acquire();
            const auto grant = reader_grant("bench-new-connection");
            co_return agents::save_grant_row(journal->connection(), grant, agents::sha256_hex(std::string(64, 'a'))) &&
                agents::append_agent_audit(journal->connection(), grant,
                                           agents::AuditEntry{"grant.create", "ok", std::nullopt, {}},
                                           std::chrono::system_clock::now());
        }, boost::asio::use_future).get();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
        if (!done) state.SkipWithError("the owner's action failed");
    }
}

void FirstAgentCall(benchmark::State& state) {
    const auto call = *contracts::json::parse_json_value(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"mail_accounts","arguments":{}}})");
    for (auto _ : state) {
        StartedServer started(state.range(0));
        agents::AgentBridgeClient client(started.server().discovery_path(), kToken);
        const auto begun = Clock::now();
        auto answer = client.forward(call);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
        const bool answered = answer && [&] {
            auto parsed = contracts::json::parse_json_value(*answer);
            return parsed && parsed->find("result") != nullptr;
        }();
        if (!answered) state.SkipWithError("the agent's call was not answered");
    }
}

void sizes(benchmark::internal::Benchmark* bench) {
    for (const long rows : {10'000L, 200'000L, 1'000'000L}) bench->Arg(rows);
    bench->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
    bench->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    bench->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace

BENCHMARK(FirstOwnerAction)->Apply(sizes);
BENCHMARK(FirstAgentCall)->Apply(sizes);
