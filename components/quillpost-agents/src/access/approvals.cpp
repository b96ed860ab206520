/*
 * Keeps sends that wait for the owner's decision as JSON bodies in the journal's approvals table,
 * and carries out that decision. A review holds the journal's semaphore from loading the approval
 * to its last write, so two reviews of one approval cannot both find it pending. Approving moves
 * the status from pending to submitting and then to queued or failed; refusing moves it to
 * rejected. Either way the receipt of the agent's request and the audit are written after the
 * approval itself.
 */
#include "quillpost/agents/approvals.hpp"

#include <array>

#include "quillpost/agents/journal.hpp"
#include "access/sending.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;
namespace rt = contracts::runtime;

// The members that hold the message's content. They are stored only while the approval is pending,
// so a new content member of the body has to be added here or it would outlive the decision.
constexpr std::array<std::string_view, 6> kContentMembers{"text", "html", "to", "cc", "bcc", "attachments"};

std::unexpected<CoreError> fail(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// Null both for a missing member and for one that is not a string. The pointer leads into the
// body, so it must not be used after that member is changed or the body is moved.
const std::string* text_member(const JsonValue& body, std::string_view member) {
    const JsonValue* value = body.find(member);
    return value != nullptr ? value->if_string() : nullptr;
}

}  // namespace

// Inserts the approval or replaces the one with the same id. A body that is not an object, or that
// has no grant_id text, is refused before anything is written.
std::expected<void, CoreError> save_send_approval(sqlite3& db, std::string_view id, const JsonValue& body) {
    if (body.if_object() == nullptr) return fail(texts::kInvalidApproval);
    // The content is removed from a copy, so the caller's body stays whole and can be saved again
    // with its next status.
    JsonValue stored = body;
    const std::string* status = text_member(stored, "status");
    // A missing status counts as not pending, so the content is dropped in that case too.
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
        // Counts the pending approvals of all grants together, leaving this id out, so saving an
        // approval that is already pending is not refused on its own account. With one fewer than
        // the limit pending besides it, there is still room.
        auto count = store::query_value<std::int64_t>(
            db, "SELECT count(*) FROM approvals WHERE json_extract(body,'$.status')='pending' AND id<>?1", {id});
        if (!count) return std::unexpected(journal_error_of(db));
        if (*count >= static_cast<std::int64_t>(kMaxPendingApprovals)) return fail(texts::kTooManyPending);
    }
    if (!store::run_statement(db,
                              "INSERT INTO approvals(id,grant_id,body) VALUES(?1,?2,?3) "
                              "ON CONFLICT(id) DO UPDATE SET grant_id=excluded.grant_id,body=excluded.body",
                              {id, *grant_id, contracts::json::write_json(stored)})) {
        return std::unexpected(journal_error_of(db));
    }
    return {};
}

std::expected<JsonValue, CoreError> load_approval(sqlite3& db, std::string_view id) {
    auto body = store::query_value<std::string>(db, "SELECT body FROM approvals WHERE id=?1", {id});
    if (!body) return std::unexpected(journal_unavailable_error());
    // A stored body that does not parse gives the same error as a failed read.
    auto value = contracts::json::parse_json_value(*body);
    if (!value) return std::unexpected(journal_unavailable_error());
    return std::move(*value);
}

namespace {

// The owner approved: the draft must still be the one the owner was shown, then it goes out through the same
// submission step as an automatic send, once, and its outcome replaces the agent's pending answer.
rt::Awaitable<std::expected<JsonValue, CoreError>> approve_send(core::Core core, sqlite3& db, std::string id,
                                                                JsonValue body, Grant grant, std::string request) {
    // Runs under the semaphore its caller holds, after the caller has checked the grant. Until the
    // status is saved as submitting, each early return leaves the approval pending.
    const std::string* draft_text = text_member(body, "draft_id");
    if (draft_text == nullptr) co_return fail(texts::kInvalidRequestFields);
    const auto draft_id = contracts::parse_local_id(*draft_text);
    if (!draft_id) co_return fail(texts::kInvalidRequestFields);
    auto loading = load_agent_message(core, grant, *draft_id);
    // The loaded row is not used further; this step matters for its error, which stops the
    // approval before the draft is opened.
    if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
    auto opening = core::create_draft(core, core::ComposeKind::New, *draft_id, std::nullopt);
    auto draft = co_await std::move(opening);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    std::optional<contracts::DateTime> send_at;
    // An absent or null send_at means no set time. A value that is not a string or not a valid
    // time is refused instead of being treated as absent, which would send the message at another
    // time than the owner saw.
    if (const JsonValue* when = body.find("send_at"); when != nullptr && !when->is_null()) {
        const std::string* text = when->if_string();
        auto parsed = text != nullptr ? contracts::parse_rfc3339(*text)
                                      : std::expected<contracts::DateTime, contracts::DateTimeErrorKind>(
                                            std::unexpected(contracts::DateTimeErrorKind::Invalid));
        if (!parsed) co_return fail(texts::kInvalidRequestFields);
        send_at = *parsed;
    }
    // The hash covers the draft and its send time together, so a change to either one since the
    // request ends in a conflict and nothing is sent.
    auto hash = draft_snapshot_hash(*draft, send_at);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    const std::string* approved = text_member(body, "snapshot_hash");
    if (approved == nullptr || *approved != *hash) {
        co_return std::unexpected(agent_conflict_error(texts::kDraftChangedRequestNew));
    }

    // The submission below runs under the agent's own request id, so the receipt with its pending
    // answer is reset first.
    if (auto reset = reset_receipt(db, grant.id, request); !reset) co_return std::unexpected(std::move(reset.error()));
    // Saved before the submission starts: if the program stops midway, the approval is no longer
    // pending and cannot be approved a second time. This save also drops the stored content.
    body.if_object()->insert_or_assign("status", JsonValue("submitting"));
    if (auto saved = save_send_approval(db, id, body); !saved) co_return std::unexpected(std::move(saved.error()));

    auto submitting = submit_agent_send(core, grant, db, request, std::move(*draft), send_at);
    auto outcome = co_await std::move(submitting);

    body.if_object()->insert_or_assign("status", JsonValue(outcome ? "queued" : "failed"));
    if (auto saved = save_send_approval(db, id, body); !saved) co_return std::unexpected(std::move(saved.error()));
    // A failure is recorded in the receipt just as a result is, so the agent's request ends in
    // either case.
    const StoredOutcome stored = outcome ? StoredOutcome(StoredResult{*outcome}) : StoredOutcome(outcome.error());
    if (auto finished = finish_receipt(db, grant.id, request, stored); !finished) {
        co_return std::unexpected(std::move(finished.error()));
    }
    if (auto audited =
            append_agent_audit(db, grant, AuditEntry{"send.review", outcome ? "queued" : "error", request, {}},
                               core.timers().clock().now());
        !audited) {
        co_return std::unexpected(std::move(audited.error()));
    }
    co_return outcome;
}

}  // namespace

rt::Awaitable<std::expected<JsonValue, CoreError>> review_agent_send_approval(core::Core core,
                                                                              const AgentRunning& access,
                                                                              std::string id, bool approve) {
    // Held until this coroutine ends, which includes the whole of approve_send with its
    // submission.
    auto held = co_await access.journal->semaphore().acquire();
    sqlite3& db = access.journal->connection();
    auto body = load_approval(db, id);
    if (!body) co_return std::unexpected(std::move(body.error()));
    const std::string* status = text_member(*body, "status");
    // A second decision on the same approval ends here, whichever way the first one went.
    if (status == nullptr || *status != "pending") {
        co_return std::unexpected(agent_conflict_error(texts::kNoLongerPending));
    }
    const std::string* grant_id = text_member(*body, "grant_id");
    if (grant_id == nullptr) co_return fail(texts::kInvalidApproval);
    // Refusing needs the grant as well, for the receipt and the audit entry.
    auto grant = find_grant(db, *grant_id);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    if (approve) {
        // The grant may have been revoked or lost its send permission since the agent asked, so it
        // is checked again at the moment of approval.
        if (grant->revoked || !grant->permissions.send) co_return std::unexpected(agent_forbidden_error());
        auto resolving = resolve_grant_scope(core, *grant);
        if (auto scope = co_await std::move(resolving); !scope) co_return std::unexpected(std::move(scope.error()));
    }
    const std::string* request_id = text_member(*body, "request_id");
    if (request_id == nullptr) co_return fail(texts::kInvalidApproval);
    // Copied out because the pointer leads into the body, which is moved away when approving.
    std::string request = *request_id;
    if (approve) {
        auto approving = approve_send(core, db, id, std::move(*body), std::move(*grant), std::move(request));
        co_return co_await std::move(approving);
    }

    // A refusal sends nothing, so it does not ask whether the grant still allows sending: an approval left
    // pending under a grant that no longer does must stay clearable by its owner.
    body->if_object()->insert_or_assign("status", JsonValue("rejected"));
    if (auto saved = save_send_approval(db, id, *body); !saved) co_return std::unexpected(std::move(saved.error()));
    // One answer serves twice: it is stored as the result of the agent's request and returned to
    // the caller.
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
