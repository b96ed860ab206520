// The invitation banner of the message view: what invitation a message carries, whether it is in the calendar
// already and which appointments it overlaps; and accepting it into a calendar of the message's account.

#include <algorithm>
#include <stop_token>

#include "commands/provider_calls.hpp"
#include "commands/subjects.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/invitations.hpp"
#include "quillpost/ipc/bridge_records.hpp"
#include "quillpost/ipc/texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

using contracts::InvitationConflict;
using contracts::MailInvitation;

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
using core::OrganizerMatch;

inline constexpr std::size_t kListedConflicts = 5;
inline constexpr std::size_t kMaxCheckedCalendars = 256;

struct MatchingEvent {
    contracts::Event event;
    OrganizerMatch match;
};

const contracts::Address& organizer_of(const core::FoundInvitation& invitation) {
    // A found invitation always has its organizer.
    return *invitation.event.metadata.value().organizer;
}

// The account's stored appointments with the invitation's UID that are this invitation, in lookup order.
rt::Awaitable<std::expected<std::vector<MatchingEvent>, CoreError>> matching_events(
    const core::Core& core, const core::MailInvitationSource& source) {
    auto lookup = core::stored_invitation_events(core, source.account.id, source.invitation.event.uid);
    auto events = co_await std::move(lookup);
    if (!events) co_return std::unexpected(std::move(events.error()));
    std::vector<MatchingEvent> out;
    for (auto& event : *events) {
        const OrganizerMatch match =
            core::organizer_matches(event, source.account, organizer_of(source.invitation).email);
        if (match != OrganizerMatch::None) out.push_back({std::move(event), match});
    }
    co_return out;
}

// The busy appointments of the visible calendars that overlap the invitation, earliest first; none when they
// cannot be checked.
rt::Awaitable<std::optional<std::vector<InvitationConflict>>> find_conflicts(
    const core::Core& core, const std::vector<core::CalendarView>& calendars, const ical::NormalizedEvent& invited) {
    std::vector<LocalId> visible;
    for (const auto& view : calendars) {
        if (view.is_visible) visible.push_back(view.calendar.id);
    }
    if (visible.empty() || visible.size() > kMaxCheckedCalendars || !(invited.start < invited.end))
        co_return std::nullopt;
    auto listing = core::list_event_instances(core, invited.start, invited.end, visible);
    auto instances = co_await std::move(listing);
    if (!instances) co_return std::nullopt;
    std::vector<InvitationConflict> conflicts;
    for (const auto& instance : *instances) {
        const contracts::Event& event = instance.event;
        if (event.uid == invited.uid || event.transparency != contracts::Transparency::Busy ||
            event.status == contracts::EventStatus::Cancelled)
            continue;
        if (!(instance.start < invited.end && invited.start < instance.end)) continue;
        auto calendar = std::find_if(calendars.begin(), calendars.end(), [&](const core::CalendarView& view) {
            return view.calendar.id == event.calendar_id;
        });
        conflicts.push_back({event.title, instance.start, instance.end,
                             calendar == calendars.end() ? std::string() : calendar->calendar.name});
    }
    std::stable_sort(conflicts.begin(), conflicts.end(),
                     [](const InvitationConflict& a, const InvitationConflict& b) { return a.start < b.start; });
    co_return conflicts;
}

rt::Awaitable<std::expected<std::optional<MailInvitation>, CoreError>> describe_invitation(core::Core core,
                                                                                           LocalId message_id) {
    auto reading = core::read_mail_invitation(core, message_id);
    auto source = co_await std::move(reading);
    if (!source) co_return std::unexpected(std::move(source.error()));
    if (!*source) co_return std::optional<MailInvitation>();
    const core::MailInvitationSource& found = **source;
    const ical::NormalizedEvent& invited = found.invitation.event;

    auto matching = co_await matching_events(core, found);
    if (!matching) co_return std::unexpected(std::move(matching.error()));
    auto listing = core::list_calendars(core);
    auto calendars = co_await std::move(listing);
    if (!calendars) co_return std::unexpected(std::move(calendars.error()));
    auto conflicts = co_await find_conflicts(core, *calendars, invited);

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
        if (conflicts->size() > kListedConflicts) conflicts->resize(kListedConflicts);
        answer.conflicts = std::move(*conflicts);
    }
    co_return std::optional(std::move(answer));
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
const contracts::Calendar* import_calendar(const std::vector<core::CalendarView>& calendars, LocalId account) {
    const contracts::Calendar* pick = nullptr;
    for (const auto& view : calendars) {
        const contracts::Calendar& calendar = view.calendar;
        if (calendar.account_id != account || !calendar.can_write || calendar.is_shared) continue;
        if (pick != nullptr && pick->is_default && !calendar.is_default) continue;
        pick = &calendar;
    }
    return pick;
}

rt::Awaitable<std::expected<InvitationAcceptance, CoreError>> accept_invitation(core::Core core, LocalId message_id) {
    auto reading = core::read_mail_invitation(core, message_id);
    auto source = co_await std::move(reading);
    if (!source) co_return std::unexpected(std::move(source.error()));
    if (!*source) co_return std::unexpected(contracts::protocol_core_error(texts::kNoEligibleInvitation));
    const core::MailInvitationSource& found = **source;
    const LocalId account = found.account.id;
    const bool scheduling = found.account.capabilities.scheduling;

    // The lookup again, this time with the cancelled appointments that are not matches counted apart.
    auto lookup = core::stored_invitation_events(core, account, found.invitation.event.uid);
    auto stored = co_await std::move(lookup);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    std::vector<MatchingEvent> matching;
    bool live_copy = false;
    for (const auto& event : *stored) {
        if (event.status != contracts::EventStatus::Cancelled) live_copy = true;
        const OrganizerMatch match =
            core::organizer_matches(event, found.account, organizer_of(found.invitation).email);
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

    auto connecting = core::require_connected_provider(core, account);
    auto provider = co_await std::move(connecting);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    std::shared_ptr<contracts::AccountProvider> live = std::move(*provider);
    if (live->calendar() == nullptr)
        co_return std::unexpected(core::unsupported_core_error(texts::kCalendarResponsesCapability));

    InvitationAcceptance answer;
    contracts::RemoteRef remote;
    {
        auto locking = core::acquire_outbound_lock(core, account);
        auto session = co_await std::move(locking);
        if (!session) co_return std::unexpected(std::move(session.error()));

        if (target != nullptr) {
            if (target->event.remote.remote_id.empty() ||
                target->event.remote.remote_id == std::to_string(target->event.id.value()))
                co_return std::unexpected(core::unsupported_core_error(texts::kAppointmentNotSynchronized));
            remote = target->event.remote;
        } else {
            auto listing = core::list_calendars(core);
            auto calendars = co_await std::move(listing);
            if (!calendars) co_return std::unexpected(std::move(calendars.error()));
            const contracts::Calendar* calendar = import_calendar(*calendars, account);
            if (calendar == nullptr)
                co_return std::unexpected(core::unsupported_core_error(texts::kNoWritablePersonalCalendar));
            auto importing =
                call_provider(core, [live, collection = calendar->remote, text = found.invitation.calendar_text,
                                     uid = found.invitation.event.uid](std::stop_token cancel) {
                    return live->calendar()->import_event(collection, text, uid, cancel);
                });
            auto imported = co_await std::move(importing);
            if (!imported) co_return std::unexpected(std::move(imported.error()));
            answer.added = imported->stored();
            remote = imported->remote();
        }

        if (scheduling) {
            auto responding = call_provider(core, [live, remote](std::stop_token cancel) {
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
    auto waking = core::request_account_sync(core, account);
    (void)co_await std::move(waking);
    co_return answer;
}

CommandTask<std::optional<MailInvitation>> invitation(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = describe_invitation(*core, id);
    co_return co_await std::move(work);
}

CommandTask<InvitationAcceptance> accept(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = accept_invitation(*core, id);
    co_return co_await std::move(work);
}

}  // namespace

bool register_invitation_commands(CommandRegistry& registry) {
    bool ok = add_typed<"messages.invitation", invitation>(registry);
    ok = add_typed<"messages.accept_invitation", accept>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
