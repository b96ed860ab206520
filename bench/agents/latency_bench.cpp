// Agent call latency through the real path against a minimal server made with the official agent-protocol SDK.
//  - SequentialAgainstSdkServer: one agent's mail_search of a folder of 1,000 messages (a page of 50) and mail_read
//    of one of them, alternately, through the quillpost program in stdio bridge mode (each line: bridge.json read,
//    a fresh loopback connection, the identity proof, the token check, the schema check, the store read, the audit
//    entry) to the agent server over a real Core, and the same lines to the SDK's minimal server (node, stdio), in
//    interleaved rounds; p50 and p99 of each side in microseconds and their ratios.
//  - ConcurrentAgents: 16 agents, each its own stdio bridge, making the same calls at once; p50 and p99.
//  - SearchStoreReads: the store reads of that mail_search on a pool thread, in one read transaction each, alone:
//    the account's folders (the grant's scope), the count of the scope's messages with bodies, the page of 50 with
//    its total, and the three together.
//  - ReadStoreReads: the storage step of that mail_read alone, the page's whole message view beside the headers and
//    plain text the tool reads.
//  - CallSteps: the bridge's and the server's own steps of one call, alone: 0 the audit entry of a read whose share is
//    full (append and prune), 1 the token check against the journal, 2 the bridge's look at the discovery file it
//    read for the line before.
// The store and the journal are on the temporary folder's disk, as a user's profile is.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "quillpost/agents/files.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
using contracts::CoreError;
using contracts::LocalId;
using Clock = std::chrono::steady_clock;

constexpr int kFolderMessages = 1000;
const std::string kToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The one grant the bench's agents call under: reading every account, its token kToken.
agents::Grant bench_grant() {
    agents::Grant grant;
    grant.id = std::string(64, '2');
    grant.name = "Latency bench";
    grant.account_scope = contracts::GrantAccountScope::All;
    grant.permissions.read = true;
    grant.created_at = "2026-01-01T00:00:00+00:00";
    return grant;
}

std::string small_message(int n) {
    return "From: Sender " + std::to_string(n % 40) + " <s" + std::to_string(n % 40) +
           "@example.org>\r\nTo: reader@example.org\r\nSubject: Weekly notes " + std::to_string(n) + "\r\nDate: " +
           std::to_string(1 + n % 28) + " Feb 2026 10:" + std::to_string(10 + n % 50) +
           ":00 +0000\r\nMessage-ID: <latency-" + std::to_string(n) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe notes of week " +
           std::to_string(n) + ", three short lines of them.\r\nA second line.\r\nA third.\r\n";
}

// A Core on a data folder of its own whose Local Folders Inbox holds 1,000 messages with their bodies, the journal
// with one reading grant and the agent server with the real tools, as the program starts them.
class Host {
  public:
    Host() : guard_(boost::asio::make_work_guard(io_)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-agent-latency-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        runner_ = std::thread([this] { io_.run(); });
        auto opened = run([&]() -> contracts::runtime::Awaitable<std::expected<core::Core, CoreError>> {
            core::CoreRuntime runtime{pool_.get_executor(), io_.get_executor(), nullptr};
            auto starting = core::start_core_services(folder_ / "data", runtime, core::CoreServices{});
            co_return co_await std::move(starting);
        });
        if (!opened) std::abort();
        core_.emplace(std::move(*opened));
        fill_inbox();
        const auto agent_dir = folder_ / "agent-access";
        {
            auto db = agents::open_agent_journal(agent_dir);
            const agents::Grant grant = bench_grant();
            if (!db || !agents::save_grant_row(**db, grant, agents::sha256_hex(kToken))) std::abort();
        }
        auto server = agents::start_agent_server(io_.get_executor(), agent_dir, agents::core_agent_tools(*core_));
        if (!server) std::abort();
        server_ = std::move(*server);
    }
    ~Host() {
        server_.reset();
        core_.reset();
        guard_.reset();
        io_.stop();
        runner_.join();
        pool_.stop();
        pool_.join();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    [[nodiscard]] std::filesystem::path discovery() const { return server_->discovery_path(); }
    [[nodiscard]] const std::string& account() const { return account_; }
    [[nodiscard]] const std::string& folder() const { return inbox_; }
    [[nodiscard]] const std::vector<std::string>& messages() const { return messages_; }
    [[nodiscard]] const std::filesystem::path& scratch() const { return folder_; }
    [[nodiscard]] LocalId account_id() const { return account_id_; }
    [[nodiscard]] LocalId folder_id() const { return folder_id_; }

    // `work(store)` on the Core's blocking pool, as a tool's storage step runs; returns when it has.
    template <class F>
    void in_storage(F work) {
        auto done = run([&]() -> contracts::runtime::Awaitable<std::expected<bool, CoreError>> {
            auto running = core_->run_storage([&](store::Store& db) -> std::expected<bool, CoreError> {
                work(db);
                return true;
            });
            co_return co_await std::move(running);
        });
        if (!done) std::abort();
    }

  private:
    template <class F>
    auto run(F make) -> typename decltype(make())::value_type {
        using T = typename decltype(make())::value_type;
        std::promise<T> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(
            io_,
            [&promise, make = std::move(make)]() mutable -> contracts::runtime::Awaitable<void> {
                auto awaitable = make();
                promise.set_value(co_await std::move(awaitable));
            },
            boost::asio::detached);
        return future.get();
    }

    void fill_inbox() {
        auto found = run([&]() -> contracts::runtime::Awaitable<std::expected<std::vector<LocalId>, CoreError>> {
            auto listing = core::list_folders(*core_, core_->local_account_id());
            auto folders = co_await std::move(listing);
            if (!folders || folders->empty()) co_return std::unexpected(contracts::protocol_core_error("folders"));
            const contracts::Folder inbox = folders->front();
            inbox_ = inbox.id.to_string();
            account_ = inbox.account_id.to_string();
            folder_id_ = inbox.id;
            account_id_ = inbox.account_id;
            auto importing = core_->run_storage(
                [&](store::Store& db) -> std::expected<std::vector<LocalId>, CoreError> {
                    std::vector<LocalId> ids;
                    for (int n = 0; n < kFolderMessages; ++n) {
                        const std::string raw = small_message(n);
                        auto parsed = mime::parse_mime_message(mime::as_raw(raw), inbox.remote, {});
                        if (!parsed) return std::unexpected(contracts::protocol_core_error("parse"));
                        store::MessageProjection projection;
                        projection.received_at = parsed->summary.received_at;
                        projection.raw.assign(raw.begin(), raw.end());
                        projection.fingerprint = parsed->fingerprint;
                        auto envelope = store::envelope_headers(parsed->summary);
                        auto document = store::build_search_document(envelope, parsed->text);
                        auto remote = store::import_message_into_folder(db, inbox.id, projection, envelope, document);
                        if (!remote) return std::unexpected(contracts::protocol_core_error("import"));
                        auto message = store::get_message_by_remote_id(db, inbox.account_id, remote->remote_id);
                        if (!message) return std::unexpected(contracts::protocol_core_error("import"));
                        ids.push_back(message->id);
                    }
                    return ids;
                });
            co_return co_await std::move(importing);
        });
        if (!found) std::abort();
        for (const auto id : *found) messages_.push_back(id.to_string());
    }

    std::filesystem::path folder_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::asio::thread_pool pool_{4};
    std::thread runner_;
    std::optional<core::Core> core_;
    std::unique_ptr<agents::AgentServer> server_;
    std::string account_;
    std::string inbox_;
    LocalId account_id_;
    LocalId folder_id_;
    std::vector<std::string> messages_;
};

// A stdio tool server as an agent's client starts one: spoken to line by line, initialised first.
class StdioServer {
  public:
    StdioServer(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<char*> argv;
        for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& part : environment) envp.push_back(const_cast<char*>(part.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                 R"("clientInfo":{"name":"bench","version":"1"},"capabilities":{}}})");
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
    ~StdioServer() {
        ::close(in_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
    }
    StdioServer(const StdioServer&) = delete;
    StdioServer& operator=(const StdioServer&) = delete;

    std::string exchange(std::string_view line) {
        send(line);
        return read_line();
    }

  private:
    void send(std::string_view line) {
        std::string text(line);
        text += '\n';
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    }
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

// The n-th call of an agent: a page of the folder, then a read of one of its messages, in turn.
std::string call_line(const Host& host, int n) {
    const std::string id = std::to_string(n + 1);
    if (n % 2 == 0) {
        return R"({"jsonrpc":"2.0","id":)" + id +
               R"(,"method":"tools/call","params":{"name":"mail_search","arguments":{"account_id":")" + host.account() +
               R"(","folder_id":")" + host.folder() + R"(","limit":50}}})";
    }
    const auto& messages = host.messages();
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"mail_read","arguments":{"id":")" +
           messages[static_cast<std::size_t>(n * 7) % messages.size()] + R"("}}})";
}

// The program built beside the bench, or the one QUILLPOST_BENCH_PROGRAM names (a kept build, to compare with).
std::string bridge_program() {
    const char* named = std::getenv("QUILLPOST_BENCH_PROGRAM");
    return named != nullptr && *named != '\0' ? std::string(named) : std::string(QUILLPOST_PROGRAM);
}

std::unique_ptr<StdioServer> quillpost_bridge(const Host& host) {
    return std::make_unique<StdioServer>(
        std::vector<std::string>{bridge_program(), "--agent-stdio", "--discovery", host.discovery().string()},
        std::vector<std::string>{"QUILLPOST_AGENT_TOKEN=" + kToken});
}

// The structured content of a call's answer, as its compact JSON text; none when the call failed.
std::optional<std::string> structured_content(StdioServer& server, const std::string& line) {
    const auto answer = contracts::json::parse_json_value(server.exchange(line));
    const contracts::JsonValue* result = answer ? answer->find("result") : nullptr;
    const contracts::JsonValue* content = result != nullptr ? result->find("structuredContent") : nullptr;
    if (content == nullptr) return std::nullopt;
    return contracts::json::write_json(*content);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
    std::fclose(file);
}

// The SDK's server answers with the very values ours answers (a page of 50 rows of the folder and one message, taken
// from our bridge once), so that both sides carry, check and write the same content.
std::unique_ptr<StdioServer> sdk_server(const Host& host, StdioServer& ours) {
    const auto page = structured_content(ours, call_line(host, 0));
    const auto message = structured_content(ours, call_line(host, 1));
    if (!page || !message) std::abort();
    const auto page_file = host.scratch() / "sdk-page.json";
    const auto message_file = host.scratch() / "sdk-message.json";
    write_file(page_file, *page);
    write_file(message_file, *message);
    const char* path = std::getenv("PATH");
    return std::make_unique<StdioServer>(std::vector<std::string>{QUILLPOST_NODE, QUILLPOST_SDK_SERVER},
                                         std::vector<std::string>{std::string("PATH=") + (path ? path : "/usr/bin"),
                                                                  "QUILLPOST_SDK_PAGE=" + page_file.string(),
                                                                  "QUILLPOST_SDK_MESSAGE=" + message_file.string()});
}

bool answered(const std::string& answer) {
    return answer.find(R"("isError":false)") != std::string::npos || answer.find(R"("isError")") == std::string::npos;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double timed(StdioServer& server, const std::string& line, benchmark::State& state) {
    const auto started = Clock::now();
    const std::string answer = server.exchange(line);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (answer.find("\"result\"") == std::string::npos || !answered(answer)) state.SkipWithError(answer.c_str());
    return micros;
}

Host& shared_host() {
    static Host host;
    return host;
}

// Rounds of 50 calls to each side, one call to each in turn, after 20 warming calls to each.
void SequentialAgainstSdkServer(benchmark::State& state) {
    constexpr int kRounds = 20;
    constexpr int kCallsPerRound = 50;
    Host& host = shared_host();
    auto ours = quillpost_bridge(host);
    auto theirs = sdk_server(host, *ours);
    for (int n = 0; n < 20; ++n) {
        (void)ours->exchange(call_line(host, n));
        (void)theirs->exchange(call_line(host, n));
    }
    std::vector<double> own_search, own_read, sdk_search, sdk_read;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kCallsPerRound; ++i) {
                const int n = round * kCallsPerRound + i;
                const std::string line = call_line(host, n);
                // Which side goes first alternates, so that neither always follows the other's wake-up.
                const bool ours_first = (n / 2) % 2 == 0;
                const double a = timed(ours_first ? *ours : *theirs, line, state);
                const double b = timed(ours_first ? *theirs : *ours, line, state);
                const double own = ours_first ? a : b;
                const double sdk = ours_first ? b : a;
                (n % 2 == 0 ? own_search : own_read).push_back(own);
                (n % 2 == 0 ? sdk_search : sdk_read).push_back(sdk);
            }
        }
    }
    std::vector<double> own_all = own_search;
    own_all.insert(own_all.end(), own_read.begin(), own_read.end());
    std::vector<double> sdk_all = sdk_search;
    sdk_all.insert(sdk_all.end(), sdk_read.begin(), sdk_read.end());
    state.counters["quillpost_p50_us"] = percentile(own_all, 0.5);
    state.counters["quillpost_p99_us"] = percentile(own_all, 0.99);
    state.counters["sdk_p50_us"] = percentile(sdk_all, 0.5);
    state.counters["sdk_p99_us"] = percentile(sdk_all, 0.99);
    state.counters["ratio_p50"] = percentile(own_all, 0.5) / percentile(sdk_all, 0.5);
    state.counters["search_ratio_p50"] = percentile(own_search, 0.5) / percentile(sdk_search, 0.5);
    state.counters["read_ratio_p50"] = percentile(own_read, 0.5) / percentile(sdk_read, 0.5);
    state.counters["quillpost_search_p50_us"] = percentile(own_search, 0.5);
    state.counters["sdk_search_p50_us"] = percentile(sdk_search, 0.5);
    state.counters["quillpost_read_p50_us"] = percentile(own_read, 0.5);
    state.counters["sdk_read_p50_us"] = percentile(sdk_read, 0.5);
    state.counters["calls_per_side"] = static_cast<double>(own_all.size());
}
BENCHMARK(SequentialAgainstSdkServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ConcurrentAgents(benchmark::State& state) {
    const int agents_count = static_cast<int>(state.range(0));
    constexpr int kCallsPerAgent = 100;
    Host& host = shared_host();
    std::vector<std::unique_ptr<StdioServer>> bridges;
    for (int a = 0; a < agents_count; ++a) bridges.push_back(quillpost_bridge(host));
    std::vector<double> micros;
    std::atomic<int> refused{0};
    for (auto _ : state) {
        std::vector<std::vector<double>> per_agent(static_cast<std::size_t>(agents_count));
        std::vector<std::thread> threads;
        std::atomic<int> waiting{agents_count};
        for (int a = 0; a < agents_count; ++a) {
            threads.emplace_back([&, a] {
                StdioServer& bridge = *bridges[static_cast<std::size_t>(a)];
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                for (int i = 0; i < kCallsPerAgent; ++i) {
                    const std::string line = call_line(host, a * kCallsPerAgent + i);
                    const auto started = Clock::now();
                    const std::string answer = bridge.exchange(line);
                    per_agent[static_cast<std::size_t>(a)].push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - started).count());
                    if (answer.find("\"result\"") == std::string::npos || !answered(answer)) ++refused;
                }
            });
        }
        for (auto& t : threads) t.join();
        micros.clear();
        for (auto& list : per_agent) micros.insert(micros.end(), list.begin(), list.end());
    }
    state.counters["refused"] = refused.load();
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["calls"] = static_cast<double>(micros.size());
}
BENCHMARK(ConcurrentAgents)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The store's reads of the sequential bench's mail_search, each in a read transaction of its own on a pool thread:
// 0 the account's folders, 1 the coverage count, 2 the page of 50 with its total, 3 the three in one transaction.
void SearchStoreReads(benchmark::State& state) {
    Host& host = shared_host();
    const auto stage = state.range(0);
    const std::vector<LocalId> scope{host.folder_id()};
    contracts::MessageQuery query;
    query.folder_id = host.folder_id();
    query.sort = "received_desc";
    query.limit = 50;
    auto request = core::message_page_request(query);
    if (!request) std::abort();
    host.in_storage([&](store::Store& store) {
        for (auto _ : state) {
            auto read = store::read_snapshot_with(store, [&](sqlite3& db) -> std::expected<void, store::StoreError> {
                if (stage == 0 || stage == 3) {
                    auto folders = store::list_folder_records_on(db, host.account_id());
                    if (!folders) return std::unexpected(std::move(folders.error()));
                    benchmark::DoNotOptimize(folders->size());
                }
                if (stage == 1 || stage == 3) {
                    auto coverage = store::measure_search_body_coverage_on(db, host.account_id(), scope, 0, 0);
                    if (!coverage || coverage->total != kFolderMessages) std::abort();
                }
                if (stage == 2 || stage == 3) {
                    auto page = core::read_message_page_on(db, *request);
                    if (!page || page->rows.size() != 50 || page->total != kFolderMessages) std::abort();
                }
                return {};
            });
            if (!read) std::abort();
        }
    });
}
BENCHMARK(SearchStoreReads)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The storage step of the sequential bench's mail_read, on a pool thread, through the folder's messages in turn:
// 0 the page's whole message view after the grant's row and folder reads (the HTML sanitised, the row and folder
// read again), 1 the row, folder and record in one read transaction, then the plain text alone, as the tool reads
// them.
void ReadStoreReads(benchmark::State& state) {
    Host& host = shared_host();
    const auto stage = state.range(0);
    std::vector<LocalId> ids;
    for (const auto& text : host.messages()) {
        auto id = contracts::parse_local_id(text);
        if (!id) std::abort();
        ids.push_back(*id);
    }
    std::size_t next = 0;
    host.in_storage([&](store::Store& store) {
        for (auto _ : state) {
            const LocalId id = ids[next++ % ids.size()];
            if (stage == 0) {
                auto row = store::get_message_row(store, id);
                if (!row) std::abort();
                auto folder = store::get_folder_record(store, row->folder_id);
                if (!folder) std::abort();
                auto detail = core::read_message_detail(store, id);
                if (!detail) std::abort();
                benchmark::DoNotOptimize(detail->body_text.size());
            } else {
                std::optional<contracts::Folder> folder;
                auto record = store::read_snapshot_with(
                    store, [&](sqlite3& db) -> std::expected<contracts::Message, store::StoreError> {
                        auto row = store::get_message_row_on(db, id);
                        if (!row) return std::unexpected(std::move(row.error()));
                        auto found = store::get_folder_record_on(db, row->folder_id);
                        if (!found) return std::unexpected(std::move(found.error()));
                        folder = std::move(*found);
                        return store::get_message_record_on(db, id);
                    });
                if (!record) std::abort();
                auto message = core::read_message_text(store, std::move(*record), *folder);
                if (!message) std::abort();
                benchmark::DoNotOptimize(message->text.size());
            }
        }
    });
}
BENCHMARK(ReadStoreReads)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The steps of every call that are neither the store's nor the loopback's, on a journal of their own: 0 the audit
// entry of a read in a share already holding its thousand entries, 1 the token check, 2 the discovery file's checks
// for a line after the first, the file unchanged.
void CallSteps(benchmark::State& state) {
    const auto stage = state.range(0);
    std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-call-steps-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const auto agent_dir = folder / "agent-access";
    auto db = agents::open_agent_journal(agent_dir);
    if (!db) std::abort();
    const agents::Grant grant = bench_grant();
    if (!agents::save_grant_row(**db, grant, agents::sha256_hex(kToken))) std::abort();
    const agents::AuditEntry entry{"mail_read", "ok", std::nullopt, {"id:17"}, agents::AuditKind::Read};
    const auto now = std::chrono::system_clock::now();
    for (std::int64_t i = 0; i < agents::kAuditRowsKept; ++i) {
        if (!agents::append_agent_audit(**db, grant, entry, now)) std::abort();
    }
    const auto discovery = agent_dir / agents::kDiscoveryFileName;
    if (!agents::write_agent_discovery(discovery, agents::Discovery{1, 4321, kToken})) std::abort();
    std::optional<agents::DiscoveryMemo> memo;
    for (auto _ : state) {
        if (stage == 0) {
            if (!agents::append_agent_audit(**db, grant, entry, std::chrono::system_clock::now())) std::abort();
        } else if (stage == 1) {
            auto matched = agents::match_grant_token(**db, kToken);
            if (!matched) std::abort();
            benchmark::DoNotOptimize(matched->id.size());
        } else {
            auto read = agents::read_agent_discovery(discovery, memo);
            if (!read) std::abort();
            benchmark::DoNotOptimize(read->port);
        }
    }
    db->reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(CallSteps)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
