// Appointments: the occurrences of a time range, one event with its revision, saving and deleting events or single
// occurrences, server availability of invitees, meeting links, answering invitations, and copying or moving
// appointments into another calendar.

#include <optional>
#include <string>
#include <vector>

#include "commands/subjects.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/free_busy.hpp"
#include "quillpost/core/invitations.hpp"
#include "quillpost/core/meeting_links.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::ipc::commands {

namespace {

using contracts::DateTime;
using contracts::LocalId;

// ---- reading -------------------------------------------------------------------------------------------------

CommandTask<std::vector<core::EventInstance>> event_range(CommandCall call, DateTime from, DateTime to,
                                                          std::optional<std::vector<LocalId>> ids) {
    // The handle stays a named local so that it lives in the coroutine frame until the awaited
    // work has finished; a temporary would be gone at the end of its statement, while the work may
    // still use the object it was handed.
    auto core = core_of(call);
    // The bounds go on as they came, with no check here that `from` precedes `to`. An absent `ids`
    // and a present but empty list also stay two different values, so any meaning attached to
    // either belongs to the Core operation.
    auto work = core::list_event_instances(*core, from, to, std::move(ids));
    // The task is awaited as an rvalue, so it is used up here and must not be touched again. Its
    // result, value or error, becomes the command's answer without translation.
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
    // The draft is moved out of the coroutine's own parameter, so nothing after this line may read
    // it. `send_invites` travels beside the draft rather than inside it, which keeps the choice to
    // this one call.
    auto work = core::upsert_event(*core, std::move(draft), send_invites);
    co_return co_await std::move(work);
}

// `recurrence_id` decides the scope: with it the call concerns one occurrence, without it the
// event. An empty string still counts as present here and is not turned into an absent value.
CommandTask<void> event_delete(CommandCall call, LocalId id, contracts::Fingerprint revision,
                               std::optional<std::string> recurrence_id, bool notify) {
    auto core = core_of(call);
    // The revision the caller holds is passed in the same call as the id. The command neither
    // loads the event nor compares revisions itself, so a mismatch can only come back as this
    // operation's own result.
    auto work = core::delete_event_and_sync(*core, id, revision, std::move(recurrence_id), notify);
    co_return co_await std::move(work);
}

// ---- availability ----------------------------------------------------------------------------------------------

CommandTask<std::vector<contracts::FreeBusy>> event_freebusy(CommandCall call,
                                                             std::vector<contracts::Address> attendees, DateTime from,
                                                             DateTime to) {
    auto core = core_of(call);
    // The attendee list is moved on whole, in the caller's order. An empty list is not answered
    // early here; it takes the same path as a filled one.
    auto work = core::query_free_busy(*core, std::move(attendees), from, to);
    co_return co_await std::move(work);
}

// ---- meeting links ---------------------------------------------------------------------------------------------

CommandTask<contracts::MeetLink> new_meet_link(CommandCall call) {
    auto core = core_of(call);
    // Only the Core's random source is used: no event id comes in, nothing is awaited and no event
    // is changed by this command. Attaching a link to an existing event is the work of
    // `event_add_meet`.
    co_return core::generate_meet_room_id(core->random());
}

CommandTask<contracts::MeetLink> event_add_meet(CommandCall call, LocalId id) {
    auto core = core_of(call);
    // Unlike `new_meet_link`, this one works on a stored event and has to be awaited. The answer
    // is the link alone, not the event's detail with its revision.
    auto work = core::add_meet_link(*core, id);
    co_return co_await std::move(work);
}

// ---- invitation responses --------------------------------------------------------------------------------------

CommandTask<void> event_respond(CommandCall call, LocalId id, contracts::PartStat partstat,
                                std::optional<std::string> comment) {
    auto core = core_of(call);
    // The participation status is forwarded without filtering, so which answers are acceptable is
    // not decided here. A missing comment stays an empty optional instead of becoming an empty
    // text.
    auto work = core::respond_to_invitation(*core, id, partstat, std::move(comment));
    co_return co_await std::move(work);
}

// ---- copying and moving ----------------------------------------------------------------------------------------

// Both queue a verified background job and answer it at once; the copying happens later on the job's worker.
template <bool Move>
CommandTask<contracts::Job> transfer_events(CommandCall call, std::vector<LocalId> ids, LocalId target) {
    auto core = core_of(call);
    // `Move` is fixed at compile time and becomes the last argument: false for a copy, true for a
    // move. All ids share the one target and are queued by a single call, so the answer is one job
    // however many events were chosen.
    auto work = core::queue_calendar_transfer(*core, std::move(ids), target, Move);
    co_return co_await std::move(work);
}

}  // namespace

// In these lines the `add_typed` call stands to the left of `&& ok` on purpose. Were `ok` first,
// short-circuiting would skip all registrations after a failed one. If "events.get" gives false,
// "events.upsert" is still registered, and true && false keeps `ok` false.
bool register_event_commands(CommandRegistry& registry) {
    bool ok = add_typed<"events.range", event_range>(registry);
    ok = add_typed<"events.get", event_get>(registry) && ok;
    ok = add_typed<"events.upsert", event_upsert>(registry) && ok;
    ok = add_typed<"events.delete", event_delete>(registry) && ok;
    ok = add_typed<"events.freebusy", event_freebusy>(registry) && ok;
    ok = add_typed<"events.new_meet_link", new_meet_link>(registry) && ok;
    ok = add_typed<"events.add_meet", event_add_meet>(registry) && ok;
    ok = add_typed<"events.respond", event_respond>(registry) && ok;
    // Copy and move are two instantiations of the same template, so the flag here must agree with
    // the command name; the compiler cannot notice a swap.
    ok = add_typed<"events.copy", transfer_events<false>>(registry) && ok;
    ok = add_typed<"events.move", transfer_events<true>>(registry) && ok;
    // False tells the caller that at least one name failed, not which one. Names already added are
    // not withdrawn here.
    return ok;
}

}  // namespace quillpost::ipc::commands
