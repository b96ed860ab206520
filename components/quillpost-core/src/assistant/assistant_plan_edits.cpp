/*
 * Lets the user change a mail action of a stored plan before it is carried out, either by picking
 * another sending account or by rewriting the content. Both edits hold the assistant lock, take a
 * checked copy of the plan, rebuild the composer's draft template and derive a new preview from
 * it. The copy replaces the stored plan only at the very end, so an edit that fails on the way
 * leaves the stored plan as it was. The preview built here is what execution later compares with
 * the real draft.
 */
#include "quillpost/core/assistant_plan_edits.hpp"

#include <algorithm>
#include <utility>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/assistant_planner.hpp"
#include "quillpost/ai/assistant_plans.hpp"
#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/core/assistant_execute.hpp"
#include "assistant/assistant_recipients.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"

namespace quillpost::core {

using contracts::AssistantAction;
using contracts::AssistantActionKind;
using contracts::AssistantPlan;
using contracts::CoreError;
namespace atexts = ai::texts;
namespace rt = contracts::runtime;

namespace {

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

std::string trimmed(std::string_view value) {
    while (std::size_t n = contracts::text::leading_white_space_length(value)) value.remove_prefix(n);
    while (std::size_t n = contracts::text::trailing_white_space_length(value)) value.remove_suffix(n);
    return std::string(value);
}

// Mail kinds are the ones with a sending account and a draft template, which both edits depend on.
bool is_mail(AssistantActionKind kind) {
    return kind == AssistantActionKind::ComposeMail || kind == AssistantActionKind::ReplyMail ||
           kind == AssistantActionKind::ReviseDraft;
}

// A missing state counts as switched off.
bool ai_enabled(const Core& core) {
    const auto state = core.ai_state();
    return state && ai::ai_status_snapshot(*state).choice == contracts::AiChoice::Enabled;
}

// The plan copy to edit, after the checks every edit makes: still stored, of this request, not expired, made under
// the current rules, and the action at `index` without a receipt.
rt::Awaitable<std::expected<AssistantPlan, CoreError>> editable_copy(Core core, std::string plan_id,
                                                                     std::string request_id, std::uint8_t index) {
    std::optional<AssistantPlan> plan;
    if (const auto runtime = core.ai_runtime()) plan = runtime->assistant_plans().find(plan_id);
    const auto now = contracts::DateTime::from_sys(core.timers().clock().now());
    // A plan that is gone, belongs to another request or has expired gets the same answer. The
    // exact moment of expiry already counts as expired.
    if (!plan || plan->request_id != request_id || now >= plan->expires_at) {
        co_return refuse(atexts::kAssistantPlanExpired);
    }
    auto loading = load_assistant_rules(core);
    auto rules = co_await std::move(loading);
    if (!rules) co_return std::unexpected(std::move(rules.error()));
    // Edits to a plan from older rules would be useless, since execution holds back its actions
    // for the same mismatch.
    if (rules->generation != plan->rule_generation) co_return refuse(atexts::kRulesChangedAskAgain);
    // Uses the same key as execution. Any receipt blocks the edit, even one whose action was
    // claimed and never resolved, because that action may already have taken effect.
    auto work = [key = assistant_request_key(request_id, index)](store::Store& store) -> std::expected<bool, CoreError> {
        auto receipt = store::get_assistant_action_receipt(store, key);
        if (!receipt) return std::unexpected(storage_error_to_core(receipt.error()));
        return receipt->has_value();
    };
    auto reading = core.run_storage(std::move(work));
    auto has_receipt = co_await std::move(reading);
    if (!has_receipt) co_return std::unexpected(std::move(has_receipt.error()));
    if (*has_receipt) co_return refuse(atexts::kActionAlreadyCompleted);
    // Callers index into the actions without a check of their own and rely on this one.
    if (index >= plan->actions.size()) co_return refuse(atexts::kChooseProposedAction);
    co_return std::move(*plan);
}

// The account's draft template for the action: a reply to its message, its draft reopened, or a new message.
rt::Awaitable<std::expected<contracts::Draft, CoreError>> action_template(Core core, const AssistantAction& action,
                                                                         contracts::LocalId account) {
    if (action.kind != AssistantActionKind::ComposeMail && !action.source_message_id) {
        co_return refuse(atexts::kSelectMessageFirst);
    }
    // The same mapping of kinds as in execute_mail_action. The two must agree, or the preview
    // would be built on a different template than the draft that is saved.
    const auto kind = action.kind == AssistantActionKind::ReplyMail ? ComposeKind::Reply : ComposeKind::New;
    const auto source =
        action.kind == AssistantActionKind::ComposeMail ? std::nullopt : action.source_message_id;
    auto creating = create_draft(core, kind, source, account);
    auto draft = co_await std::move(creating);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    // An account may be offered by the plan and still not be the one the composer assigns, for
    // instance when reopening a draft that belongs elsewhere.
    if (draft->account_id != account) co_return refuse(atexts::kAccountCannotOwn);
    co_return std::move(*draft);
}

// Must produce exactly the text that write_body gives the draft, or execution reports a changed
// reply or signature. Body "Hi" and an empty template give "Hi" followed by two line breaks, which
// are kept for the same reason.
void set_preview(AssistantAction& action, const contracts::Draft& draft) {
    action.preview_body =
        action.kind == AssistantActionKind::ReviseDraft ? action.body : action.body + "\n\n" + draft.text;
    action.preview_complete = true;
}

// Stores the edited copy back, unless the plan left the table meanwhile.
[[nodiscard]] std::expected<AssistantPlan, CoreError> stored_back(const Core& core, AssistantPlan plan) {
    // The runtime is fetched again because the edit has waited on other work since the plan was
    // copied, and a refused replacement means there is no stored plan left to update.
    const auto runtime = core.ai_runtime();
    if (!runtime || !runtime->assistant_plans().replace(plan)) return refuse(atexts::kAssistantPlanExpired);
    return plan;
}

}  // namespace

// Moves a mail action to another of its offered accounts and refreshes what depends on the
// account: headers, attachment names, preview and the resolved recipient.
rt::Awaitable<std::expected<AssistantPlan, CoreError>> select_assistant_account(Core core,
                                                                                AssistantAccountSelectionInput input) {
    if (input.plan_id.size() != kPlanIdBytes || input.request_id.size() > ai::kMaxRequestIdBytes) {
        co_return refuse(atexts::kInvalidAssistantPlan);
    }
    if (!ai_enabled(core)) co_return refuse(atexts::kAiDisabledAskAgain);

    // Edits, executions and rule changes take turns, so an edit never lands on an action being carried out.
    auto acquire = core.assistant_lock().acquire();
    const auto permit = co_await std::move(acquire);
    auto copying = editable_copy(core, input.plan_id, input.request_id, input.index);
    auto plan = co_await std::move(copying);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    // Refers into the local copy, so changes stay private until the copy is stored back.
    AssistantAction& action = plan->actions[input.index];
    const auto& offered = action.account_choices;
    // Only accounts the plan itself offered for this action are accepted, not just any account
    // that exists.
    if (!is_mail(action.kind) || std::find(offered.begin(), offered.end(), input.account_id) == offered.end()) {
        co_return refuse(atexts::kChooseAvailableSendingAccount);
    }
    auto making = action_template(core, action, input.account_id);
    auto draft = co_await std::move(making);
    if (!draft) co_return std::unexpected(std::move(draft.error()));

    action.account_id = input.account_id;
    // For replies and revisions the composer's draft decides these fields, and draft_matches_plan
    // compares them at execution. New mail keeps the subject from the plan, and its recipient is
    // handled separately below.
    if (action.kind != AssistantActionKind::ComposeMail) {
        action.subject = draft->subject;
        action.to = draft->to;
        action.cc = draft->cc;
        action.bcc = draft->bcc;
        action.attachment_names.clear();
        for (const auto& attachment : draft->attachments) {
            action.attachment_names.push_back(attachment.filename ? *attachment.filename
                                                                  : std::string(atexts::kAttachmentWithoutName));
        }
    }
    set_preview(action, *draft);
    // The earlier match was made for the previous account, so the original search term is resolved
    // again for the new one.
    if (action.recipient) {
        auto resolving = resolve_assistant_recipient(core, input.account_id, action.recipient->term);
        auto resolution = co_await std::move(resolving);
        if (!resolution) co_return std::unexpected(std::move(resolution.error()));
        action.recipient = std::move(*resolution);
    }
    // The action becomes ready only with a body, a subject in the case of new mail, and a
    // recipient that is either absent or picked automatically. When one of these is lacking, the
    // status is left as it was.
    if (!action.body.empty() && (action.kind != AssistantActionKind::ComposeMail || !action.subject.empty()) &&
        (!action.recipient || action.recipient->auto_selected)) {
        action.status = contracts::AssistantActionStatus::Ready;
    }
    // Comes after the last text change, so that the new preview and headers are covered too.
    ai::cap_assistant_text(action);
    co_return stored_back(core, std::move(*plan));
}

// Replaces the body of a mail action, and for new mail also the subject, then sends the action
// back to the user for review.
rt::Awaitable<std::expected<AssistantPlan, CoreError>> update_assistant_content(Core core,
                                                                                AssistantMailEditInput input) {
    // The size limit applies to the body as entered, while the test for emptiness applies to the
    // trimmed text. A body of blanks alone is refused.
    if (!ai_enabled(core) || input.plan_id.size() != kPlanIdBytes ||
        input.request_id.size() > ai::kMaxRequestIdBytes || trimmed(input.body).empty() ||
        input.body.size() > kMaxEditedBodyBytes || input.subject.size() > kMaxEditedSubjectBytes ||
        input.body.find('\0') != std::string::npos) {
        co_return refuse(atexts::kCheckRevisedContent);
    }

    auto acquire = core.assistant_lock().acquire();
    const auto permit = co_await std::move(acquire);
    auto copying = editable_copy(core, input.plan_id, input.request_id, input.index);
    auto plan = co_await std::move(copying);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    AssistantAction& action = plan->actions[input.index];
    if (!is_mail(action.kind)) co_return refuse(atexts::kChooseMailActionToRevise);
    // Only new mail may change its subject. For replies and revisions the input must repeat the
    // planned subject exactly, with no trimming, so an attempted change is refused and not dropped
    // unnoticed.
    if (action.kind == AssistantActionKind::ComposeMail) {
        const std::string subject = trimmed(input.subject);
        if (subject.empty()) co_return refuse(atexts::kAddSubjectToRevised);
        action.subject = subject;
    } else if (input.subject != action.subject) {
        co_return refuse(atexts::kReplySubjectFixed);
    }
    // The template, and with it the signature or quoted text in the preview, depends on the
    // account.
    if (!action.account_id) co_return refuse(atexts::kChooseSendingAccountFirst);
    auto making = action_template(core, action, *action.account_id);
    auto draft = co_await std::move(making);
    if (!draft) co_return std::unexpected(std::move(draft.error()));

    // Must be set before the preview, which is built from the action's body.
    action.body = trimmed(input.body);
    set_preview(action, *draft);
    // Rewritten text loses its ready state, so execute_assistant_actions carries it out only with
    // approve_once and otherwise returns it for review.
    action.status = contracts::AssistantActionStatus::NeedsReview;
    ai::set_question(action, atexts::kReviewRevisedMessage);
    ai::cap_assistant_text(action);
    co_return stored_back(core, std::move(*plan));
}

}  // namespace quillpost::core
