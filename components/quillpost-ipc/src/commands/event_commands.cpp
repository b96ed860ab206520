// Appointments: the occurrences of a time range, one event with its revision, saving and deleting events or single
// occurrences, server availability of invitees, meeting links, answering invitations, and copying or moving
// appointments into another calendar.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/provider_calls.hpp"
#include "commands/subjects.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/meeting_links.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ipc/texts.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::DateTime;
using contracts::LocalId;

inline constexpr std::size_t kMaxFreeBusyAttendees = 100;
inline constexpr std::int64_t kMaxFreeBusySeconds = 5'356'800;  // 62 days
inline constexpr std::size_t kMaxResponseCommentBytes = 16'384;

// ---- reading -------------------------------------------------------------------------------------------------

CommandTask<std::vector<core::EventInstance>> event_range(CommandCall call, DateTime from, DateTime to,
                                                          std::optional<std::vector<LocalId>> ids) {
    auto core = core_of(call);
    auto work = core::list_event_instances(*core, from, to, std::move(ids));
    co_return co_await std::move(work);
}

CommandTask<contracts::EventDetail> event_get(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = core::get_event(*core, id);
    co_return co_await std::move(work);
}

// ---- editing -------------------------------------------------------------------------------------------------

CommandTask<contracts::EventDetail> event_upsert(CommandCall call, contracts::EventDraft draft, bool send_invites) {
    auto core = core_of(call);
    auto work = core::upsert_event(*core, std::move(draft), send_invites);
    co_return co_await std::move(work);
}

CommandTask<void> event_delete(CommandCall call, LocalId id, contracts::Fingerprint revision,
                               std::optional<std::string> recurrence_id, bool notify) {
    auto core = core_of(call);
    auto work = core::delete_event_and_sync(*core, id, revision, std::move(recurrence_id), notify);
    co_return co_await std::move(work);
}

// ---- availability ----------------------------------------------------------------------------------------------

[[nodiscard]] bool usable_attendee_address(std::string_view email) {
    if (email.find('@') == std::string_view::npos) return false;
    for (std::size_t pos = 0; pos < email.size();) {
        const auto cp = contracts::text::decode_utf8(email, pos);
        // Not UTF-8 at all: the JSON reader lets no such text through, so this only guards other callers.
        if (!cp || contracts::text::is_control(*cp)) return false;
    }
    return true;
}

[[nodiscard]] bool free_busy_request_fits(const std::vector<contracts::Address>& attendees, const DateTime& from,
                                          const DateTime& to) {
    if (attendees.empty() || attendees.size() > kMaxFreeBusyAttendees) return false;
    if (!(from < to)) return false;
    if (to.to_sys() - from.to_sys() > std::chrono::seconds(kMaxFreeBusySeconds)) return false;
    for (const auto& attendee : attendees) {
        if (!usable_attendee_address(attendee.email)) return false;
    }
    return true;
}

// The first account (in account order) that declares availability and has a live provider answers.
rt::Awaitable<std::expected<std::vector<contracts::FreeBusy>, CoreError>> free_busy(
    core::Core core, std::vector<contracts::Address> attendees, DateTime from, DateTime to) {
    if (!free_busy_request_fits(attendees, from, to))
        co_return std::unexpected(contracts::protocol_core_error(texts::kFreeBusyLimits));
    auto listing = core::list_accounts(core);
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    std::shared_ptr<contracts::AccountProvider> provider;
    for (const auto& account : *accounts) {
        if (!account.capabilities.freebusy) continue;
        auto scheduled = core.account_sync().scheduled_provider(account.id);
        if (!scheduled) co_return std::unexpected(std::move(scheduled.error()));
        if (*scheduled) {
            provider = std::move(*scheduled);
            break;
        }
    }
    if (!provider) co_return std::unexpected(core::unsupported_core_error(texts::kConnectAvailabilityAccount));
    if (provider->calendar() == nullptr) co_return std::unexpected(core::unsupported_core_error(texts::kAvailability));
    std::vector<std::string> emails;
    emails.reserve(attendees.size());
    for (auto& attendee : attendees) emails.push_back(std::move(attendee.email));
    auto asking = call_provider(
        core, [provider, emails = std::move(emails), window = contracts::DateRange{from, to}](std::stop_token cancel) {
            return provider->calendar()->free_busy(emails, window, cancel);
        });
    co_return co_await std::move(asking);
}

CommandTask<std::vector<contracts::FreeBusy>> event_freebusy(CommandCall call,
                                                             std::vector<contracts::Address> attendees, DateTime from,
                                                             DateTime to) {
    auto core = core_of(call);
    auto work = free_busy(*core, std::move(attendees), from, to);
    co_return co_await std::move(work);
}

// ---- meeting links ---------------------------------------------------------------------------------------------

CommandTask<contracts::MeetLink> new_meet_link(CommandCall call) {
    auto core = core_of(call);
    co_return core::generate_meet_room_id(core->random());
}

// The stored link when the appointment has one of the meeting service already; otherwise a new room, saved into
// the appointment with a joining line in its description (and as its location when it has none).
rt::Awaitable<std::expected<contracts::MeetLink, CoreError>> add_meet_link(core::Core core, LocalId id) {
    auto reading = core::get_event(core, id);
    auto detail = co_await std::move(reading);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    const contracts::Event& event = detail->event;
    if (event.meet) {
        if (event.meet->provider == contracts::MeetProvider::Ruzuvir) co_return *event.meet;
        co_return std::unexpected(contracts::protocol_core_error(texts::kAppointmentHasMeetingLink));
    }
    auto link = core::generate_meet_room_id(core.random());
    if (!link) co_return std::unexpected(std::move(link.error()));

    contracts::EventDraft draft;
    draft.id = event.id;
    draft.calendar_id = event.calendar_id;
    draft.expected_revision = detail->revision;
    draft.uid = event.uid;
    draft.title = event.title;
    draft.description = event.description;
    if (!draft.description.empty()) draft.description += "\n\n";
    draft.description += texts::kJoinMeetingLine;
    draft.description += link->url;
    draft.location = event.location.empty() ? link->url : event.location;
    draft.start = event.start;
    draft.end = event.end;
    draft.all_day = event.all_day;
    draft.tz = event.tz;
    draft.recurrence = event.recurrence;
    draft.recurrence_id = event.recurrence_id;
    draft.organizer = event.organizer;
    draft.attendees = event.attendees;
    draft.reminders = event.reminders;
    draft.status = event.status;
    draft.transparency = event.transparency;
    draft.meet = *link;
    draft.attachments = event.attachments;
    auto saving = core::upsert_event(core, std::move(draft), false);
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return std::move(*link);
}

CommandTask<contracts::MeetLink> event_add_meet(CommandCall call, LocalId id) {
    auto core = core_of(call);
    auto work = add_meet_link(*core, id);
    co_return co_await std::move(work);
}

// ---- invitation responses --------------------------------------------------------------------------------------

[[nodiscard]] bool valid_response(contracts::PartStat partstat, const std::optional<std::string>& comment) {
    if (partstat != contracts::PartStat::Accepted && partstat != contracts::PartStat::Declined &&
        partstat != contracts::PartStat::Tentative)
        return false;
    if (!comment) return true;
    return comment->size() <= kMaxResponseCommentBytes && comment->find('\0') == std::string::npos;
}

[[nodiscard]] bool is_own_address(const contracts::Account& account, std::string_view address) {
    if (contracts::text::iequals_ascii(account.email, address)) return true;
    for (const auto& identity : account.identities) {
        if (contracts::text::iequals_ascii(identity.email, address)) return true;
    }
    return false;
}

// Sends the user's answer to the organizer through the account's server, under the account's outbound lock. The
// stored appointment is not touched: the next synchronisation brings the answered copy back, and a refused sync
// request does not turn the delivered answer into a failure.
rt::Awaitable<std::expected<void, CoreError>> respond_to_invitation(core::Core core, LocalId id,
                                                                    contracts::PartStat partstat,
                                                                    std::optional<std::string> comment) {
    if (!valid_response(partstat, comment))
        co_return std::unexpected(contracts::protocol_core_error(texts::kChooseInvitationResponse));
    auto reading = core::get_event(core, id);
    auto detail = co_await std::move(reading);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    const contracts::Event& event = detail->event;
    auto listing = core::list_accounts(core);
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    const contracts::Account* account = nullptr;
    for (const auto& candidate : *accounts) {
        if (candidate.id == event.remote.account_id) account = &candidate;
    }
    if (account == nullptr)
        co_return std::unexpected(
            contracts::core_error_from_provider(contracts::ProviderError(contracts::ProviderError::NotFound{})));
    if (!account->capabilities.scheduling || !event.remote.remote_rev)
        co_return std::unexpected(core::unsupported_core_error(texts::kResponsesUnavailable));
    bool invited = false;
    for (const auto& attendee : event.attendees) {
        if (is_own_address(*account, attendee.address.email)) invited = true;
    }
    if ((event.organizer && is_own_address(*account, event.organizer->email)) || !invited)
        co_return std::unexpected(contracts::protocol_core_error(texts::kOnlyInvitedAttendee));
    const LocalId account_id = account->id;

    auto connecting = core::require_connected_provider(core, account_id);
    auto provider = co_await std::move(connecting);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    {
        auto locking = core::acquire_outbound_lock(core, account_id);
        auto session = co_await std::move(locking);
        if (!session) co_return std::unexpected(std::move(session.error()));
        std::shared_ptr<contracts::AccountProvider> live = std::move(*provider);
        if (live->calendar() == nullptr)
            co_return std::unexpected(core::unsupported_core_error(texts::kCalendarResponsesCapability));
        auto sending = call_provider(
            core, [live, remote = event.remote, partstat, comment = std::move(comment)](std::stop_token cancel) {
                return live->calendar()->respond_to_invitation(remote, partstat, comment, cancel);
            });
        auto sent = co_await std::move(sending);
        if (!sent) co_return std::unexpected(std::move(sent.error()));
    }
    auto wake = core::request_account_sync(core, account_id);
    (void)co_await std::move(wake);
    co_return std::expected<void, CoreError>{};
}

CommandTask<void> event_respond(CommandCall call, LocalId id, contracts::PartStat partstat,
                                std::optional<std::string> comment) {
    auto core = core_of(call);
    auto work = respond_to_invitation(*core, id, partstat, std::move(comment));
    co_return co_await std::move(work);
}

// ---- copying and moving ----------------------------------------------------------------------------------------

// Both queue a verified background job and answer it at once; the copying happens later on the job's worker.
template <bool Move>
CommandTask<contracts::Job> transfer_events(CommandCall call, std::vector<LocalId> ids, LocalId target) {
    auto core = core_of(call);
    auto work = core::queue_calendar_transfer(*core, std::move(ids), target, Move);
    co_return co_await std::move(work);
}

}  // namespace

bool register_event_commands(CommandRegistry& registry) {
    bool ok = add_typed<"events.range", event_range>(registry);
    ok = add_typed<"events.get", event_get>(registry) && ok;
    ok = add_typed<"events.upsert", event_upsert>(registry) && ok;
    ok = add_typed<"events.delete", event_delete>(registry) && ok;
    ok = add_typed<"events.freebusy", event_freebusy>(registry) && ok;
    ok = add_typed<"events.new_meet_link", new_meet_link>(registry) && ok;
    ok = add_typed<"events.add_meet", event_add_meet>(registry) && ok;
    ok = add_typed<"events.respond", event_respond>(registry) && ok;
    ok = add_typed<"events.copy", transfer_events<false>>(registry) && ok;
    ok = add_typed<"events.move", transfer_events<true>>(registry) && ok;
    return ok;
}

}  // namespace quillpost::ipc::commands
