#include "quillpost/agents/approvals.hpp"

#include <array>

#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;
namespace rt = contracts::runtime;

constexpr std::array<std::string_view, 6> kContentMembers{"text", "html", "to", "cc", "bcc", "attachments"};

std::unexpected<CoreError> fail(std::string_view message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

const std::string* text_member(const JsonValue& body, std::string_view member) {
    const JsonValue* value = body.find(member);
    return value != nullptr ? value->if_string() : nullptr;
}

}  // namespace

std::expected<void, CoreError> save_send_approval(sqlite3& db, std::string_view id, const JsonValue& body) {
    if (body.if_object() == nullptr) return fail(texts::kInvalidApproval);
    JsonValue stored = body;
    const std::string* status = text_member(stored, "status");
    const bool pending = status != nullptr && *status == "pending";
    if (!pending) {
        for (const auto member : kContentMembers) {
            if (auto found = stored.if_object()->find(member); found != stored.if_object()->end()) {
                stored.if_object()->erase(found);
            }
        }
    }
    const auto* grant_id = text_member(stored, "grant_id");
    if (grant_id == nullptr) return fail(texts::kInvalidApproval);
    if (pending) {
        auto count = store::query_value<std::int64_t>(
            db, "SELECT count(*) FROM approvals WHERE json_extract(body,'$.status')='pending' AND id<>?1", {id});
        if (!count) return std::unexpected(journal_unavailable_error());
        if (*count >= static_cast<std::int64_t>(kMaxPendingApprovals)) return fail(texts::kTooManyPending);
    }
    if (!store::run_statement(db,
                              "INSERT INTO approvals(id,grant_id,body) VALUES(?1,?2,?3) "
                              "ON CONFLICT(id) DO UPDATE SET grant_id=excluded.grant_id,body=excluded.body",
                              {id, *grant_id, contracts::json::write_json(stored)})) {
        return std::unexpected(journal_unavailable_error());
    }
    return {};
}

std::expected<JsonValue, CoreError> load_approval(sqlite3& db, std::string_view id) {
    auto body = store::query_value<std::string>(db, "SELECT body FROM approvals WHERE id=?1", {id});
    if (!body) return std::unexpected(journal_unavailable_error());
    auto value = contracts::json::parse_json_value(*body);
    if (!value) return std::unexpected(journal_unavailable_error());
    return std::move(*value);
}

rt::Awaitable<std::expected<JsonValue, CoreError>> review_agent_send_approval(core::Core core,
                                                                              const AgentRunning& access,
                                                                              std::string id, bool approve) {
    if (approve) co_return fail(contracts::kNotAvailableYet);
    auto held = co_await access.journal->semaphore().acquire();
    sqlite3& db = access.journal->connection();
    auto body = load_approval(db, id);
    if (!body) co_return std::unexpected(std::move(body.error()));
    const std::string* status = text_member(*body, "status");
    if (status == nullptr || *status != "pending") {
        co_return std::unexpected(agent_conflict_error(texts::kNoLongerPending));
    }
    const std::string* grant_id = text_member(*body, "grant_id");
    if (grant_id == nullptr) co_return fail(texts::kInvalidApproval);
    auto grant = find_grant(db, *grant_id);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    const std::string* request_id = text_member(*body, "request_id");
    if (request_id == nullptr) co_return fail(texts::kInvalidApproval);
    const std::string request = *request_id;

    // A refusal sends nothing, so it does not ask whether the grant still allows sending: an approval left
    // pending under a grant that no longer does must stay clearable by its owner.
    body->if_object()->insert_or_assign("status", JsonValue("rejected"));
    if (auto saved = save_send_approval(db, id, *body); !saved) co_return std::unexpected(std::move(saved.error()));
    JsonValue answer(JsonValue::Object{{"approval_id", JsonValue(id)}, {"status", JsonValue("rejected")}});
    if (auto finished = finish_receipt(db, grant->id, request, StoredResult{answer}); !finished) {
        co_return std::unexpected(std::move(finished.error()));
    }
    if (auto audited = append_agent_audit(db, *grant, AuditEntry{"send.review", "rejected", request, {}},
                                          core.timers().clock().now());
        !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    co_return answer;
}

}  // namespace quillpost::agents
