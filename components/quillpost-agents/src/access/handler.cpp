#include "access/handler.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "tools/catalogue.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;

class NoTools final : public AgentTools {
  public:
    Awaitable<std::expected<void, CoreError>> resolve_grant_scope(const Grant& grant) override {
        if (grant.revoked) co_return std::unexpected(agent_forbidden_error());
        co_return std::expected<void, CoreError>();
    }
    std::expected<bool, CoreError> check_tool_permission(const Grant&, std::string_view) override {
        return std::unexpected(agent_forbidden_error());
    }
    JsonValue::Array catalogue(const Grant&) override { return {}; }
    Awaitable<std::expected<JsonValue, CoreError>> dispatch_agent_tool(const ToolDispatch&) override {
        co_return std::unexpected(agent_forbidden_error());
    }
};

bool is_request_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

// A positive decimal integer of at most 2^63 - 1, digits only; its canonical text.
std::optional<std::string> positive_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return std::to_string(value);
}

// The kind of call a name makes, for its share of the audit, whether it ran, failed or was refused.
AuditKind call_kind(std::string_view name) {
    const ToolDefinition* tool = find_agent_tool(name);
    if (tool == nullptr) return AuditKind::Unknown;
    if (tool->name == "mail_send") return AuditKind::Send;
    return tool->mutation ? AuditKind::Write : AuditKind::Read;
}

}  // namespace

std::expected<void, CoreError> AgentTools::check_arguments(const Grant&, std::string_view, const JsonValue&) {
    return {};
}

bool tool_keeps_journal_rows(std::string_view name) noexcept {
    return name == "mail_send" || name == "mail_send_status";
}

std::shared_ptr<AgentTools> no_agent_tools() {
    return std::make_shared<NoTools>();
}

std::size_t count_characters(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
    }
    return count;
}

std::expected<std::string, CoreError> check_string_limit(const JsonValue& arguments, std::string_view member,
                                                         std::size_t limit) {
    const auto refused = [&](contracts::Text why) {
        return std::unexpected(contracts::protocol_core_error(contracts::text::fill(texts::kFieldRefusal, member, why)));
    };
    const JsonValue* value = arguments.find(member);
    if (value == nullptr || value->if_string() == nullptr) return refused(texts::kStringMissing);
    const std::string& text = *value->if_string();
    if (text.empty()) return refused(texts::kStringEmpty);
    // Characters, as the published schemas count them.
    if (count_characters(text) > limit || text.find('\0') != std::string::npos) return refused(texts::kStringTooLong);
    return text;
}

std::vector<std::string> collect_argument_ids(const JsonValue& arguments) {
    static constexpr std::array<std::string_view, 7> keys{"id",          "source_id",      "account_id", "folder_id",
                                                          "calendar_id", "addressbook_id", "list_id"};
    std::vector<std::string> ids;
    for (const auto key : keys) {
        const JsonValue* value = arguments.find(key);
        if (value == nullptr || value->if_string() == nullptr) continue;
        if (auto number = positive_decimal(*value->if_string())) ids.push_back(std::string(key) + ":" + *number);
    }
    return ids;
}

std::string tool_call_digest(const Grant& grant, std::string_view name, const JsonValue& arguments) {
    const JsonValue call(JsonValue::Array{grant_to_json_value(grant), JsonValue(name), arguments});
    return sha256_hex(contracts::json::write_json(call));
}

Awaitable<std::expected<AgentSession, CoreError>> AgentRequestHandler::open_agent_session(std::string token) {
    GrantCalls& calls = journal_->calls();
    for (;;) {
        auto held = co_await journal_->semaphore().acquire();
        auto grant = match_grant_token(journal_->connection(), token);
        if (!grant) co_return std::unexpected(std::move(grant.error()));
        auto running = calls.try_start_call(grant->id);
        held.release();
        if (!running) {
            // The grant is being changed: the token is checked again against what the change leaves.
            std::string grant_id = grant->id;
            co_await calls.changes_done(std::move(grant_id));
            continue;
        }
        if (auto scope = co_await tools_->resolve_grant_scope(*grant); !scope) {
            co_return std::unexpected(std::move(scope.error()));
        }
        co_return AgentSession{std::move(*running), std::move(*grant)};
    }
}

Awaitable<std::expected<void, CoreError>> AgentRequestHandler::find_grant_by_token(std::string token) {
    auto session = co_await open_agent_session(std::move(token));
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return std::expected<void, CoreError>();
}

Awaitable<std::expected<JsonValue, CoreError>> AgentRequestHandler::list_agent_tools(std::string token) {
    auto session = co_await open_agent_session(std::move(token));
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return co_await list_agent_tools(*session);
}

Awaitable<std::expected<JsonValue, CoreError>> AgentRequestHandler::list_agent_tools(const AgentSession& session) {
    co_return JsonValue(JsonValue::Object{{"tools", JsonValue(tools_->catalogue(session.grant))}});
}

Awaitable<std::expected<JsonValue, CoreError>> AgentRequestHandler::handle_agent_tool_call(std::string token,
                                                                                         std::string name,
                                                                                         JsonValue arguments) {
    if (name.size() > kToolNameLimit || contracts::json::write_json(arguments).size() > kToolArgumentsLimit) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kRequestTooLarge));
    }
    auto session = co_await open_agent_session(std::move(token));
    if (!session) co_return std::unexpected(std::move(session.error()));
    co_return co_await handle_agent_tool_call(*session, std::move(name), std::move(arguments));
}

Awaitable<std::expected<JsonValue, CoreError>> AgentRequestHandler::handle_agent_tool_call(const AgentSession& session,
                                                                                         std::string name,
                                                                                         JsonValue arguments) {
    if (name.size() > kToolNameLimit || contracts::json::write_json(arguments).size() > kToolArgumentsLimit) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kRequestTooLarge));
    }
    sqlite3& db = journal_->connection();
    const Grant* grant = &session.grant;
    auto mutation = tools_->check_tool_permission(*grant, name);
    if (!mutation) {
        // The owner sees what an agent tried beyond its grant, in the agent's share of that kind of call, so that
        // its own later calls of other kinds never push the refusal out. A name no tool has is recorded as the one
        // fixed entry, the name given kept as quoted data; the refused call touched no item, so it names none.
        const AuditKind kind = call_kind(name);
        const bool known = kind != AuditKind::Unknown;
        AuditEntry refused{known ? name : std::string(kUnknownToolEntry), "error", std::nullopt, {}, kind};
        if (!known) refused.called_as = quoted_tool_name(name);
        auto held = co_await journal_->semaphore().acquire();
        if (auto audited = append_agent_audit(db, *grant, refused, clock_.now()); !audited) {
            co_return std::unexpected(std::move(audited.error()));
        }
        co_return std::unexpected(std::move(mutation.error()));
    }

    std::optional<std::string> request_id;
    if (*mutation) {
        auto id = check_string_limit(arguments, "request_id", 128);
        if (!id) co_return std::unexpected(std::move(id.error()));
        if (id->size() < 8) co_return std::unexpected(contracts::protocol_core_error(texts::kRequestIdForm));
        if (!std::all_of(id->begin(), id->end(), is_request_id_character)) {
            co_return std::unexpected(contracts::protocol_core_error(texts::kRequestIdCharacters));
        }
        request_id = std::move(*id);
    }
    if (auto fitting = tools_->check_arguments(*grant, name, arguments); !fitting) {
        co_return std::unexpected(std::move(fitting.error()));
    }
    // A mutation runs once per request id: the receipt is read and begun in one turn of the lock, and while the call
    // runs its id is claimed, so that a repeat arriving meanwhile waits and is answered from the finished receipt.
    std::optional<GrantHold> claim;
    if (request_id) {
        const std::string digest = tool_call_digest(*grant, name, arguments);
        for (;;) {
            auto held = co_await journal_->semaphore().acquire();
            claim = journal_->calls().try_claim_request(grant->id, *request_id);
            if (!claim) {
                held.release();
                std::string grant_id = grant->id;
                std::string running_id = *request_id;
                co_await journal_->calls().request_done(std::move(grant_id), std::move(running_id));
                continue;
            }
            auto stored = load_receipt(db, grant->id, *request_id, digest);
            if (!stored) co_return std::unexpected(std::move(stored.error()));
            if (*stored) {
                if (auto* result = std::get_if<StoredResult>(&**stored)) co_return std::move(result->value);
                co_return std::unexpected(std::get<CoreError>(**stored));
            }
            if (auto begun = begin_receipt(db, grant->id, *request_id, digest); !begun) {
                co_return std::unexpected(std::move(begun.error()));
            }
            break;
        }
    }
    const ToolDispatch call{arguments, *grant, name, db, request_id};
    std::optional<contracts::runtime::SemaphorePermit> held;
    if (tool_keeps_journal_rows(name)) held.emplace(co_await journal_->semaphore().acquire());
    auto outcome = co_await tools_->dispatch_agent_tool(call);
    if (!held) held.emplace(co_await journal_->semaphore().acquire());
    if (request_id && !outcome && is_journal_busy(outcome.error())) {
        // The call stopped at its first journal step, which another program kept locked past the wait: it did
        // nothing, so a repeat of its request id runs afresh instead of being answered with the refusal.
        if (auto forgotten = forget_receipt(db, grant->id, *request_id); !forgotten) {
            co_return std::unexpected(std::move(forgotten.error()));
        }
    } else if (request_id) {
        const StoredOutcome stored = outcome ? StoredOutcome(StoredResult{*outcome}) : StoredOutcome(outcome.error());
        if (auto finished = finish_receipt(db, grant->id, *request_id, stored); !finished) {
            // The tool acted but its outcome is not recorded: a repeat of the request id is answered as uncertain,
            // and so is this call, rather than as a journal that did nothing.
            if (is_journal_busy(finished.error())) {
                co_return std::unexpected(CoreError{std::string(texts::kUncertainCode), texts::kOperationUncertain, false});
            }
            co_return std::unexpected(std::move(finished.error()));
        }
    }
    // The items a call names are those it touched only when it succeeded: a failing call may have named items
    // outside its grant or none that exist, which its entry must not show as touched.
    const AuditEntry entry{name, outcome ? "ok" : "error", request_id,
                           outcome ? collect_argument_ids(arguments) : std::vector<std::string>{}, call_kind(name)};
    if (auto audited = append_agent_audit(db, *grant, entry, clock_.now()); !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    co_return outcome;
}

}  // namespace quillpost::agents
