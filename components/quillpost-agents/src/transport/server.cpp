/*
 * Starts the agents' endpoint on a loopback port, publishes that port and a fresh key in a
 * discovery file, and takes both down again. start_agent_server opens the journal first, then the
 * listener, then writes the file, and only then spawns the accept loop and the journal upkeep,
 * which share the journal with the server's state. stop() aborts both tasks, interrupts the
 * journal and removes the file; the destructor calls it too. A process-wide record of path and key
 * lets an exit handler remove the file when no destructor runs.
 */
#include "quillpost/agents/server.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "access/handler.hpp"
#include "access/journal_upkeep.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/support/program_launch.hpp"
#include "transport/protocol.hpp"

namespace quillpost::agents {

using contracts::JsonValue;

// Everything one running server owns. The path and key must stay as they were written to the
// discovery file, because stop() passes both to its removal.
struct AgentServer::State {
    std::filesystem::path discovery_path;
    std::string server_key;
    std::uint16_t port = 0;
    std::shared_ptr<AgentJournal> journal;
    JsonValue connection;
    contracts::runtime::TaskHandle accept_loop;
    contracts::runtime::TaskHandle upkeep;
    // Set once and never cleared, so a stopped server cannot be started again.
    std::atomic<bool> stopped{false};
};

namespace {

// The discovery file of this run, for the removal at exit: exit() called from anywhere (a library that lost the
// display, say) passes no destructor of ours, but its handlers run. Written before the handler is registered,
// cleared by an orderly stop.
struct ExitRemoval {
    contracts::Mutex mutex;
    // Empty when there is nothing to remove; otherwise the path and the key of the server
    // remembered last.
    std::optional<std::pair<std::filesystem::path, std::string>> file QUILLPOST_GUARDED_BY(mutex);
};
ExitRemoval& exit_removal() {
    static ExitRemoval* removal = new ExitRemoval();  // never destroyed: the handler may run during static teardown
    return *removal;
}
// Does nothing after an orderly stop, since the record is empty by then.
void remove_at_exit() noexcept {
    ExitRemoval& removal = exit_removal();
    contracts::MutexLock lock(removal.mutex);
    if (removal.file) remove_agent_discovery(removal.file->first, removal.file->second);
}
void remember_for_exit(const std::filesystem::path& path, const std::string& key) {
    static std::once_flag registered;
    {
        // The inner scope releases the lock before the handler is registered.
        ExitRemoval& removal = exit_removal();
        contracts::MutexLock lock(removal.mutex);
        removal.file = std::pair{path, key};
    }
    // Later servers in the same process only replace the record; the handler is registered a
    // single time.
    std::call_once(registered, [] { std::atexit(remove_at_exit); });
}
void forget_for_exit(std::string_view key) noexcept {
    ExitRemoval& removal = exit_removal();
    contracts::MutexLock lock(removal.mutex);
    // The key is compared so that stopping an older server leaves the record of a newer one in
    // place.
    if (removal.file && removal.file->second == key) removal.file.reset();
}

std::optional<std::filesystem::path> own_executable() {
    std::array<char, 4096> buffer{};
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::nullopt;
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

}  // namespace

AgentServer::AgentServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AgentServer::~AgentServer() {
    stop();
}

std::uint16_t AgentServer::port() const noexcept {
    return state_->port;
}
const std::filesystem::path& AgentServer::discovery_path() const noexcept {
    return state_->discovery_path;
}
const std::string& AgentServer::server_key() const noexcept {
    return state_->server_key;
}
const std::shared_ptr<AgentJournal>& AgentServer::journal() const noexcept {
    return state_->journal;
}
const JsonValue& AgentServer::connection() const noexcept {
    return state_->connection;
}

bool AgentServer::running() const noexcept {
    // Also false once the accept loop has ended by itself, for example after a listener error,
    // even though stop() was never called.
    return state_ && !state_->stopped.load() && state_->accept_loop && !state_->accept_loop.finished();
}

void AgentServer::stop() noexcept {
    // The exchange lets exactly one caller through, so an explicit stop() followed by the
    // destructor does the work once.
    if (!state_ || state_->stopped.exchange(true)) return;
    state_->accept_loop.abort();
    state_->upkeep.abort();
    // A journal statement under way ends now and its transaction rolls back, so that the program's end waits for
    // none of the journal's work.
    if (state_->journal) state_->journal->interrupt();
    // The file goes before the record does: an exit() between the two calls still finds the path
    // and key.
    remove_agent_discovery(state_->discovery_path, state_->server_key);
    forget_for_exit(state_->server_key);
}

// Returns a running server or the text of the first step that failed. Null tools are replaced by
// no_agent_tools(), and null timers by the system's; timers passed in must outlive the accept loop
// and its connections.
std::expected<std::unique_ptr<AgentServer>, contracts::Text> start_agent_server(
    const boost::asio::any_io_executor& executor, const std::filesystem::path& agent_directory,
    std::shared_ptr<AgentTools> tools, contracts::runtime::Timers* timers) {
    contracts::runtime::Timers& limits = timers != nullptr ? *timers : contracts::runtime::system_timers();
    auto connection = open_agent_journal(agent_directory);
    if (!connection) return std::unexpected(texts::kJournalCouldNotOpen);
    auto journal = AgentJournal::create(std::move(*connection));
    auto handler = std::make_shared<AgentRequestHandler>(journal, tools ? std::move(tools) : no_agent_tools(),
                                                         limits.clock());
    constexpr contracts::Text could_not_start = texts::kEndpointCouldNotStart;

    const auto discovery_path = agent_directory / kDiscoveryFileName;
    // An absolute path keeps naming the same file if the working directory changes before stop()
    // or the exit handler removes it.
    if (!discovery_path.is_absolute() || !discovery_path.has_parent_path()) return std::unexpected(could_not_start);
    if (!refuse_agent_directory_link(discovery_path.parent_path())) return std::unexpected(could_not_start);

    boost::asio::ip::tcp::acceptor listener(executor);
    boost::system::error_code error;
    // Port 0 lets the system choose a free port, which is read back from the listener below.
    const boost::asio::ip::tcp::endpoint wanted(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    // Each step runs only if those before it succeeded: when bind fails, listen is skipped, the
    // endpoint stays a default one and the single check at the end returns the error.
    listener.open(wanted.protocol(), error);
    if (!error) contracts::close_on_exec(listener.native_handle());
    if (!error) listener.bind(wanted, error);
    if (!error) listener.listen(boost::asio::socket_base::max_listen_connections, error);
    const auto bound = error ? boost::asio::ip::tcp::endpoint() : listener.local_endpoint(error);
    if (error) return std::unexpected(could_not_start);
    auto key = random_hex_key();
    if (!key) return std::unexpected(could_not_start);
    // Written only once the socket listens, so a client that reads the port can connect at once;
    // the system queues it until the accept loop runs.
    if (!write_agent_discovery(discovery_path, Discovery{1, bound.port(), *key})) {
        return std::unexpected(could_not_start);
    }
    remember_for_exit(discovery_path, *key);

    auto state = std::make_unique<AgentServer::State>();
    state->discovery_path = discovery_path;
    state->server_key = *key;
    state->port = bound.port();
    state->journal = journal;
    state->accept_loop = contracts::runtime::spawn_task(
        executor, transport::accept_agent_connections(std::move(listener), *key, std::move(handler), limits));
    // What another program left (shares over their count, free pages), in short turns beside the agents' calls.
    state->upkeep = contracts::runtime::spawn_task(executor, keep_agent_journal(journal));
    const auto executable = own_executable();
    if (executable) {
        // The command that starts this same program as a client of this server: the executable,
        // then --agent-stdio, --discovery and the path of the file.
        state->connection = JsonValue(JsonValue::Object{
            {"args", JsonValue(JsonValue::Array{JsonValue("--agent-stdio"), JsonValue("--discovery"),
                                                JsonValue(discovery_path.string())})},
            {"command", JsonValue(executable->string())},
            {"discovery_path", JsonValue(discovery_path.string())},
        });
    }
    // Built even when the executable was not found, because its destructor is what aborts the two
    // tasks already spawned and clears the exit record.
    auto server = std::make_unique<AgentServer>(std::move(state));
    // Dropping the server removes the discovery file just written.
    if (!executable) return std::unexpected(texts::kExecutableNotFound);
    return server;
}

}  // namespace quillpost::agents
