#pragma once
// Verified copies and moves of appointments into a calendar of the same or another account, as background jobs.
// The job's plan (in the job row) records every appointment's progress, so a job resumes after a pause, a
// cancellation or a restart from its last recorded step. A copy at the destination is read back and compared with
// the source before anything else happens; a move deletes its source only after that, and only while the source
// is unchanged. The destination copy is never deleted. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::core {

// The most appointments one job takes, and the largest iCalendar resource it carries, in bytes.
inline constexpr std::size_t kMaxTransferAppointments = 256;
inline constexpr std::size_t kCalendarTransferLimit = 4'194'304;

// How far one appointment has come. Stored by its lower-case name.
enum class EventTransferStep { Staged, Imported, Verified, SourceDeleted, Done, Skipped };
QUILLPOST_ENUM(EventTransferStep, Staged, Imported, Verified, SourceDeleted, Done, Skipped)

struct EventTransferItem {
    contracts::Event source;  // as stored when the job was queued
    EventTransferStep step = EventTransferStep::Staged;
    std::optional<contracts::RemoteRef> target;  // the copy at the destination, once imported
    std::optional<std::string> error;
    std::uint32_t attempts = 0;
};
QUILLPOST_RECORD(EventTransferItem, (source, step, target, error, attempts))

struct EventTransferPlan {
    std::uint8_t version = 1;
    contracts::Calendar target;
    std::vector<EventTransferItem> sources;
};
QUILLPOST_RECORD(EventTransferPlan, (version, target, sources))

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::EnumTraits<quillpost::core::EventTransferStep> {
    static constexpr std::array<std::string_view, 6> json_names{"staged",         "imported", "verified",
                                                                "source_deleted", "done",     "skipped"};
};
template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::EventTransferPlan> {
    static constexpr bool refuses_unknown_keys = true;
};

namespace quillpost::core {

// The plan of a calendar transfer job's options; "Invalid calendar transfer plan" when it does not read. A plan of
// another version reads here and is refused by the store's first step.
[[nodiscard]] std::expected<EventTransferPlan, contracts::CoreError> decode_event_transfer_plan(
    const contracts::JsonValue& options);

// 1 to 256 appointments of one account into `target_calendar`; every resource and account is checked before the
// job exists. Wakes the accounts' sync and the job's worker, and answers the queued job.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Job, contracts::CoreError>>
queue_calendar_transfer(Core core, std::vector<contracts::LocalId> ids, contracts::LocalId target_calendar, bool move);

// Runs the job until nothing is left for it to do (done, paused, failed or cancelled and settled). An appointment's
// failure is recorded on its item and does not end the run; an error of the run's own steps does.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> run_calendar_transfer(
    Core core, contracts::LocalId job_id);

// 1 to 4 MiB of text, read as an event resource with UTC as the default zone.
[[nodiscard]] std::expected<ical::NormalizedCalendar, contracts::CoreError> read_calendar_resource(
    std::string_view text);

// Whether `destination` kept every detail of `source`. Tolerates another order of properties, attendees, dates and
// rule parts, refreshed stamps and sequence numbers, properties only the destination has, line breaks added to a
// description, and the owner named as organizer of a private appointment (`account_addresses`: the destination
// account's own addresses).
[[nodiscard]] std::expected<void, contracts::CoreError> check_appointment_details(
    const ical::NormalizedCalendar& source, const ical::NormalizedCalendar& destination,
    std::span<const std::string> account_addresses);

}  // namespace quillpost::core
