// The dispatcher of the agent tools: the name table, the argument names, the identifier that names the addressed
// item or collection, then the tool's own steps, which each tool family keeps in files of its own.

#include <array>
#include <vector>

#include "access/handler.hpp"
#include "access/search_preparation.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "tools/arguments.hpp"
#include "tools/catalogue.hpp"
#include "tools/collection_tools.hpp"
#include "tools/dispatcher.hpp"
#include "tools/draft_tools.hpp"
#include "tools/input_schema_check.hpp"
#include "tools/mail_changes.hpp"
#include "tools/mail_reading.hpp"
#include "tools/mail_search.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;

// The nested objects whose member names are checked like a tool's own arguments.
constexpr std::array<std::string_view, 13> kContactDraftNames{"id",
                                                              "addressbook_id",
                                                              "expected_revision",
                                                              "creation_token",
                                                              "display_name",
                                                              "given",
                                                              "family",
                                                              "org",
                                                              "title",
                                                              "notes",
                                                              "emails",
                                                              "phones",
                                                              "addresses"};
constexpr std::array<std::string_view, 12> kTaskDraftNames{
    "id", "list_id", "expected_revision", "creation_token", "title", "description", "start", "due",
    "tz", "status",  "percent_complete",  "priority"};

// The argument that names the item or collection a tool works on, read before anything is looked up.
std::optional<std::string_view> addressed_identifier(const ToolDefinition& tool) {
    if (tool.name == "mail_search" || tool.name == "mail_search_prepare") return std::nullopt;
    for (const auto name : {"id", "account_id", "calendar_id", "addressbook_id", "list_id"}) {
        for (const auto& property : tool.properties) {
            if (property.name == name) return property.name;
        }
    }
    return std::nullopt;
}

// The `draft` of an upsert (absent counts as null): the contact and task drafts have their member names checked
// like arguments; the event draft is read whole by the strict event draft reader.
[[nodiscard]] std::expected<void, CoreError> check_draft_object(const ToolDefinition& tool,
                                                                const JsonValue& arguments) {
    static const JsonValue kAbsent;
    const JsonValue* found = arguments.find("draft");
    const JsonValue& draft = found != nullptr ? *found : kAbsent;
    if (tool.name == "contacts_upsert") return reject_unknown_arguments(draft, kContactDraftNames);
    if (tool.name == "tasks_upsert") return reject_unknown_arguments(draft, kTaskDraftNames);
    if (auto read = event_draft_from_json(draft); !read) return std::unexpected(std::move(read.error()));
    return {};
}

}  // namespace

std::expected<void, CoreError> check_tool_call(std::string_view name, const JsonValue& arguments) {
    const ToolDefinition* tool = find_agent_tool(name);
    if (tool == nullptr) return std::unexpected(agent_forbidden_error());
    if (tool->name != "mail_search" && tool->name != "mail_search_prepare") {
        std::vector<std::string_view> names;
        names.reserve(tool->properties.size());
        for (const auto& property : tool->properties) names.push_back(property.name);
        if (auto known = reject_unknown_arguments(arguments, names); !known) return known;
    }
    if (const auto identifier = addressed_identifier(*tool)) {
        if (auto id = read_local_id_argument(arguments, *identifier); !id)
            return std::unexpected(std::move(id.error()));
    }
    if (tool->name.ends_with("_upsert")) return check_draft_object(*tool, arguments);
    return {};
}

namespace {

// The tool's own steps, after the common checks. Every catalogued tool has its steps here; a name that reached this
// far without them answers that the feature is not available.
Awaitable<std::expected<JsonValue, CoreError>> run_tool(const core::Core& core, const ToolDispatch& call) {
    const std::string_view name = call.name;
    const Grant& grant = call.grant;
    const JsonValue& arguments = call.arguments;
    if (name == "mail_accounts") co_return co_await mail_accounts_tool(core, grant);
    if (name == "mail_folders") co_return co_await mail_folders_tool(core, grant, arguments);
    if (name == "mail_search") co_return co_await agent_mail_search(core, grant, arguments);
    if (name == "mail_search_prepare") {
        auto preparing = prepare_mail_search(core, grant, arguments);
        co_return co_await std::move(preparing);
    }
    if (name == "mail_read") co_return co_await mail_read_tool(core, grant, arguments);
    if (name == "mail_thread") co_return co_await mail_thread_tool(core, grant, arguments);
    if (name == "mail_download") co_return co_await mail_download_tool(core, grant, arguments);
    if (name == "attachment_read") co_return co_await attachment_read_tool(core, grant, arguments);
    if (name == "draft_create") co_return co_await draft_create_tool(core, grant, arguments);
    if (name == "draft_get") co_return co_await draft_get_tool(core, grant, arguments);
    if (name == "draft_update") co_return co_await draft_update_tool(core, grant, arguments);
    if (name == "draft_discard") co_return co_await draft_discard_tool(core, grant, arguments);
    if (name == "draft_attach") co_return co_await draft_attach_tool(core, grant, arguments);
    if (name == "mail_set_flags") co_return co_await mail_set_flags_tool(core, grant, arguments);
    if (name == "mail_move" || name == "mail_archive" || name == "mail_trash")
        co_return co_await mail_move_tool(core, grant, name, arguments);
    if (name == "mail_send") co_return co_await mail_send_tool(core, grant, call.journal, call.request_id, arguments);
    if (name == "mail_send_status") co_return co_await mail_send_status_tool(core, grant, call.journal, arguments);
    if (is_collection_tool(name)) co_return co_await run_collection_tool(core, call);
    co_return std::unexpected(core::unsupported_core_error(contracts::kNotAvailableYet));
}

class CoreAgentTools final : public AgentTools {
  public:
    explicit CoreAgentTools(core::Core core) : core_(std::move(core)) {}

    std::optional<contracts::runtime::Executor> answer_executor() override { return core_.runtime().pool; }

    Awaitable<std::expected<void, CoreError>> resolve_grant_scope(const Grant& grant) override {
        co_return co_await agents::resolve_grant_scope(core_, grant);
    }
    std::expected<bool, CoreError> check_tool_permission(const Grant& grant, std::string_view name) override {
        return agents::check_tool_permission(grant, name);
    }
    std::expected<void, CoreError> check_arguments(const Grant& grant, std::string_view name,
                                                   const JsonValue& arguments) override {
        const JsonValue* schema = agent_tool_input_schema(grant, name);
        if (schema == nullptr) return std::unexpected(agent_forbidden_error());
        const JsonValue* checked = &arguments;
        JsonValue without_request_id;
        // A reading tool ignores a request_id, which its schema does not name.
        if (const auto* object = arguments.if_object(); object != nullptr && object->contains("request_id")) {
            const auto* properties = schema->find("properties");
            if (properties != nullptr && properties->find("request_id") == nullptr) {
                without_request_id = arguments;
                without_request_id.if_object()->erase("request_id");
                checked = &without_request_id;
            }
        }
        if (auto misfit = misfit_argument(*checked, *schema)) {
            return std::unexpected(contracts::protocol_core_error(
                misfit->empty() ? contracts::UserText(texts::kRpcInvalidArguments)
                                : contracts::text::fill(texts::kRpcInvalidArgumentAt, *misfit)));
        }
        return {};
    }
    JsonValue::Array catalogue(const Grant& grant) override { return agent_tool_catalogue(grant); }

    Awaitable<std::expected<JsonValue, CoreError>> dispatch_agent_tool(const ToolDispatch& call) override {
        if (auto checked = check_tool_call(call.name, call.arguments); !checked) {
            co_return std::unexpected(std::move(checked.error()));
        }
        auto outcome = co_await run_tool(core_, call);
        // An item that does not exist is answered as one outside the grant, so that an agent cannot learn what
        // exists by asking for it.
        if (!outcome && outcome.error().code == "NotFound") co_return std::unexpected(agent_forbidden_error());
        co_return outcome;
    }

  private:
    core::Core core_;
};

}  // namespace

std::shared_ptr<AgentTools> core_agent_tools(core::Core core) {
    return std::make_shared<CoreAgentTools>(std::move(core));
}

}  // namespace quillpost::agents
