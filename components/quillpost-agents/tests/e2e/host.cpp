// The running application's side for the end-to-end test: a journal with one active and one revoked grant, one grant
// per permission set of the catalogue table, and the agent server on loopback with the real tool catalogue and
// permission table over a dispatcher of the test's own that echoes each call (the tools need no Core here). Writes
// "ready" once bridge.json is in place and stops, removing it, when its standard input ends.
//
// Usage: agents_e2e_host <agent directory>; the tokens come from QUILLPOST_E2E_TOKEN and QUILLPOST_E2E_REVOKED_TOKEN;
// the token of a permission set's grant is the lower-case hex SHA-256 of QUILLPOST_E2E_TOKEN, ":" and its label.

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "access/handler.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/server.hpp"
#include "tools/catalogue.hpp"

namespace {

using namespace quillpost;
using contracts::CoreError;
using contracts::JsonValue;

class CatalogueTools final : public agents::AgentTools {
  public:
    agents::Awaitable<std::expected<void, CoreError>> resolve_grant_scope(const agents::Grant& grant) override {
        if (grant.revoked) co_return std::unexpected(agents::agent_forbidden_error());
        co_return std::expected<void, CoreError>();
    }
    std::expected<bool, CoreError> check_tool_permission(const agents::Grant& grant, std::string_view name) override {
        return agents::check_tool_permission(grant, name);
    }
    JsonValue::Array catalogue(const agents::Grant& grant) override { return agents::agent_tool_catalogue(grant); }
    agents::Awaitable<std::expected<JsonValue, CoreError>> dispatch_agent_tool(
        const agents::ToolDispatch& call) override {
        ++runs_;
        co_return JsonValue(JsonValue::Object{{"tool", JsonValue(call.name)}, {"run", JsonValue(runs_)}});
    }

  private:
    int runs_ = 0;
};

// The connection of the general scenarios may read and write drafts.
agents::Grant grant(std::string id, bool revoked,
                    agents::Permissions permissions = {true, true, false, false, false, false, false, false}) {
    agents::Grant g;
    g.id = std::move(id);
    g.name = "End-to-end agent";
    g.account_scope = agents::GrantAccountScope::All;
    g.permissions = permissions;
    g.revoked = revoked;
    g.created_at = "2026-01-01T00:00:00+00:00";
    return g;
}

struct PermissionSet {
    const char* label;
    agents::Permissions permissions;
};

// read, drafts, send, organize, attachments, calendar, contacts, tasks
const PermissionSet kPermissionSets[] = {
    {"all", {true, true, true, true, true, true, true, true}},
    {"none", {false, false, false, false, false, false, false, false}},
    {"read", {true, false, false, false, false, false, false, false}},
    {"read-attachments", {true, false, false, false, true, false, false, false}},
    {"drafts-attachments", {false, true, false, false, true, false, false, false}},
    {"send", {false, false, true, false, false, false, false, false}},
    {"organize", {false, false, false, true, false, false, false, false}},
    {"calendar", {false, false, false, false, false, true, false, false}},
    {"contacts", {false, false, false, false, false, false, true, false}},
    {"tasks", {false, false, false, false, false, false, false, true}},
};

}  // namespace

int main(int argc, char** argv) {
    const char* token = std::getenv("QUILLPOST_E2E_TOKEN");
    const char* revoked = std::getenv("QUILLPOST_E2E_REVOKED_TOKEN");
    if (argc != 2 || token == nullptr || revoked == nullptr) {
        std::cerr << "usage: agents_e2e_host <agent directory>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    {
        auto db = agents::open_agent_journal(dir);
        if (!db || !agents::save_grant_row(**db, grant(std::string(64, '1'), false), agents::sha256_hex(token)) ||
            !agents::save_grant_row(**db, grant(std::string(64, '2'), true), agents::sha256_hex(revoked))) {
            std::cerr << "the journal could not be seeded\n";
            return 1;
        }
        for (const auto& set : kPermissionSets) {
            const std::string set_token = agents::sha256_hex(std::string(token) + ":" + set.label);
            if (!agents::save_grant_row(**db, grant(std::string("set-") + set.label, false, set.permissions),
                                        agents::sha256_hex(set_token))) {
                std::cerr << "the journal could not be seeded\n";
                return 1;
            }
        }
    }
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    auto server = agents::start_agent_server(io.get_executor(), dir, std::make_shared<CatalogueTools>());
    if (!server) {
        std::cerr << server.error() << '\n';
        guard.reset();
        io.stop();
        runner.join();
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server->reset();
    guard.reset();
    io.stop();
    runner.join();
    return 0;
}
