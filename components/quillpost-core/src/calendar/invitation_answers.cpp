// Showing, accepting and answering meeting invitations: the message view's invitation banner and the answer buttons
// of an appointment.

#include <algorithm>
#include <memory>
#include <stop_token>

#include "folders/provider_calls.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/invitations.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::InvitationAcceptance;
using contracts::InvitationConflict;
using contracts::LocalId;
using contracts::MailInvitation;

namespace {

struct MatchingEvent {
    contracts::Event event;
    OrganizerMatch match;
};

const contracts::Address& organizer_of(const FoundInvitation& invitation) {
    // A found invitation always has its organizer.
    return *invitation.event.metadata.value().organizer;
}

// The account's stored appointments with the invitation's UID that are this invitation, in lookup order.
rt::Awaitable<std::expected<std::vector<MatchingEvent>, CoreError>> matching_events(
    const Core& core, const MailInvitationSource& source) {
    auto lookup = stored_invitation_events(core, source.account.id, source.invitation.event.uid);
    auto events = co_await std::move(lookup);
    if (!events) co_return std::unexpected(std::move(events.error()));
    std::vector<MatchingEvent> out;
    for (auto& event : *events) {
        const OrganizerMatch match = organizer_matches(event, source.account, organizer_of(source.invitation).email);
        if (match != OrganizerMatch::None) out.push_back({std::move(event), match});
    }
    co_return out;
}

// The busy appointments of the visible calendars that overlap the invitation, earliest first; none when they
// cannot be checked.
rt::Awaitable<std::optional<std::vector<InvitationConflict>>> find_conflicts(const Core& core,
                                                                            const std::vector<CalendarView>& calendars,
                                                                            const ical::NormalizedEvent& invited) {
    std::vector<LocalId> visible;
    for (const auto& view : calendars) {
        if (view.is_visible) visible.push_back(view.calendar.id);
    }
    if (visible.empty() || visible.size() > kMaxInvitationCheckedCalendars || !(invited.start < invited.end))
        co_return std::nullopt;
    auto listing = list_event_instances(core, invited.start, invited.end, visible);
    auto instances = co_await std::move(listing);
    if (!instances) co_return std::nullopt;
    std::vector<InvitationConflict> conflicts;
    for (const auto& instance : *instances) {
        const contracts::Event& event = instance.event;
        if (event.uid == invited.uid || event.transparency != contracts::Transparency::Busy ||
            event.status == contracts::EventStatus::Cancelled)
            continue;
        if (!(instance.start < invited.end && invited.start < instance.end)) continue;
        auto calendar = std::find_if(calendars.begin(), calendars.end(),
                                     [&](const CalendarView& view) { return view.calendar.id == event.calendar_id; });
        conflicts.push_back({event.title, instance.start, instance.end,
                             calendar == calendars.end() ? std::string() : calendar->calendar.name});
    }
    std::stable_sort(conflicts.begin(), conflicts.end(),
                     [](const InvitationConflict& a, const InvitationConflict& b) { return a.start < b.start; });
    co_return conflicts;
}

// The appointment an acceptance answers: a verified match above one without organizer, an accepted one above
// the others of its kind, the later one on ties.
const MatchingEvent* choose_target(const std::vector<MatchingEvent>& matching) {
    const MatchingEvent* chosen = nullptr;
    auto rank = [](const MatchingEvent& m) {
        return static_cast<int>(m.match) * 2 + (m.event.my_partstat == contracts::PartStat::Accepted ? 1 : 0);
    };
    for (const auto& candidate : matching) {
        if (chosen == nullptr || rank(candidate) >= rank(*chosen)) chosen = &candidate;
    }
    return chosen;
}

// The last default calendar among the account's writable personal calendars, else the last of them.
const contracts::Calendar* import_calendar(const std::vector<CalendarView>& calendars, LocalId account) {
    const contracts::Calendar* pick = nullptr;
    for (const auto& view : calendars) {
        const contracts::Calendar& calendar = view.calendar;
        if (calendar.account_id != account || !calendar.can_write || calendar.is_shared) continue;
        if (pick != nullptr && pick->is_default && !calendar.is_default) continue;
        pick = &calendar;
    }
    return pick;
}

[[nodiscard]] bool valid_response(contracts::PartStat partstat, const std::optional<std::string>& comment) {
    if (partstat != contracts::PartStat::Accepted && partstat != contracts::PartStat::Declined &&
        partstat != contracts::PartStat::Tentative)
        return false;
    if (!comment) return true;
    return comment->size() <= kMaxInvitationCommentBytes && comment->find('\0') == std::string::npos;
}

}  // namespace

rt::Awaitable<std::expected<std::optional<MailInvitation>, CoreError>> describe_mail_invitation(const Core& core,
                                                                                                LocalId message_id) {
    auto reading = read_mail_invitation(core, message_id);
    auto source = co_await std::move(reading);
    if (!source) co_return std::unexpected(std::move(source.error()));
    if (!*source) co_return std::optional<MailInvitation>();
    const MailInvitationSource& found = **source;
    const ical::NormalizedEvent& invited = found.invitation.event;

    auto matching_lookup = matching_events(core, found);
    auto matching = co_await std::move(matching_lookup);
    if (!matching) co_return std::unexpected(std::move(matching.error()));
    auto listing = list_calendars(core);
    auto calendars = co_await std::move(listing);
    if (!calendars) co_return std::unexpected(std::move(calendars.error()));
    auto checking = find_conflicts(core, *calendars, invited);
    auto conflicts = co_await std::move(checking);

    MailInvitation answer;
    answer.title = invited.title;
    answer.start = invited.start;
    answer.end = invited.end;
    answer.organizer = organizer_of(found.invitation);
    answer.already_in_calendar = !matching->empty();
    answer.already_accepted = std::any_of(matching->begin(), matching->end(), [](const MatchingEvent& m) {
        return m.event.my_partstat == contracts::PartStat::Accepted;
    });
    answer.can_respond =
        found.account.capabilities.scheduling &&
        (matching->empty() || std::any_of(matching->begin(), matching->end(),
                                          [](const MatchingEvent& m) { return m.match == OrganizerMatch::Verified; }));
    if (conflicts) {
        answer.conflict_count = conflicts->size();
        if (conflicts->size() > kListedInvitationConflicts) conflicts->resize(kListedInvitationConflicts);
        answer.conflicts = std::move(*conflicts);
    }
    co_return std::optional(std::move(answer));
}

rt::Awaitable<std::expected<InvitationAcceptance, CoreError>> accept_mail_invitation(const Core& core,
                                                                                     LocalId message_id) {
    auto reading = read_mail_invitation(core, message_id);
    auto source = co_await std::move(reading);
    if (!source) co_return std::unexpected(std::move(source.error()));
    if (!*source) co_return std::unexpected(contracts::protocol_core_error(texts::kNoEligibleInvitation));
    const MailInvitationSource& found = **source;
    const LocalId account = found.account.id;
    const bool scheduling = found.account.capabilities.scheduling;

    // The lookup again, this time with the cancelled appointments that are not matches counted apart.
    auto lookup = stored_invitation_events(core, account, found.invitation.event.uid);
    auto stored = co_await std::move(lookup);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    std::vector<MatchingEvent> matching;
    bool live_copy = false;
    for (const auto& event : *stored) {
        if (event.status != contracts::EventStatus::Cancelled) live_copy = true;
        const OrganizerMatch match = organizer_matches(event, found.account, organizer_of(found.invitation).email);
        if (match != OrganizerMatch::None) matching.push_back({event, match});
    }
    const MatchingEvent* target = choose_target(matching);
    if (target == nullptr && live_copy)
        co_return std::unexpected(contracts::protocol_core_error(texts::kInvitationOrganizerMismatch));
    if (target != nullptr) {
        if (target->event.my_partstat == contracts::PartStat::Accepted) co_return InvitationAcceptance{false, true};
        if (!scheduling) co_return InvitationAcceptance{false, false};
        if (target->match != OrganizerMatch::Verified)
            co_return std::unexpected(contracts::protocol_core_error(texts::kInvitationNotVerified));
    }

    auto connecting = require_connected_provider(core, account);
    auto provider = co_await std::move(connecting);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    std::shared_ptr<contracts::AccountProvider> live = std::move(*provider);
    if (live->calendar() == nullptr) co_return std::unexpected(unsupported_core_error(texts::kCalendarResponsesCapability));

    InvitationAcceptance answer;
    contracts::RemoteRef remote;
    {
        auto locking = acquire_outbound_lock(core, account);
        auto session = co_await std::move(locking);
        if (!session) co_return std::unexpected(std::move(session.error()));

        if (target != nullptr) {
            if (target->event.remote.remote_id.empty() ||
                target->event.remote.remote_id == std::to_string(target->event.id.value()))
                co_return std::unexpected(unsupported_core_error(texts::kAppointmentNotSynchronized));
            remote = target->event.remote;
        } else {
            auto listing = list_calendars(core);
            auto calendars = co_await std::move(listing);
            if (!calendars) co_return std::unexpected(std::move(calendars.error()));
            const contracts::Calendar* calendar = import_calendar(*calendars, account);
            if (calendar == nullptr)
                co_return std::unexpected(unsupported_core_error(texts::kNoWritablePersonalCalendar));
            auto importing = detail::call_provider(
                core, [live, collection = calendar->remote, text = found.invitation.calendar_text,
                       uid = found.invitation.event.uid](std::stop_token cancel) {
                    return live->calendar()->import_event(collection, text, uid, cancel);
                });
            auto imported = co_await std::move(importing);
            if (!imported) co_return std::unexpected(std::move(imported.error()));
            answer.added = imported->stored();
            remote = imported->remote();
        }

        if (scheduling) {
            auto responding = detail::call_provider(core, [live, remote](std::stop_token cancel) {
                return live->calendar()->respond_to_invitation(remote, contracts::PartStat::Accepted, std::nullopt,
                                                               cancel);
            });
            auto responded = co_await std::move(responding);
            if (!responded) {
                // The imported appointment stays; the reply can be sent again from it.
                if (answer.added) co_return answer;
                co_return std::unexpected(std::move(responded.error()));
            }
            answer.accepted = true;
        }
    }
    auto waking = request_account_sync(core, account);
    (void)co_await std::move(waking);
    co_return answer;
}

rt::Awaitable<std::expected<void, CoreError>> respond_to_invitation(const Core& core, LocalId event_id,
                                                                    contracts::PartStat partstat,
                                                                    std::optional<std::string> comment) {
    if (!valid_response(partstat, comment))
        co_return std::unexpected(contracts::protocol_core_error(texts::kChooseInvitationResponse));
    auto reading = get_event(core, event_id);
    auto detail = co_await std::move(reading);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    const contracts::Event& event = detail->event;
    auto listing = list_accounts(core);
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    const contracts::Account* account = nullptr;
    for (const auto& candidate : *accounts) {
        if (candidate.id == event.remote.account_id) account = &candidate;
    }
    if (account == nullptr) co_return std::unexpected(not_found_core_error());
    if (!account->capabilities.scheduling || !event.remote.remote_rev)
        co_return std::unexpected(unsupported_core_error(texts::kResponsesUnavailable));
    bool invited = false;
    for (const auto& attendee : event.attendees) {
        if (account_has_address(*account, attendee.address.email)) invited = true;
    }
    if ((event.organizer && account_has_address(*account, event.organizer->email)) || !invited)
        co_return std::unexpected(contracts::protocol_core_error(texts::kOnlyInvitedAttendee));
    const LocalId account_id = account->id;

    auto connecting = require_connected_provider(core, account_id);
    auto provider = co_await std::move(connecting);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    {
        auto locking = acquire_outbound_lock(core, account_id);
        auto session = co_await std::move(locking);
        if (!session) co_return std::unexpected(std::move(session.error()));
        std::shared_ptr<contracts::AccountProvider> live = std::move(*provider);
        if (live->calendar() == nullptr)
            co_return std::unexpected(unsupported_core_error(texts::kCalendarResponsesCapability));
        auto sending = detail::call_provider(
            core, [live, remote = event.remote, partstat, comment = std::move(comment)](std::stop_token cancel) {
                return live->calendar()->respond_to_invitation(remote, partstat, comment, cancel);
            });
        auto sent = co_await std::move(sending);
        if (!sent) co_return std::unexpected(std::move(sent.error()));
    }
    auto waking = request_account_sync(core, account_id);
    (void)co_await std::move(waking);
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
