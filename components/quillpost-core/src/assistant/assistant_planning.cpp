/*
 * Turns a user's written instruction into a plan of proposed actions, using a language model for
 * the wording and local data for everything that must be exact. plan_assistant_actions checks the
 * request, takes a permit, fills one PlanningContext with accounts, calendars, the selected
 * message and preferences, and asks the planner once. Each raw action then passes through
 * propose_assistant_action, which resolves names to accounts, calendars and recipients and sets a
 * status telling whether the user still has to choose or review. The context must be complete
 * before the first proposal, because the proposals only read it. An error at any step ends the
 * whole plan, and nothing is recorded until the last action has been accepted.
 */
#include "quillpost/core/assistant_planning.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/ai/assistant_intent.hpp"
#include "quillpost/ai/assistant_phrases.hpp"
#include "quillpost/ai/assistant_planner.hpp"
#include "quillpost/ai/assistant_plans.hpp"
#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/compose.hpp"
#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "assistant/assistant_recipients.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "assistant/assistant_storage.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/compose.hpp"
#include "local_ai/compose_context.hpp"
#include "quillpost/core/meeting_links.hpp"

#include "../local_ai/verified_model.hpp"

namespace quillpost::core {

using contracts::AssistantAction;
using contracts::AssistantActionKind;
using contracts::AssistantActionStatus;
using contracts::AssistantRecipientResolution;
using contracts::CoreError;
using contracts::JsonValue;
namespace atexts = ai::texts;
namespace rt = contracts::runtime;

namespace {

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// Both helper functions return a byte count, and 0 ends each loop, so empty or all-blank input
// gives an empty string. The result is a copy and does not depend on the argument staying alive.
std::string trimmed(std::string_view value) {
    while (std::size_t n = contracts::text::leading_white_space_length(value)) value.remove_prefix(n);
    while (std::size_t n = contracts::text::trailing_white_space_length(value)) value.remove_suffix(n);
    return std::string(value);
}

// A missing key gives a default JsonValue instead of an error, so callers need no separate check
// for preferences that were never set.
JsonValue preference(const JsonValue::Object& preferences, std::string_view key) {
    const auto found = preferences.find(key);
    return found != preferences.end() ? found->second : JsonValue();
}

// One entry per attachment in the draft's order. Unnamed ones get a placeholder, so the list
// length still equals the number of attachments.
std::vector<std::string> attachment_names(const contracts::Draft& draft) {
    std::vector<std::string> out;
    for (const auto& attachment : draft.attachments) {
        out.push_back(attachment.filename ? *attachment.filename : std::string(atexts::kAttachmentWithoutName));
    }
    return out;
}

// A lookup of one person under the planning's time limit; the time limit's own message when it runs out.
rt::Awaitable<std::expected<AssistantRecipientResolution, CoreError>> resolve_in_time(
    Core core, std::optional<contracts::LocalId> account, std::string term, contracts::Text too_long) {
    // The slot is shared between this coroutine and the lookup, so it stays alive whichever of
    // them finishes first. The outer optional tells whether the lookup finished at all, the inner
    // expected whether it succeeded.
    auto result = std::make_shared<std::optional<std::expected<AssistantRecipientResolution, CoreError>>>();
    // The lambda captures nothing and takes everything as parameters, because parameters are kept
    // in the coroutine frame while captures would live only as long as the lambda object.
    auto lookup = [](Core c, std::optional<contracts::LocalId> a, std::string t,
                     std::shared_ptr<std::optional<std::expected<AssistantRecipientResolution, CoreError>>> out)
        -> rt::Awaitable<void> {
        auto resolving = resolve_assistant_recipient(std::move(c), a, std::move(t));
        out->emplace(co_await std::move(resolving));
    };
    auto looking = lookup(core, account, std::move(term), result);
    auto limit = core.timers().sleep_for(kRecipientLookupLimit);
    co_await rt::first_of(std::move(looking), std::move(limit));
    // Only the slot is looked at, not which of the two ended the race, so a lookup that stored its
    // result is used even if the timer ran out as well. An error from the lookup itself is passed
    // on unchanged below.
    if (!result->has_value()) co_return refuse(too_long);
    co_return std::move(**result);
}

// The facts a proposed mail may rely on: the user's words, the selected message's subject, the writing
// preferences and the whole conversation.
std::string fact_reference(const PlanningContext& context, const std::vector<std::string>& full_thread) {
    // The parts are joined with spaces so that the last word of one source and the first word of
    // the next do not run together into a word that neither contains.
    std::string out = context.input.instruction;
    out += ' ';
    if (context.source) out += context.source->subject;
    for (const char* key : {"ai.writing_instruction", "ai.writing_greeting", "ai.writing_signoff"}) {
        out += ' ';
        // Preferences go in as JSON text, which also works for a value that is absent or not a
        // string.
        out += contracts::json::write_json(preference(context.preferences, key));
    }
    out += ' ';
    for (std::size_t i = 0; i < full_thread.size(); ++i) {
        if (i > 0) out += ' ';
        out += full_thread[i];
    }
    return out;
}

// An instant as a wall clock shows it in some zone, without seconds. Comparing two of these
// compares what a person would write down, a date and a time to the minute.
struct LocalMinute {
    contracts::CalendarDate date;
    ai::TimeOfDay time;
};

LocalMinute local_minute(const contracts::DateTime& instant, const ical::Zone& zone) {
    const auto local = ical::to_local(instant, zone);
    // Rounds down to midnight rather than toward zero, so the remainder is never negative, even
    // before 1970. The hours therefore stay in 0 to 23 and the minutes in 0 to 59, and both fit
    // the narrow casts below.
    const auto days = date::floor<date::days>(local);
    const date::hh_mm_ss<std::chrono::seconds> clock{local - days};
    return {contracts::CalendarDate::from_days(days.time_since_epoch().count()),
            {static_cast<std::uint8_t>(clock.hours().count()), static_cast<std::uint8_t>(clock.minutes().count())}};
}

// Accepts a whole number in either signed or unsigned storage. A missing value, a fraction,
// another type or an unsigned number beyond the signed range gives the default. Zero and negative
// numbers are returned as they are; the resulting end is then not after the start, and
// propose_appointment treats the appointment as incomplete.
std::int64_t appointment_minutes(const JsonValue::Object& preferences) {
    const auto value = preference(preferences, "ai.appointment_minutes");
    if (const auto* number = value.if_number()) {
        if (const auto* whole = std::get_if<std::int64_t>(&number->storage())) return *whole;
        if (const auto* positive = std::get_if<std::uint64_t>(&number->storage())) {
            if (*positive <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(*positive);
            }
        }
    }
    return kDefaultAppointmentMinutes;
}

// The start plus a duration; none when the result leaves the days zone arithmetic handles.
std::optional<contracts::DateTime> add_minutes(const contracts::DateTime& start, std::int64_t minutes) {
    // Dividing by 120 instead of 60 keeps minutes * 60 within half of the 64-bit range and leaves
    // the other half for the start's own seconds. For example, 30 minutes adds 1800 seconds, while
    // a count above the limit returns nothing before any multiplication takes place.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 120;
    if (minutes > kLimit || minutes < -kLimit) return std::nullopt;
    const auto end = contracts::DateTime::from_unix(start.unix_seconds() + minutes * 60, start.nanosecond());
    if (!ical::is_representable(end)) return std::nullopt;
    return end;
}

// Fills in the mail parts of an action that already has its common fields. Open points are
// reported through the status and question, while a returned error ends the plan. The action is
// changed in place, so the caller must keep it and the context alive until this has finished.
rt::Awaitable<std::expected<void, CoreError>> propose_mail(Core core, const PlanningContext& context,
                                                           const ai::RawAction& raw, AssistantAction& action) {
    const auto kind = action.kind;
    if (!action.account_id) action.status = AssistantActionStatus::NeedsChoice;
    if (kind != AssistantActionKind::ComposeMail && !context.source) {
        action.status = AssistantActionStatus::NeedsChoice;
        ai::set_question(action, atexts::kSelectMessageFirst);
    } else if (kind == AssistantActionKind::ReviseDraft && !context.source->flags.draft) {
        action.status = AssistantActionStatus::Unsupported;
        ai::set_question(action, atexts::kSelectSavedDraft);
    } else if (kind != AssistantActionKind::ComposeMail && action.account_id) {
        // A reply or revision is built from the selected message only when its body is stored
        // locally. Otherwise no draft is created, the addresses stay empty and the user is asked
        // to choose.
        if (context.source->body_cached) {
            auto creating = create_draft(core, kind == AssistantActionKind::ReplyMail ? ComposeKind::Reply : ComposeKind::New,
                                         context.source->id, action.account_id);
            auto draft = co_await std::move(creating);
            if (!draft) co_return std::unexpected(std::move(draft.error()));
            // Subject and addresses come from the created draft and replace what the model
            // proposed, so the model cannot redirect a reply to somebody else.
            action.subject = draft->subject;
            action.to = draft->to;
            action.cc = draft->cc;
            action.bcc = draft->bcc;
            action.attachment_names = attachment_names(*draft);
            // For a reply the preview shows the new text, an empty line and then the draft's own
            // text. action.body keeps only the new text, and a revision's preview stays equal to
            // its body.
            if (kind == AssistantActionKind::ReplyMail) action.preview_body = action.body + "\n\n" + draft->text;
        } else {
            action.status = AssistantActionStatus::NeedsChoice;
        }
    } else if (kind == AssistantActionKind::ComposeMail && action.account_id) {
        auto creating = create_draft(core, ComposeKind::New, std::nullopt, action.account_id);
        auto draft = co_await std::move(creating);
        if (!draft) co_return std::unexpected(std::move(draft.error()));
        action.preview_body = action.body + "\n\n" + draft->text;
    }

    // Only a new mail looks up a recipient, since replies and revisions took their addresses from
    // the draft. A blank name skips the lookup and leaves the choice to the user, but a lookup
    // that fails or runs out of time ends the plan.
    if (kind == AssistantActionKind::ComposeMail) {
        const std::string term = trimmed(raw.recipient);
        if (term.empty()) {
            action.status = AssistantActionStatus::NeedsChoice;
        } else {
            auto resolving = resolve_in_time(core, action.account_id, term, atexts::kRecipientLookupTooLong);
            auto resolution = co_await std::move(resolving);
            if (!resolution) co_return std::unexpected(std::move(resolution.error()));
            // Without an automatic selection the candidates are still stored, so the user can pick
            // from them.
            if (!resolution->auto_selected) action.status = AssistantActionStatus::NeedsChoice;
            action.recipient = std::move(*resolution);
        }
    }

    // These checks come last, so a missing body, or a missing subject on a new mail, sets
    // NeedsReview over the status chosen above.
    if (action.body.empty()) action.status = AssistantActionStatus::NeedsReview;
    if (kind == AssistantActionKind::ComposeMail && action.subject.empty()) {
        action.status = AssistantActionStatus::NeedsReview;
    }
    co_return std::expected<void, CoreError>{};
}

// Fills in the appointment parts of an action and compares the model's times with those the user
// wrote. The order matters: the zone has to be known before times can be resolved, and the
// completeness check has to follow everything that may clear start or end.
rt::Awaitable<std::expected<void, CoreError>> propose_appointment(Core core, const PlanningContext& context,
                                                                  const ai::RawAction& raw, AssistantAction& action) {
    // Quoted passages are removed first, so a link, zone, date or time that stands only in quoted
    // text is not taken for the user's own wish.
    const std::string own_words = ai::strip_quoted_text(context.input.instruction);
    auto link = meeting_link_from_text(own_words, core.random());
    if (!link) co_return std::unexpected(std::move(link.error()));
    action.meet = std::move(*link);
    // A link that already serves as the meeting link is removed from the location, so it does not
    // appear twice.
    if (action.meet && action.meet->url == action.location) action.location.clear();

    const auto calendar = ai::choose_calendar(context.writable_calendars, raw.calendar, context.input.calendar_hint);
    action.calendar_id = calendar.chosen;
    action.calendar_choices = calendar.candidates;

    const auto zone = ai::find_time_zone_phrase(own_words, context.zone);
    // Without a zone neither start nor end is set, which also makes the completeness check below
    // fail.
    if (!zone) {
        action.status = AssistantActionStatus::NeedsChoice;
        ai::set_question(action, atexts::kUseUtcOrIana);
    } else {
        action.timezone = std::string(zone->name());
        action.start = ai::resolve_local_date_time(raw.start, *zone);
        // The default length applies only when the model gave no end. An end that was given but
        // cannot be resolved stays empty and makes the appointment incomplete, instead of being
        // replaced by a guessed one.
        if (!trimmed(raw.end).empty()) {
            action.end = ai::resolve_local_date_time(raw.end, *zone);
        } else if (action.start) {
            action.end = add_minutes(*action.start, appointment_minutes(context.preferences));
        }
        if (action.start) {
            // Today is taken in the appointment's zone, because the date may differ from the UTC
            // date. At 23:30 UTC on 1 May, a zone two hours ahead already has 2 May, and dates in
            // the user's words are read from there.
            const auto today = local_minute(context.now, *zone).date;
            const auto written_date = ai::parse_date_phrase(own_words, today);
            const auto written_times = ai::parse_time_phrases(own_words);
            const auto start = local_minute(*action.start, *zone);
            // One written time must equal the start; two must equal start and end in that order;
            // three or more cannot be assigned and count as a mismatch. If the user wrote 14:00
            // and 15:00 and the model proposed 14:00 to 15:30, the second comparison fails and
            // both times are cleared.
            bool matches = written_times.size() < 3;
            if (matches && !written_times.empty() && start.time != written_times[0]) matches = false;
            if (matches && written_times.size() == 2 &&
                (!action.end || local_minute(*action.end, *zone).time != written_times[1])) {
                matches = false;
            }
            if (matches && written_date && *written_date != start.date) matches = false;
            if (!matches) {
                action.start.reset();
                action.end.reset();
                action.status = AssistantActionStatus::NeedsChoice;
                ai::set_question(action, atexts::kProposedTimeMismatch);
            } else if (!written_date || written_times.empty()) {
                action.status = AssistantActionStatus::NeedsReview;
                ai::set_question(action, atexts::kCheckProposedTime);
            }
        }
    }

    // Needs a title, a calendar and an end after the start, with a length up to and including the
    // maximum. The nanosecond part matters only when the whole seconds differ by exactly the
    // maximum: a start at nanosecond 0 and an end at nanosecond 1 is then one nanosecond too long.
    const bool complete = !action.title.empty() && action.start && action.end && *action.start < *action.end &&
                          action.end->unix_seconds() - action.start->unix_seconds() <= kMaxAppointmentSeconds &&
                          !(action.end->unix_seconds() - action.start->unix_seconds() == kMaxAppointmentSeconds &&
                            action.end->nanosecond() > action.start->nanosecond()) &&
                          action.calendar_id.has_value();
    // Replaces a NeedsReview set above, since missing data has to be supplied before a review
    // makes sense.
    if (!complete) action.status = AssistantActionStatus::NeedsChoice;

    // Attendees are looked up one after another, each with its own time limit. One that is not
    // settled stays in the list with its candidates and turns the status to NeedsChoice.
    for (const auto& attendee : raw.attendees) {
        auto resolving = resolve_in_time(core, action.account_id, attendee, atexts::kAttendeeLookupTooLong);
        auto resolution = co_await std::move(resolving);
        if (!resolution) co_return std::unexpected(std::move(resolution.error()));
        if (!resolution->auto_selected) action.status = AssistantActionStatus::NeedsChoice;
        action.attendees.push_back(std::move(*resolution));
    }
    co_return std::expected<void, CoreError>{};
}

// Selects the actions whose subject and body are checked against the user's sources before they
// enter the plan.
bool is_mail(AssistantActionKind kind) {
    return kind == AssistantActionKind::ComposeMail || kind == AssistantActionKind::ReplyMail ||
           kind == AssistantActionKind::ReviseDraft;
}

}  // namespace

// Copies the fields common to all kinds, chooses the account and then continues by kind. The
// action starts as Ready and loses that status when something is missing or uncertain. Holding the
// shared context by value keeps the references handed to the mail and appointment steps valid
// while they are suspended.
rt::Awaitable<std::expected<AssistantAction, CoreError>> propose_assistant_action(
    Core core, std::shared_ptr<const PlanningContext> context, ai::RawAction raw) {
    AssistantAction action;
    action.kind = raw.kind;
    action.status = AssistantActionStatus::Ready;
    action.subject = trimmed(raw.subject);
    action.body = trimmed(raw.body);
    action.preview_body = action.body;
    action.preview_complete = true;
    action.title = trimmed(raw.title);
    action.location = trimmed(raw.location);
    action.timezone = context->input.timezone;
    action.question = trimmed(raw.question);
    action.search_query = trimmed(raw.search_query);
    // A new mail does not refer to the selected message, even when there is one. That message can
    // still decide the preferred account below.
    if (raw.kind != AssistantActionKind::ComposeMail) {
        action.source_message_id = context->input.source_message_id;
        action.source_revision = context->source_revision;
    }

    // The selected message's account comes first: a reply goes out from the account it answers.
    const std::optional<contracts::LocalId> preferred =
        context->source ? std::optional<contracts::LocalId>(context->source->account_id) : context->input.account_hint;
    const auto account = ai::choose_sending_account(context->sending_accounts, raw.account, preferred);
    action.account_id = account.chosen;
    action.account_choices = account.candidates;
    // The model's "send" alone never asks for sending: only the user's own words do.
    action.send_requested = raw.delivery == "send" && ai::is_explicit_send_request(context->input.instruction) &&
                            (raw.kind == AssistantActionKind::ComposeMail || raw.kind == AssistantActionKind::ReplyMail);

    // Summaries, searches and clarifications are finished here without any lookup. The three mail
    // kinds leave the switch and share the path below it.
    switch (raw.kind) {
        case AssistantActionKind::SummarizeThread:
            if (!context->source || context->thread.empty()) action.status = AssistantActionStatus::NeedsChoice;
            co_return action;
        case AssistantActionKind::FindMail:
            if (action.search_query.empty()) action.status = AssistantActionStatus::NeedsChoice;
            co_return action;
        case AssistantActionKind::NeedsClarification:
            action.status = AssistantActionStatus::NeedsReview;
            co_return action;
        case AssistantActionKind::CreateEvent: {
            auto proposing = propose_appointment(core, *context, raw, action);
            auto proposed = co_await std::move(proposing);
            if (!proposed) co_return std::unexpected(std::move(proposed.error()));
            co_return action;
        }
        case AssistantActionKind::ComposeMail:
        case AssistantActionKind::ReplyMail:
        case AssistantActionKind::ReviseDraft:
            break;
    }

    auto proposing = propose_mail(core, *context, raw, action);
    auto proposed = co_await std::move(proposing);
    if (!proposed) co_return std::unexpected(std::move(proposed.error()));
    co_return action;
}

// Runs one planning request from validation to the recorded plan. Cheap checks come before the
// wait for a permit, and all local data is collected before the model is asked.
rt::Awaitable<std::expected<contracts::AssistantPlan, CoreError>> plan_assistant_actions(
    Core core, contracts::AssistantPlanInput input) {
    auto zone = ai::check_plan_request(input);
    if (!zone) co_return std::unexpected(std::move(zone.error()));
    if (auto ready = core.local_ai_ready(); !ready) co_return std::unexpected(ready.error());
    const auto ai_state = core.ai_state();
    const auto runtime = core.ai_runtime();
    // Refuses early, so a request that cannot be served does not wait for a permit first.
    const auto first_look = ai::ai_status_snapshot(*ai_state);
    if (first_look.choice != contracts::AiChoice::Enabled || first_look.phase != contracts::AiPhase::ModelsReady) {
        co_return refuse(atexts::kActivateFirst);
    }

    // Held to the end, whatever the outcome.
    auto permit = co_await ai::take_request_permit(*runtime);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    // Waiting for the permit may have taken a while, so the status is read anew and the model path
    // is verified only now.
    const auto status = ai::ai_status_snapshot(*ai_state);
    auto verified = verified_language_model_path(*ai_state);
    if (!verified) co_return std::unexpected(std::move(verified.error()));
    const auto model_path = std::move(*verified);

    auto context = std::make_shared<PlanningContext>();
    context->input = input;
    context->zone = *zone;

    auto listing_accounts = sending_accounts(core);
    auto accounts = co_await std::move(listing_accounts);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    context->sending_accounts = std::move(*accounts);

    auto listing_calendars = list_calendars(core);
    auto calendars = co_await std::move(listing_calendars);
    if (!calendars) co_return std::unexpected(std::move(calendars.error()));
    // Calendars without write access are left out here, so they are neither offered to the model
    // nor available when an appointment's calendar is chosen.
    for (auto& view : *calendars) {
        if (view.calendar.can_write) context->writable_calendars.push_back(std::move(view.calendar));
    }

    if (input.source_message_id) {
        auto reading = read_assistant_source(core, *input.source_message_id);
        auto source = co_await std::move(reading);
        if (!source) co_return std::unexpected(std::move(source.error()));
        context->source = std::move(source->row);
        // The token is kept with the row it was read with and later becomes the source revision of
        // every action other than a new mail.
        context->source_revision = std::move(source->token);
    }
    // An account hint has to name one of the sending accounts. This is checked even when a
    // selected message will take precedence over the hint.
    if (input.account_hint &&
        std::none_of(context->sending_accounts.begin(), context->sending_accounts.end(),
                     [&](const contracts::Account& a) { return a.id == *input.account_hint; })) {
        co_return refuse(atexts::kSendingAccountUnavailable);
    }

    // Two versions of the conversation are kept. The one fitted to the hardware tier goes to the
    // model, while the full one serves as reference when the proposed text is checked.
    std::vector<std::string> full_thread;
    if (context->source) {
        auto loading = build_thread_context(core, context->source->id, context->source->account_id);
        auto entries = co_await std::move(loading);
        if (!entries) co_return std::unexpected(std::move(entries.error()));
        for (const auto& entry : *entries) full_thread.push_back(entry.text);
        context->thread = ai::fit_thread_to_budget(*entries, status.hardware.tier);
    }

    auto reading_preferences = read_preferences(core);
    auto preferences = co_await std::move(reading_preferences);
    if (!preferences) co_return std::unexpected(std::move(preferences.error()));
    context->preferences = std::move(*preferences);

    // Only the generation number is used, to mark the plan. It is read before the model runs, so
    // the plan carries the generation that held when planning began.
    auto loading_rules = load_assistant_rules(core);
    auto rules = co_await std::move(loading_rules);
    if (!rules) co_return std::unexpected(std::move(rules.error()));

    // Read once and used both in the model's document and in the later date check, so the two
    // agree on what today is even if the model is still running at midnight.
    context->now = contracts::DateTime::from_sys(core.timers().clock().now());
    ai::AssistantContext document;
    document.instruction = input.instruction;
    document.timezone = input.timezone;
    document.zone = *zone;
    document.now = context->now;
    document.thread_texts = context->thread;
    // The model sees accounts by name and address and calendars by name, without their ids. Its
    // answers are matched back to the real entries when each action is proposed.
    for (const auto& account : context->sending_accounts) {
        document.sending_accounts.push_back({account.display_name, account.email});
    }
    for (const auto& calendar : context->writable_calendars) document.writable_calendars.push_back(calendar.name);
    document.preferences = JsonValue(context->preferences);

    auto asking = ai::ask_assistant_planner(runtime, model_path, status.hardware.tier,
                                            ai::assistant_context_document(document));
    auto raw_actions = co_await std::move(asking);
    if (!raw_actions) co_return std::unexpected(std::move(raw_actions.error()));

    const std::string reference = fact_reference(*context, full_thread);
    ai::PlannedActions planned;
    planned.request_id = input.request_id;
    planned.instruction = input.instruction;
    planned.rule_generation = rules->generation;
    // Actions are handled one at a time and keep the model's order. The first failure ends the
    // plan, including the actions already accepted.
    for (auto& raw : *raw_actions) {
        auto proposing = propose_assistant_action(core, context, std::move(raw));
        auto action = co_await std::move(proposing);
        if (!action) co_return std::unexpected(std::move(action.error()));
        if (is_mail(action->kind)) {
            // Whatever the model wrote that the user's words and sources do not hold ends the plan.
            if (!action->subject.empty()) {
                if (auto grounded = ai::check_draft_grounding(reference, action->subject); !grounded) {
                    co_return std::unexpected(std::move(grounded.error()));
                }
            }
            if (!action->body.empty()) {
                if (auto grounded = ai::check_draft_grounding(reference, action->body); !grounded) {
                    co_return std::unexpected(std::move(grounded.error()));
                }
            }
            // Capped only after the check, so the check has seen the full subject and body.
            ai::cap_assistant_text(*action);
        }
        planned.actions.push_back(std::move(*action));
    }

    // The setting is read once more, because it may have changed while the model was running; the
    // recording step gets the current choice.
    co_return ai::record_assistant_plan(runtime->assistant_plans(), ai::ai_status_snapshot(*ai_state).choice,
                                        core.timers().clock(), core.random(), std::move(planned));
}

}  // namespace quillpost::core
