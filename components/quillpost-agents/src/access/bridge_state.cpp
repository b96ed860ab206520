/*
 * Starts the agent access server over the Core and gathers the server, its connection, the
 * journal, the profile key and the vault in one shared state. A failed start still returns a
 * state, with its error set and no server, so callers look at the error and not for a null
 * pointer. Stopping and asking whether the server runs work on either kind of state.
 */
#include "quillpost/agents/bridge_state.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdio>

#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::agents {

namespace {

// What the owner reads where agents are managed when the journal did not open: the file at fault and what to do.
contracts::UserText journal_not_opened(const std::filesystem::path& agent_directory) {
    // Called after the start has failed; it looks at the directory afresh to find the cause, since
    // the start error says only that the journal could not open.
    const JournalOpenFailure failure = diagnose_agent_journal(agent_directory);
    // The log names the cause and the file by its name alone.
    contracts::log_event("agents", "journal " + failure.path.filename().string() + " not opened (" +
                                       std::string(journal_open_cause_name(failure.cause)) +
                                       "): agent access is off for this run");
    const std::string path = failure.path.string();
    // There is no default, so a compiler can warn when a new cause has no text; Other leaves the
    // switch for the general one.
    switch (failure.cause) {
        case JournalOpenCause::WrongKind:
            return contracts::text::fill(texts::kJournalWrongKind, path);
        case JournalOpenCause::NotYours:
            return contracts::text::fill(texts::kJournalNotYours, path);
        case JournalOpenCause::DiskFull:
            return contracts::text::fill(texts::kJournalDiskFull, path);
        case JournalOpenCause::LaterVersion:
            return contracts::text::fill(texts::kJournalLaterVersion, path);
        case JournalOpenCause::Damaged:
            return contracts::text::fill(texts::kJournalDamaged, path);
        case JournalOpenCause::Other:
            break;
    }
    return contracts::text::fill(texts::kJournalOther, path);
}

}  // namespace

AgentBridgeState::AgentBridgeState() : connection(nullptr) {}
AgentBridgeState::~AgentBridgeState() = default;

bool AgentBridgeState::server_running() const noexcept {
    return server != nullptr && server->running();
}

// Does nothing after a failed start. The server object is kept, so server_running() still has
// something to ask.
void AgentBridgeState::stop() noexcept {
    if (server) server->stop();
}

std::string agent_profile_key(const core::Core& core) {
    return sync::store_profile_key(*core.store());
}

std::shared_ptr<AgentBridgeState> start_agent_bridge(const boost::asio::any_io_executor& executor,
                                                     const core::Core& core,
                                                     const std::filesystem::path& agent_directory,
                                                     contracts::runtime::Timers* timers) {
    auto state = std::make_shared<AgentBridgeState>();
    auto vault = core.sign_in().vault;
    std::string profile_key = agent_profile_key(core);
    auto started = start_agent_server(executor, agent_directory, core_agent_tools(core), timers);
    if (!started) {
        // Only this error has a file to diagnose, and journal_not_opened() logs it itself; the
        // other errors bring their own text and are logged below, so each failure is logged once.
        state->error = started.error() == texts::kJournalCouldNotOpen ? journal_not_opened(agent_directory)
                                                                      : contracts::UserText(started.error());
        if (started.error() != texts::kJournalCouldNotOpen) {
            contracts::log_event("agents", "server not started: " + std::string(started.error().id()));
        }
        std::fprintf(stderr, "%s\n", state->error->english().c_str());
        return state;
    }
    // The journal and the connection are taken while started still owns the server; the move into
    // the state has to come last.
    state->running = AgentRunning{std::move(profile_key), (*started)->journal(), std::move(vault)};
    state->connection = (*started)->connection();
    state->server = std::move(*started);
    return state;
}

}  // namespace quillpost::agents
