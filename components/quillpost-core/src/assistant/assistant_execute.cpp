/*
 * Executes the approved actions of a stored assistant plan and answers repeated requests from
 * receipts. A request is checked for form, matched to its plan and then worked through action by
 * action under the assistant lock, with each action dispatched by its kind. Actions that write
 * mail claim their request key before the first save and resolve the receipt afterwards, so a
 * receipt found later means the action must not run again. When the plan is gone or expired, only
 * the receipts are read. Most obstacles inside a single action become a review outcome in the
 * answer, which leaves the remaining actions free to run.
 */
#include "quillpost/core/assistant_execute.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "assistant_appointment.hpp"
#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/assistant_intent.hpp"
#include "quillpost/ai/assistant_planner.hpp"
#include "quillpost/ai/assistant_plans.hpp"
#include "quillpost/ai/assistant_records.hpp"
#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "assistant/assistant_recipients.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "assistant/assistant_storage.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/store/assistant/action_receipts.hpp"

namespace quillpost::core {

using contracts::AssistantActionKind;
using contracts::AssistantActionOutcome;
using contracts::CoreError;
namespace atexts = ai::texts;

namespace {

using ActionResult = std::expected<AssistantActionOutcome, CoreError>;

// Counted in bytes, so text outside ASCII reaches the limit with fewer characters.
constexpr std::size_t kMaxMailBodyBytes = 8'000;
constexpr std::uint32_t kSearchResultLimit = 20;

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

using detail::review;

bool is_blank(std::string_view value) {
    while (std::size_t n = contracts::text::leading_white_space_length(value)) value.remove_prefix(n);
    return value.empty();
}

// Only ASCII letters are folded. Order and duplicates are kept, so lists compared through this
// function must agree in both.
std::vector<std::string> lowercase_address_emails(const std::vector<contracts::Address>& addresses) {
    std::vector<std::string> out;
    out.reserve(addresses.size());
    for (const auto& address : addresses) out.push_back(contracts::text::to_ascii_lower(address.email));
    return out;
}

// A nameless attachment gets the same placeholder text that select_assistant_account writes into
// the plan. Without that, a draft with such an attachment would not match its own plan.
std::vector<std::string> attachment_names(const contracts::Draft& draft) {
    std::vector<std::string> out;
    for (const auto& attachment : draft.attachments) {
        out.push_back(attachment.filename ? *attachment.filename : std::string(atexts::kAttachmentWithoutName));
    }
    return out;
}

// The draft still holds what the user was shown when the plan was made.
bool draft_matches_plan(const contracts::Draft& draft, const contracts::AssistantAction& action) {
    // Display names play no part and addresses differing only in ASCII case are equal, but the
    // order within each list counts: to "a, b" does not match "b, a". Attachment names and the
    // subject are compared exactly.
    return lowercase_address_emails(draft.to) == lowercase_address_emails(action.to) &&
           lowercase_address_emails(draft.cc) == lowercase_address_emails(action.cc) &&
           lowercase_address_emails(draft.bcc) == lowercase_address_emails(action.bcc) &&
           attachment_names(draft) == action.attachment_names && draft.subject == action.subject;
}

// Puts the body into both forms of the draft. A revision replaces the whole text, whereas new mail
// and replies get the body above what the template already holds.
void write_body(contracts::Draft& draft, AssistantActionKind kind, const std::string& body) {
    // The old HTML is dropped along with the old text, since it would otherwise still carry the
    // wording that was just replaced.
    if (kind == AssistantActionKind::ReviseDraft) {
        draft.text = body;
        draft.html.reset();
        return;
    }
    // The signature or the quoted message the composer put in stays below the new text.
    std::string text = body;
    // The joint must stay identical to the one in set_preview, because the finished text is later
    // compared with the stored preview. Body "Hi" over template text "Regards" gives "Hi", a blank
    // line and "Regards" in both places.
    text += "\n\n";
    text += draft.text;
    draft.text = std::move(text);
    std::string html = "<div>";
    // Only the new body is converted from plain text. The template's own HTML is appended
    // unchanged below it.
    html += ai::html_from_plain_text(body);
    html += "</div>";
    if (draft.html) html += *draft.html;
    draft.html = std::move(html);
}

// Only reads, so it claims no key and leaves no receipt; repeating the request runs the search
// again.
contracts::runtime::Awaitable<ActionResult> find_mail(Core core, AssistantActionRun run) {
    if (run.action.search_query.empty()) co_return review(run, atexts::kEnterMailSearchTerm);
    contracts::MessageQuery query;
    query.search = run.action.search_query;
    query.sort = "received_desc";
    query.offset = 0;
    query.limit = kSearchResultLimit;
    auto listing = list_messages(core, std::move(query));
    auto page = co_await std::move(listing);
    if (!page) co_return std::unexpected(std::move(page.error()));
    AssistantActionOutcome outcome;
    outcome.index = run.index;
    outcome.status = "search_results";
    // The message quotes the page's total, while search_ids holds just the rows returned, of which
    // at most 20 are asked for. The two numbers can differ.
    ai::set_outcome_message(outcome, contracts::text::fill(atexts::kLocallyKnownMatches, std::to_string(page->total)));
    for (const auto& row : page->rows) outcome.search_ids.push_back(row.id);
    co_return outcome;
}

// Handles new mail, replies and revised drafts in one path. Up to the claim each return is free of
// a receipt; after it the draft is saved, sent on if wanted, and the receipt resolved. The draft
// is rebuilt from the composer and compared with the plan, so that what is saved is what the user
// was shown.
contracts::runtime::Awaitable<ActionResult> execute_mail_action(Core core, AssistantActionRun run) {
    const auto& action = run.action;
    const auto& choice = run.choice;
    const auto kind = action.kind;
    const bool approve = run.approve_once;

    if (!approve && !ai::instruction_mentions_action(run.instruction, action)) {
        co_return review(run, atexts::kConfirmActionMatches);
    }
    // The choice may repeat the planned account but not replace it. Changing accounts goes through
    // select_assistant_account, which also rebuilds the headers and the preview that belong to the
    // account.
    if (!action.account_id || (choice && choice->account_id && *choice->account_id != *action.account_id)) {
        co_return refuse(atexts::kChooseSendingAccount);
    }
    const contracts::LocalId account = *action.account_id;

    // Stays empty both when the plan names no recipient and when the confirmation settles on none.
    // Only new mail needs it, since replies and revisions take their recipients from the draft.
    std::optional<std::string> address;
    if (action.recipient) {
        auto confirming = confirm_recipient_address(core, account, *action.recipient,
                                                    choice ? choice->recipient_email : std::nullopt, approve);
        auto confirmed = co_await std::move(confirming);
        if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
        address = std::move(*confirmed);
    }
    if (kind == AssistantActionKind::ComposeMail && !address) co_return review(run, atexts::kChooseRecipientOrAddress);
    // An empty body and one above 8,000 bytes both go to review; exactly 8,000 bytes still pass.
    if (action.body.empty() || action.body.size() > kMaxMailBodyBytes) co_return review(run, atexts::kReviewMessageText);
    if (kind == AssistantActionKind::ComposeMail && is_blank(action.subject)) co_return review(run, atexts::kAddSubject);

    // The user's choice overrides the plan in both directions: true sends a mail planned as a
    // draft, and false keeps a mail planned for sending as a draft.
    const bool sending = choice && choice->send_now ? *choice->send_now : action.send_requested;
    // A revised draft is not sent from here even with approval; the user is asked to open it.
    if (kind == AssistantActionKind::ReviseDraft && sending) co_return review(run, atexts::kOpenRevisedDraft);
    if (sending && !approve && !ai::is_send_now_request(run.instruction)) {
        co_return review(run, atexts::kConfirmSendingNow);
    }
    // Saving without approval needs either the rule for automatic drafts or an instruction that
    // asks for a draft. A revision needs approval in any case, because it overwrites text that
    // already exists.
    if (!sending && !approve) {
        if (!run.rules.auto_create_drafts && !ai::is_save_draft_request(run.instruction)) {
            co_return review(run, atexts::kReviewAndApproveDraft);
        }
        if (kind == AssistantActionKind::ReviseDraft) co_return review(run, atexts::kReviewAndApproveDraft);
    }
    if (kind != AssistantActionKind::ComposeMail && !action.source_message_id) {
        co_return review(run, atexts::kSelectMessageFirst);
    }

    // A revision uses the New kind together with the identifier of its draft, which reopens that
    // draft. Only a reply uses the Reply kind, and new mail passes no source at all.
    const ComposeKind compose_kind = kind == AssistantActionKind::ReplyMail ? ComposeKind::Reply : ComposeKind::New;
    const std::optional<contracts::LocalId> source =
        kind == AssistantActionKind::ComposeMail ? std::nullopt : action.source_message_id;
    auto creating = create_draft(core, compose_kind, source, account);
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created.error()));
    contracts::Draft draft = std::move(*created);
    // The composer decides which account the draft belongs to, so its answer is checked before
    // anything is saved or sent in the name of the planned account.
    if (draft.account_id != account) co_return review(run, atexts::kAccountNoLongerOwns);
    // Replies and revisions depend on mail that may have changed since planning, so recipients,
    // attachments and subject must still agree. New mail is exempt because its subject and
    // recipient are filled in from the plan just below.
    if (kind != AssistantActionKind::ComposeMail && !draft_matches_plan(draft, action)) {
        co_return review(run, atexts::kDetailsChanged);
    }
    if (kind == AssistantActionKind::ComposeMail) {
        draft.subject = action.subject;
        // The address is present here, since new mail without one has already returned for review.
        draft.to = {contracts::Address{std::nullopt, *address}};
    }

    if (sending) {
        std::vector<std::string> recipients;
        // All three lists count, so a blind copy to an address outside the rules stops an
        // automatic send just as a direct recipient does.
        for (const auto* list : {&draft.to, &draft.cc, &draft.bcc}) {
            for (const auto& a : *list) recipients.push_back(a.email);
        }
        if (recipients.empty()) co_return review(run, atexts::kChooseRecipientBeforeSending);
        // Tested against the recipients of the rebuilt draft and not those of the plan, because
        // the draft is what would go out.
        if (!approve && !ai::rules_allow_sending(run.rules, account, recipients)) {
            co_return review(run, atexts::kSendingOutsideRules);
        }
    }

    write_body(draft, kind, action.body);
    if (action.preview_complete) {
        // An exact comparison of the text about to be saved with the text the user saw. A changed
        // signature or quoted message shows up here even though the body itself is the same.
        if (draft.text != action.preview_body) co_return review(run, atexts::kReplyOrSignatureChanged);
    } else if (sending || !approve) {
        // Without a complete preview only one case goes on: saving a draft with explicit approval.
        // Sending, or acting on the rules alone, requires that the full text was available to the
        // user.
        co_return review(run, atexts::kOpenFullDraft);
    }

    // The daily limit is handed to the claim only for sends that rest on the rules. Approved sends
    // and saved drafts pass no limit.
    const std::optional<std::uint16_t> limit =
        sending && !approve ? std::optional<std::uint16_t>(run.rules.daily_send_limit) : std::nullopt;
    // The last step before writing. The checks above must stay ahead of it, because once the key
    // is claimed a repeated request finds the receipt and no longer runs the action.
    auto claiming = claim_mail_action(core, run.request_key, run.plan_id, run.index,
                                      sending ? "send_mail" : "draft_mail", limit, run.rule_generation);
    auto claimed = co_await std::move(claiming);
    if (!claimed) co_return std::unexpected(std::move(claimed.error()));
    if (!*claimed) co_return review(run, atexts::kActionAlreadyClaimed);

    auto saving = save_draft(core, std::move(draft));
    auto saved = co_await std::move(saving);
    // The claim stands by now and the save may have taken effect in part, so the receipt is marked
    // uncertain and the user gets a review outcome in place of an error.
    if (!saved) {
        auto outcome = ai::review_required_outcome(
            run.index, contracts::text::fill(atexts::kDraftOutcomeUncertain, contracts::user_text_of(saved.error())));
        auto marking = mark_action_uncertain(core, run.request_key, ai::outcome_to_json(outcome));
        auto marked = co_await std::move(marking);
        if (!marked) co_return std::unexpected(std::move(marked.error()));
        co_return outcome;
    }

    AssistantActionOutcome outcome;
    outcome.index = run.index;
    outcome.status = "draft_created";
    ai::set_outcome_message(outcome, atexts::kDraftSavedLocally);
    outcome.draft_id = saved->id;
    if (sending) {
        if (!saved->id) co_return refuse(atexts::kSavedDraftNoId);
        // The saved draft is opened again to learn its current revision, which send_draft needs to
        // name the exact state to be sent.
        auto reopening = create_draft(core, ComposeKind::New, *saved->id, account);
        auto reopened = co_await std::move(reopening);
        if (!reopened) co_return std::unexpected(std::move(reopened.error()));
        if (!reopened->revision) co_return refuse(atexts::kSavedDraftNoRevision);
        auto sending_task = send_draft(core, *saved->id, SendOptions{}, *reopened->revision);
        auto sent = co_await std::move(sending_task);
        // A failed send changes only status and message. The draft's identifier stays in the
        // outcome, so the user can still open what was saved.
        if (sent) {
            outcome.status = "queued";
            ai::set_outcome_message(outcome, atexts::kQueuedLocally);
        } else {
            outcome.status = "review_required";
            ai::set_outcome_message(outcome, contracts::text::fill(atexts::kSendingNeedsReview,
                                                                   contracts::user_text_of(sent.error())));
        }
    }
    // Saving alone is certain once it has succeeded, and sending only when the mail was queued. A
    // draft that was saved but failed to send is therefore recorded as uncertain.
    const bool certain = !sending || outcome.status == "queued";
    auto resolving =
        resolve_action_receipt(core, run.request_key, certain ? "completed" : "uncertain", ai::outcome_to_json(outcome));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    co_return outcome;
}

// The decoder moves the position past each character it reads. On bytes it can't decode the loop
// steps one byte itself, which keeps it from standing still and lets it go on checking the rest.
// Malformed text alone does not make the result true.
bool has_control_character(std::string_view value) {
    for (std::size_t pos = 0; pos < value.size();) {
        const auto cp = contracts::text::decode_utf8(value, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        if (contracts::text::is_control(*cp)) return true;
    }
    return false;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keeps three results apart: an error when storage fails, an empty optional when the key has no
// receipt, and the receipt itself. The key is moved into the work so that it lives as long as the
// storage task needs it.
contracts::runtime::Awaitable<std::expected<std::optional<store::AssistantActionReceipt>, CoreError>> read_receipt(
    Core core, std::string key) {
    auto work = [key = std::move(key)](store::Store& store)
        -> std::expected<std::optional<store::AssistantActionReceipt>, CoreError> {
        auto row = store::get_assistant_action_receipt(store, key);
        if (!row) return std::unexpected(storage_error_to_core(row.error()));
        return std::move(*row);
    };
    auto task = core.run_storage(std::move(work));
    co_return co_await std::move(task);
}

}  // namespace

// Each action of a request gets its own key: request "abc" and index 2 give "abc:2". Execution,
// replay and plan edits all find receipts through this form, so changing it would hide the
// receipts already stored.
std::string assistant_request_key(std::string_view request_id, std::uint8_t index) {
    std::string key(request_id);
    key += ':';
    key += std::to_string(index);
    return key;
}

// Sends one action to the code for its kind after the checks common to all kinds. Summaries and
// clarifications are answered straight from the plan, without touching storage.
contracts::runtime::Awaitable<ActionResult> execute_assistant_actions(Core core, AssistantActionRun run) {
    if (!run.approve_once) {
        // Tests whether the choice says anything about sending, not what it says. Choosing to send
        // or to save counts only together with approve_once.
        if (run.choice && run.choice->send_now) co_return review(run, atexts::kChooseSendOrSave);
        if (run.action.status != contracts::AssistantActionStatus::Ready) {
            co_return review(run, atexts::kReviewMissingDetails);
        }
    }
    // Several branches move run away, which is harmless to the code after the switch because each
    // case returns.
    switch (run.action.kind) {
        case AssistantActionKind::SummarizeThread: {
            AssistantActionOutcome outcome;
            outcome.index = run.index;
            outcome.status = "summary";
            outcome.message = run.action.body;
            co_return outcome;
        }
        case AssistantActionKind::FindMail: {
            auto searching = find_mail(std::move(core), std::move(run));
            co_return co_await std::move(searching);
        }
        case AssistantActionKind::NeedsClarification:
            co_return review(run, ai::question_of(run.action));
        case AssistantActionKind::CreateEvent: {
            auto creating = detail::execute_create_event(std::move(core), std::move(run));
            co_return co_await std::move(creating);
        }
        case AssistantActionKind::ComposeMail:
        case AssistantActionKind::ReplyMail:
        case AssistantActionKind::ReviseDraft: {
            auto writing = execute_mail_action(std::move(core), std::move(run));
            co_return co_await std::move(writing);
        }
    }
    // Reached only by a kind that matches none of the cases.
    co_return review(run, atexts::kReviewMissingDetails);
}

// Checks form and sizes alone and reads neither plan nor storage, so malformed requests are turned
// away before any lock is taken.
std::expected<void, CoreError> check_execute_request(const contracts::AssistantExecuteInput& input) {
    const auto invalid = [] { return refuse(atexts::kInvalidAssistantPlanRequest); };
    if (input.plan_id.size() != kPlanIdBytes || !std::all_of(input.plan_id.begin(), input.plan_id.end(), is_hex_digit))
        return invalid();
    if (input.request_id.size() < ai::kMinRequestIdBytes || input.request_id.size() > ai::kMaxRequestIdBytes ||
        has_control_character(input.request_id))
        return invalid();
    if (input.choices.size() > kMaxActionChoices) return invalid();
    // A missing list stands for the whole plan, whereas an empty one is refused and not read as
    // "all".
    if (input.action_indices) {
        const auto& places = *input.action_indices;
        if (places.empty() || places.size() > ai::kMaxPlanActions) return invalid();
        std::set<std::uint8_t> seen;
        // A place named twice, such as {0, 0}, is refused because the second insert fails.
        for (const auto place : places) {
            if (place >= ai::kMaxPlanActions || !seen.insert(place).second) return invalid();
        }
    }
    for (const auto& choice : input.choices) {
        if (choice.index >= ai::kMaxPlanActions || choice.attendee_emails.size() > kMaxChoiceAttendees) return invalid();
        for (const auto& email : choice.attendee_emails) {
            if (email.size() > kMaxChoiceAddressBytes) return invalid();
        }
        if (choice.recipient_email && choice.recipient_email->size() > kMaxChoiceAddressBytes) return invalid();
    }
    // Two choices for one action are refused, since the lookup during execution would take the
    // first and silently ignore the second.
    std::set<std::uint8_t> chosen;
    for (const auto& choice : input.choices) {
        if (!chosen.insert(choice.index).second) return refuse(atexts::kChooseEachActionOnce);
    }
    return {};
}

// Finds the plan, takes the lock, then visits the wanted actions in plan order. For each one a
// stored receipt comes first, then the rule generation, then the source message, and only an
// action that passes all three is run.
contracts::runtime::Awaitable<std::expected<contracts::AssistantReceipt, CoreError>> execute_assistant_request(
    Core core, contracts::AssistantExecuteInput input) {
    if (auto checked = check_execute_request(input); !checked) co_return std::unexpected(std::move(checked.error()));

    std::optional<contracts::AssistantPlan> plan;
    if (const auto runtime = core.ai_runtime()) plan = runtime->assistant_plans().find(input.plan_id);
    if (plan && plan->request_id != input.request_id) co_return refuse(atexts::kRequestKeyMismatch);
    const auto now = contracts::DateTime::from_sys(core.timers().clock().now());
    // At the exact moment of expiry the plan already counts as expired. Replay then reports what
    // earlier runs recorded and starts nothing new. It comes before the check that AI is enabled,
    // so past results stay readable with AI switched off.
    if (!plan || now >= plan->expires_at) {
        auto replaying = replay_assistant_receipts(core, std::move(input.plan_id), std::move(input.request_id),
                                                   std::move(input.action_indices));
        co_return co_await std::move(replaying);
    }
    const auto state = core.ai_state();
    if (!state || ai::ai_status_snapshot(*state).choice != contracts::AiChoice::Enabled) {
        co_return refuse(atexts::kAiDisabledReview);
    }

    // Executions, rule changes and plan edits take turns, so an action never runs under rules or a plan changing
    // underneath it, and a repeated request waits for the first and then finds its receipts.
    auto acquire = core.assistant_lock().acquire();
    const auto permit = co_await std::move(acquire);

    // Loaded after the permit is held, so one set of rules serves all actions in the loop.
    auto loading = load_assistant_rules(core);
    auto rules = co_await std::move(loading);
    if (!rules) co_return std::unexpected(std::move(rules.error()));

    contracts::AssistantReceipt receipt;
    receipt.plan_id = plan->id;
    receipt.request_id = input.request_id;
    // The loop runs over the plan, not over the requested places, so a place beyond the plan
    // matches nothing. Places {0, 2} on a plan with one action yield one outcome.
    for (std::size_t i = 0; i < plan->actions.size(); ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        if (input.action_indices && std::find(input.action_indices->begin(), input.action_indices->end(), index) ==
                                        input.action_indices->end()) {
            continue;
        }
        const auto& action = plan->actions[i];
        std::string key = assistant_request_key(input.request_id, index);
        auto reading = read_receipt(core, key);
        auto stored = co_await std::move(reading);
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        // The receipt is consulted before rules and source message. An action already carried out
        // reports its recorded outcome even if either has changed since.
        if (*stored) {
            if ((*stored)->plan_id != plan->id) co_return refuse(atexts::kRequestKeyOfAnotherPlan);
            std::optional<AssistantActionOutcome> outcome;
            if ((*stored)->result) {
                if (auto read = ai::read_stored_outcome(*(*stored)->result)) outcome = std::move(*read);
            }
            // A receipt without a readable result means the key was claimed but the ending is
            // unknown. The action is left for review and not run again, which could send or save
            // twice.
            receipt.outcomes.push_back(
                outcome ? std::move(*outcome)
                        : ai::review_required_outcome(index, atexts::kPreviousActionMayHaveCompleted));
            continue;
        }
        // The plan was made under one generation of the rules, and its actions may not run under
        // another. Only this action is held back, so outcomes already recorded for others still
        // reach the user.
        if (rules->generation != plan->rule_generation) {
            receipt.outcomes.push_back(ai::review_required_outcome(index, atexts::kRulesChangedAskAgain));
            continue;
        }
        if (action.source_message_id) {
            auto reading_source = read_assistant_source(core, *action.source_message_id);
            auto source = co_await std::move(reading_source);
            if (!source) co_return std::unexpected(std::move(source.error()));
            // The token stands for the message as it was when planned; a different one means the
            // proposal may rest on outdated content.
            if (source->token != action.source_revision) {
                receipt.outcomes.push_back(
                    ai::review_required_outcome(index, atexts::kSelectedMessageChanged));
                continue;
            }
        }
        AssistantActionRun run;
        run.request_key = std::move(key);
        const auto chosen = std::find_if(input.choices.begin(), input.choices.end(),
                                         [&](const auto& choice) { return choice.index == index; });
        // Without a matching entry the choice stays empty and the action runs as planned.
        if (chosen != input.choices.end()) run.choice = *chosen;
        run.plan_id = plan->id;
        run.instruction = plan->instruction;
        run.rule_generation = plan->rule_generation;
        run.action = action;
        run.rules = *rules;
        run.index = index;
        run.approve_once = input.approve_once;
        auto executing = execute_assistant_actions(core, std::move(run));
        auto outcome = co_await std::move(executing);
        // An error from one action is folded into a review outcome at its place, and the loop goes
        // on. Failures to read receipts or source messages above end the whole request instead.
        receipt.outcomes.push_back(outcome ? std::move(*outcome)
                                           : ai::review_required_outcome(index, contracts::user_text_of(outcome.error())));
    }
    co_return receipt;
}

// Rebuilds the answer of an earlier execution from its receipts alone, with no need for the plan.
// A receipt that names another plan stops it, because the same request key must not answer for two
// plans.
contracts::runtime::Awaitable<std::expected<contracts::AssistantReceipt, CoreError>> replay_assistant_receipts(
    Core core, std::string plan_id, std::string request_id, std::optional<std::vector<std::uint8_t>> action_indices) {
    // With no list given, places 0, 1 and 2 are looked up. Those without a receipt are skipped:
    // receipts at 0 and 2 give two outcomes.
    const std::vector<std::uint8_t> places = action_indices ? *action_indices : std::vector<std::uint8_t>{0, 1, 2};
    contracts::AssistantReceipt receipt;
    for (const std::uint8_t place : places) {
        auto reading = read_receipt(core, assistant_request_key(request_id, place));
        auto row = co_await std::move(reading);
        if (!row) co_return std::unexpected(row.error());
        if (!row->has_value()) continue;
        const auto& stored = **row;
        if (stored.plan_id != plan_id) {
            co_return std::unexpected(contracts::protocol_core_error(ai::texts::kRequestKeyOfAnotherPlan));
        }
        std::optional<contracts::AssistantActionOutcome> outcome;
        if (stored.result) {
            if (auto read = ai::read_stored_outcome(*stored.result)) outcome = std::move(*read);
        }
        receipt.outcomes.push_back(outcome ? std::move(*outcome)
                                           : ai::review_required_outcome(
                                                 place, ai::texts::kPreviousActionMayHaveCompleted));
    }
    // No receipt at all means nothing was started for these places, so the caller learns that the
    // plan has expired instead of getting an empty answer.
    if (receipt.outcomes.empty()) {
        co_return std::unexpected(contracts::protocol_core_error(ai::texts::kAssistantPlanExpired));
    }
    receipt.plan_id = std::move(plan_id);
    receipt.request_id = std::move(request_id);
    co_return receipt;
}

}  // namespace quillpost::core
