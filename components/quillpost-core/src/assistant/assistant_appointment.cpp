/*
 * Carries out one calendar appointment from an assistant plan and reports it as an action outcome.
 * Input and rule checks come first, then the attendees are confirmed one by one, the calendar is
 * looked up afresh, and only then is the request key claimed and the event written. Anything the
 * user can settle comes back through review as an ordinary outcome, while refused input and failed
 * calls come back as errors. After the claim, success or failure of the write is recorded in the
 * receipt as well as returned.
 */
#include "assistant_appointment.hpp"

#include <algorithm>
#include <utility>

#include "quillpost/ai/assistant_intent.hpp"
#include "quillpost/ai/assistant_records.hpp"
#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "assistant/assistant_recipients.hpp"
#include "assistant/assistant_storage.hpp"
#include "quillpost/core/calendar.hpp"

namespace quillpost::core::detail {

using contracts::AssistantActionOutcome;
using contracts::CoreError;
namespace atexts = ai::texts;

namespace {

using Result = std::expected<AssistantActionOutcome, CoreError>;

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

bool is_blank(std::string_view value) {
    while (std::size_t n = contracts::text::leading_white_space_length(value)) value.remove_prefix(n);
    return value.empty();
}

std::string trimmed(std::string_view value) {
    while (std::size_t n = contracts::text::leading_white_space_length(value)) value.remove_prefix(n);
    while (std::size_t n = contracts::text::trailing_white_space_length(value)) value.remove_suffix(n);
    return std::string(value);
}

// The link is added only when its URL is not in the description already, so a body that quotes it
// keeps a single copy. An empty description starts directly with the join text, without blank
// lines above it.
std::string description_with_meeting(std::string description, const std::optional<contracts::MeetLink>& meet) {
    if (!meet || description.find(meet->url) != std::string::npos) return description;
    if (!description.empty()) description += "\n\n";
    description += atexts::kJoinMeeting;
    description += meet->url;
    return description;
}

}  // namespace

std::expected<AssistantActionOutcome, CoreError> review(const AssistantActionRun& run,
                                                        const contracts::UserText& message) {
    return ai::review_required_outcome(run.index, message);
}

contracts::runtime::Awaitable<Result> execute_create_event(Core core, AssistantActionRun run) {
    const auto& action = run.action;
    const auto& choice = run.choice;

    // A location in the choice wins even when it is an empty string, because the presence of the
    // value is tested and not its text. The user can clear the proposed place that way.
    const std::string location = choice && choice->location ? *choice->location : action.location;
    // The size is taken in bytes and before trimming: 500 bytes pass and 501 are refused, even if
    // the surplus is white space.
    if (location.size() > kMaxAppointmentLocationBytes || location.find('\0') != std::string::npos) {
        co_return refuse(atexts::kLocationTooLong);
    }
    if (!run.approve_once && !ai::instruction_mentions_action(run.instruction, action)) {
        co_return review(run, atexts::kConfirmAppointmentMatches);
    }
    const auto calendar_id = ai::chosen_calendar_id(action, choice);
    if (!calendar_id) co_return refuse(atexts::kChooseWritableCalendar);
    // Times the user set replace the proposal; the proposal was checked against the user's words when planned.
    const auto start = choice && choice->start ? choice->start : action.start;
    const auto end = choice && choice->end ? choice->end : action.end;
    // Start and end are taken from the choice independently, so a new start can meet the proposed
    // end. With a proposal of 10:00 to 11:00 and a chosen start of 11:00 the two are equal, and
    // the strict comparison sends the appointment to review.
    if (!start || !end || !(*start < *end)) co_return review(run, atexts::kChooseUnambiguousTime);
    if (is_blank(action.title)) co_return review(run, atexts::kAddAppointmentTitle);

    std::vector<contracts::Attendee> attendees;
    // Choices are matched to planned attendees by position, and a shorter list leaves the rest
    // without a chosen address. With three planned attendees and a choice of one address followed
    // by the removal marker, the first is confirmed with that address, the second is left out and
    // the third is confirmed as planned.
    for (std::size_t k = 0; k < action.attendees.size(); ++k) {
        std::optional<std::string> chosen;
        if (choice && k < choice->attendee_emails.size()) {
            if (choice->attendee_emails[k] == kRemovedAttendee) continue;
            chosen = choice->attendee_emails[k];
        }
        auto confirming = confirm_recipient_address(core, action.account_id, action.attendees[k], std::move(chosen),
                                                    run.approve_once);
        auto address = co_await std::move(confirming);
        if (!address) co_return std::unexpected(std::move(address.error()));
        // The result has two layers: the outer one is a failed call, the inner one an address that
        // is not settled yet. One unsettled attendee holds back the whole appointment, so it is
        // not created with a guest silently missing.
        if (!*address) co_return review(run, atexts::kChooseAttendeeAddresses);
        contracts::Attendee attendee;
        attendee.address = contracts::Address{std::nullopt, std::move(**address)};
        attendee.kind = contracts::AttendeeKind::Individual;
        attendee.role = contracts::AttendeeRole::Required;
        attendee.partstat = contracts::PartStat::NeedsAction;
        attendee.rsvp = true;
        attendees.push_back(std::move(attendee));
    }
    // Counted after removals, so an appointment whose planned attendees were all taken out needs
    // only the rule for creating events. It must also be read before the list is moved into the
    // draft.
    const bool invites = !attendees.empty();
    if (!run.approve_once && (!run.rules.auto_create_events || (invites && !run.rules.auto_send_invitations))) {
        co_return review(run, atexts::kApproveAppointment);
    }

    auto listing = list_calendars(core);
    auto calendars = co_await std::move(listing);
    if (!calendars) co_return std::unexpected(std::move(calendars.error()));
    // The plan may be older than the calendar's present state, so both its existence and its write
    // permission are checked again right before the claim.
    const bool writable = std::any_of(calendars->begin(), calendars->end(), [&](const CalendarView& view) {
        return view.calendar.id == *calendar_id && view.calendar.can_write;
    });
    if (!writable) co_return review(run, atexts::kCalendarNoLongerWritable);

    contracts::EventDraft draft;
    draft.calendar_id = *calendar_id;
    draft.creation_token = run.request_key;
    draft.title = action.title;
    draft.description = description_with_meeting(action.body, action.meet);
    draft.location = trimmed(location);
    // A location of nothing but white space is empty after trimming, so it too gives way to the
    // meeting URL.
    if (draft.location.empty() && action.meet) draft.location = action.meet->url;
    draft.start = *start;
    draft.end = *end;
    draft.all_day = false;
    draft.tz = action.timezone;
    draft.attendees = std::move(attendees);
    draft.meet = action.meet;

    // A key no event could carry as its creation token is refused by the claim itself, before any receipt exists.
    auto claiming = claim_create_event_action(core, run.request_key, run.plan_id, run.index, run.rule_generation);
    auto claimed = co_await std::move(claiming);
    if (!claimed) co_return std::unexpected(std::move(claimed.error()));
    // False means the key was claimed before. Stopping here keeps a repeated request from writing
    // a second event.
    if (!*claimed) co_return review(run, atexts::kAppointmentAlreadyClaimed);

    auto creating = upsert_event(core, std::move(draft), invites);
    auto created = co_await std::move(creating);
    AssistantActionOutcome outcome;
    if (created) {
        outcome.index = run.index;
        outcome.status = "event_created";
        ai::set_outcome_message(outcome, atexts::kAppointmentSaved);
        outcome.event_id = created->event.id;
    } else {
        // Once the key is claimed, an error from the write does not prove that nothing was saved.
        // It is therefore turned into a review outcome and recorded as uncertain, instead of being
        // returned as a plain error that invites a retry.
        outcome = ai::review_required_outcome(
            run.index, contracts::text::fill(atexts::kAppointmentUncertain, contracts::user_text_of(created.error())));
    }
    // The receipt holds the same outcome the caller gets, which lets a repeated request be
    // answered from storage without acting again.
    auto resolving = resolve_action_receipt(core, run.request_key, created ? "completed" : "uncertain",
                                            ai::outcome_to_json(outcome));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    co_return outcome;
}

}  // namespace quillpost::core::detail
